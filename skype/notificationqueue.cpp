#include "notificationqueue.h"

#include <QPointer>

NotificationQueue::NotificationQueue(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    m_turn.setSingleShot(true);
    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, &NotificationQueue::runTurn);
}

void NotificationQueue::enqueue(const Replies::Notification &notification)
{
    m_pending.enqueue(notification);
    schedule();
}

void NotificationQueue::clear()
{
    m_pending.clear();
    m_turn.stop();
}

void NotificationQueue::setPaused(bool paused)
{
    m_paused = paused;
    if (paused)
        m_turn.stop();
    else
        schedule();
}

void NotificationQueue::schedule()
{
    if (!m_paused && !m_pending.isEmpty() && !m_turn.isActive())
        m_turn.start();
}

void NotificationQueue::runTurn()
{
    QElapsedTimer turn;
    turn.start();
    const QPointer<NotificationQueue> self(this);
    // A copy: a handler may destroy this queue (a restart), and with it the member.
    const Handler handler = m_handler;
    while (!m_paused && !m_pending.isEmpty()) {
        const Replies::Notification next = m_pending.dequeue();
        // The next turn is due already, so a handler that runs the event loop sees the ones
        // behind it handled meanwhile.
        schedule();
        handler(next);
        if (!self)
            return;
        if (turn.hasExpired(m_turnBudgetMs))
            break;
    }
    schedule();
}
