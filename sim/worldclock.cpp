// The world's clock and scheduler: manual or steady time, the events due at a time, and the
// single-shot timer that wakes a real-time world when the next one falls due.

#include "world.h"

#include <QElapsedTimer>

#include <algorithm>
#include <memory>

qint64 World::now() const
{
    return m_clock ? m_clock() : m_manualNow;
}

void World::setClock(Clock clock)
{
    m_clock = std::move(clock);
    armTimer();
}

void World::advanceTo(qint64 ms)
{
    if (m_clock) {
        runDue();
        return;
    }
    // Each event runs at its own due time, so what it schedules in turn is timed from there.
    while (!m_events.isEmpty() && m_events.firstKey() <= ms) {
        m_manualNow = std::max(m_manualNow, m_events.firstKey());
        runOne();
    }
    m_manualNow = std::max(m_manualNow, ms);
    announceSchedule();
}

void World::advanceBy(qint64 ms)
{
    advanceTo(now() + std::max<qint64>(0, ms));
}

void World::runDue()
{
    while (!m_events.isEmpty() && m_events.firstKey() <= now())
        runOne();
    announceSchedule();
    armTimer();
}

void World::runOne()
{
    const auto first = m_events.begin();
    const std::function<void()> action = std::move(first->action);
    m_events.erase(first);
    action();
}

qint64 World::nextDueMs() const
{
    return m_events.isEmpty() ? -1 : m_events.firstKey();
}

void World::setRealTime(bool on)
{
    if (!on) {
        // Stay at the time reached, as a manual clock.
        m_manualNow = now();
        m_clock = {};
        delete m_timer;
        m_timer = nullptr;
        return;
    }
    if (m_timer)
        return;
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    const qint64 origin = now();
    m_clock = [elapsed, origin] { return origin + elapsed->elapsed(); };
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &World::runDue);
    armTimer();
}

void World::schedule(qint64 dueMs, qint64 objectId, std::function<void()> action)
{
    m_events.insert(dueMs, Event{objectId, std::move(action)});
    announceSchedule();
}

void World::cancel(qint64 objectId)
{
    for (auto it = m_events.begin(); it != m_events.end();) {
        if (it->objectId == objectId)
            it = m_events.erase(it);
        else
            ++it;
    }
    announceSchedule();
}

void World::announceSchedule()
{
    const qint64 due = nextDueMs();
    if (due == m_announcedDue)
        return;
    m_announcedDue = due;
    armTimer();
    emit scheduleChanged();
}

void World::armTimer()
{
    if (!m_timer)
        return;
    const qint64 due = nextDueMs();
    if (due < 0) {
        m_timer->stop();
        return;
    }
    m_timer->start(int(std::clamp<qint64>(due - now(), 0, 24 * 3600 * 1000)));
}
