/*
 * Handles queued notifications from a zero-interval single-shot timer, in turns cut short by a
 * time budget, and stops while paused or held. An EventHold sets m_held. Releasing it calls letGo,
 * which either passes the hold straight to the first coroutine waiting in takeBack or schedules
 * another turn.
 */
#include "notificationqueue.h"

#include "timesource.h"

NotificationQueue::NotificationQueue(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    // Zero interval: the turn runs on the next pass of the event loop, so enqueue returns without
    // calling the handler.
    m_turn.setSingleShot(true);
    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, &NotificationQueue::runTurn);
}

NotificationQueue::~NotificationQueue()
{
    // Whoever waits to take its hold back goes on without one: there is nothing left to hold.
    const QList<TakingBack> waiting = std::exchange(m_takingBack, {});
    for (const TakingBack &w : waiting) {
        // Set by hand, because while this body runs the QPointer would still point at the queue
        // the resumed coroutine sees.
        w.hold->m_queue = nullptr;
        w.waiter.resume();
    }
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

EventHold NotificationQueue::hold()
{
    return EventHold(this);
}

void NotificationQueue::schedule()
{
    if (!m_paused && !m_held && !m_pending.isEmpty() && !m_turn.isActive())
        m_turn.start();
}

void NotificationQueue::letGo()
{
    m_held = false;
    // m_held stays true through the handover, so no turn can start between the holder letting go
    // and the waiter resuming.
    if (!m_takingBack.isEmpty()) {
        const TakingBack next = m_takingBack.takeFirst();
        m_held = true;
        next.hold->m_holding = true;
        next.waiter.resume();
        return;
    }
    schedule();
}

void NotificationQueue::runTurn()
{
    const qint64 turnStart = TimeSource::now();
    const QPointer<NotificationQueue> self(this);
    // A copy: a handler may destroy this queue (a restart), and with it the member.
    const Handler handler = m_handler;
    while (!m_paused && !m_held && !m_pending.isEmpty()) {
        const Replies::Notification next = m_pending.dequeue();
        handler(next);
        if (!self)
            return;
        // With a 5 ms budget and handlers of 2 ms each, the check fails after the third (6 ms), so
        // three are handled and the rest wait for the next turn.
        if (TimeSource::now() - turnStart > m_turnBudgetMs)
            break;
    }
    schedule();
}

// ---------------------------------------------------------------------------------------------

EventHold::EventHold(NotificationQueue *queue)
    : m_queue(queue)
    , m_holding(!queue->m_held)
{
    // Taken while another holds (not done by the program's own handlers): it holds nothing.
    if (m_holding)
        queue->m_held = true;
}

EventHold::EventHold(EventHold &&other) noexcept
    : m_queue(std::move(other.m_queue))
    , m_holding(std::exchange(other.m_holding, false))
{}

EventHold &EventHold::operator=(EventHold &&other) noexcept
{
    if (this != &other) {
        release();
        m_queue = std::move(other.m_queue);
        m_holding = std::exchange(other.m_holding, false);
    }
    return *this;
}

void EventHold::release()
{
    // Only a hold that actually holds lets go, and only once; the exchange makes a second release
    // do nothing.
    if (!std::exchange(m_holding, false) || !m_queue)
        return;
    m_queue->letGo();
}

bool EventHold::TakeBack::await_ready()
{
    NotificationQueue *queue = hold.m_queue;
    if (hold.m_holding || !queue)
        return true;
    // Another hold is active, so the coroutine suspends; otherwise it takes the hold at once.
    if (queue->m_held)
        return false;
    queue->m_held = true;
    hold.m_holding = true;
    return true;
}

void EventHold::TakeBack::await_suspend(std::coroutine_handle<> waiter)
{
    // The address of the hold is stored, so the hold must not move while its coroutine waits.
    hold.m_queue->m_takingBack.append({waiter, &hold});
}
