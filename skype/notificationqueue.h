#pragma once

#include "replies.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTimer>

#include <coroutine>
#include <functional>

class EventHold;

// Notifications wait here and are handled from the event loop in turns of bounded length, so
// input, painting and timers run between turns however many arrive. They are handled in the
// order they came. A handler that goes on after returning (a coroutine waiting for the client)
// takes a hold, and the ones behind it wait until it lets go. Taking one in returns at once, so
// the client is never kept waiting on a handler.
class NotificationQueue final : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const Replies::Notification &)>;

    // How long one turn may go on handling before the event loop gets its turn.
    static constexpr int DefaultTurnBudgetMs = 5;

    explicit NotificationQueue(Handler handler, QObject *parent = nullptr);
    ~NotificationQueue() override;

    void enqueue(const Replies::Notification &notification);
    // Forgets every notification not handled yet (they belonged to a client that has gone).
    void clear();
    // While paused nothing is handled; what comes meanwhile waits.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    qsizetype size() const { return m_pending.size(); }
    void setTurnBudget(int ms) { m_turnBudgetMs = ms; }

    // Keeps the notifications behind the one being handled waiting until the hold is let go.
    EventHold hold();
    bool isHeld() const { return m_held; }

private:
    friend class EventHold;
    void schedule();
    void runTurn();
    void letGo();

    struct TakingBack
    {
        std::coroutine_handle<> waiter;
        EventHold *hold;
    };

    Handler m_handler;
    QQueue<Replies::Notification> m_pending;
    QTimer m_turn;
    int m_turnBudgetMs = DefaultTurnBudgetMs;
    bool m_paused = false;
    bool m_held = false;
    QList<TakingBack> m_takingBack; // ahead of every notification waiting
};

// One handler's claim on the notification queue: while it holds, the notifications behind wait.
// Let go on destruction. A handler that waits for what later notifications bring (an add waiting
// for its call) lets go for the wait and takes it back after, so its steps still never interleave
// with another handler's.
class EventHold final
{
public:
    EventHold() = default;
    ~EventHold() { release(); }
    EventHold(EventHold &&other) noexcept;
    EventHold &operator=(EventHold &&other) noexcept;
    EventHold(const EventHold &) = delete;
    EventHold &operator=(const EventHold &) = delete;

    bool holds() const { return m_holding; }
    // Lets the notifications behind be handled.
    void release();

    // co_await hold.takeBack(): holds again once whoever holds now lets go, ahead of every
    // notification waiting. Resumes at once when nobody holds or the queue is gone.
    struct TakeBack
    {
        EventHold &hold;
        bool await_ready();
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept {}
    };
    TakeBack takeBack() { return TakeBack{*this}; }

private:
    friend class NotificationQueue;
    explicit EventHold(NotificationQueue *queue);

    QPointer<NotificationQueue> m_queue;
    bool m_holding = false;
};
