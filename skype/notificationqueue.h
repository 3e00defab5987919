#pragma once

#include "replies.h"

#include <QElapsedTimer>
#include <QObject>
#include <QQueue>
#include <QTimer>

#include <functional>

// Notifications wait here and are handled from the event loop in turns of bounded length, so
// input, painting and timers run between turns however many arrive. They are handled in the
// order they came; a handler that runs the event loop itself sees the next ones handled inside
// it. Taking one in returns at once, so the client is never kept waiting on a handler.
class NotificationQueue final : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const Replies::Notification &)>;

    // How long one turn may go on handling before the event loop gets its turn.
    static constexpr int DefaultTurnBudgetMs = 5;

    explicit NotificationQueue(Handler handler, QObject *parent = nullptr);

    void enqueue(const Replies::Notification &notification);
    // Forgets every notification not handled yet (they belonged to a client that has gone).
    void clear();
    // While paused nothing is handled; what comes meanwhile waits.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    qsizetype size() const { return m_pending.size(); }
    void setTurnBudget(int ms) { m_turnBudgetMs = ms; }

private:
    void schedule();
    void runTurn();

    Handler m_handler;
    QQueue<Replies::Notification> m_pending;
    QTimer m_turn;
    int m_turnBudgetMs = DefaultTurnBudgetMs;
    bool m_paused = false;
};
