/*
 * Supplies the time every flow runs on: the steady clock by default, or an installed SimulatedTime
 * that keeps DueTimers itself. A DueTimer asks the current source when it starts; on the steady
 * clock it runs a single-shot QTimer, while a simulated source files it in two maps keyed by due
 * time and order, and fireNext fires the earliest. Destroying a SimulatedTime stops the timers
 * still armed on it and returns time to the steady clock.
 */
#include "timesource.h"

#include <QElapsedTimer>

namespace {

class SteadyTime final : public TimeSource
{
public:
    SteadyTime() { m_origin.start(); }
    qint64 nowMs() const override { return m_origin.elapsed(); }

private:
    QElapsedTimer m_origin;
};

SteadyTime &steadyTime()
{
    // The steady clock counts from the first time it is asked for.
    static SteadyTime time;
    return time;
}

TimeSource *installed = nullptr;

} // namespace

TimeSource &TimeSource::current()
{
    return installed ? *installed : steadyTime();
}

SimulatedTime::SimulatedTime(std::uint64_t orderSeed)
    : m_orderState(orderSeed)
{
    Q_ASSERT(!installed);
    installed = this;
}

SimulatedTime::~SimulatedTime()
{
    // Timers still armed are marked stopped and detached, so that a later stop() does not reach
    // this destroyed source.
    for (auto &[timer, key] : m_armed) {
        timer->m_armedOn = nullptr;
        timer->m_active = false;
    }
    installed = nullptr;
}

qint64 SimulatedTime::nextDueMs() const
{
    return m_due.empty() ? -1 : m_due.begin()->first.first;
}

bool SimulatedTime::fireNext(qint64 limitMs)
{
    if (m_due.empty() || m_due.begin()->first.first > limitMs)
        return false;
    const auto first = m_due.begin();
    // Time never goes back: with now at 500 after advanceTo, a timer due at 300 fires with now
    // still 500.
    m_now = std::max(m_now, first->first.first);
    DueTimer *timer = first->second;
    // Disarmed before fire(), because a repeating timer arms itself again inside fire().
    disarm(timer);
    timer->fire();
    return true;
}

void SimulatedTime::advanceTo(qint64 ms)
{
    m_now = std::max(m_now, ms);
}

void SimulatedTime::arm(DueTimer *timer, qint64 dueMs)
{
    // Arming again replaces the earlier key, so each timer is in m_due at most once.
    disarm(timer);
    std::uint64_t order = m_sequence++;
    if (m_orderState != 0) {
        // splitmix64: a fixed order for a seed; the sequence keeps keys apart.
        m_orderState += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = m_orderState;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        order = ((z ^ (z >> 31)) & ~0xfffffULL) | (order & 0xfffffULL);
    }
    const auto key = std::make_pair(dueMs, order);
    m_due.emplace(key, timer);
    m_armed.emplace(timer, key);
}

void SimulatedTime::disarm(DueTimer *timer)
{
    const auto armed = m_armed.find(timer);
    if (armed == m_armed.end())
        return;
    m_due.erase(armed->second);
    m_armed.erase(armed);
}

DueTimer::DueTimer(QObject *parent)
    : QObject(parent)
{
    m_qtimer.setTimerType(Qt::PreciseTimer);
    connect(&m_qtimer, &QTimer::timeout, this, &DueTimer::fire);
}

DueTimer::~DueTimer()
{
    stop();
}

void DueTimer::start(int ms)
{
    m_interval = ms;
    start();
}

void DueTimer::start()
{
    // Drops any earlier arming or running QTimer first.
    stop();
    m_active = true;
    TimeSource &source = TimeSource::current();
    m_dueMs = source.nowMs() + std::max(0, m_interval);
    if (source.keepsTimers()) {
        m_armedOn = &source;
        source.arm(this, m_dueMs);
    } else {
        // Always single-shot: fire() restarts a repeating timer itself.
        m_qtimer.setSingleShot(true);
        m_qtimer.start(std::max(0, m_interval));
    }
}

void DueTimer::stop()
{
    m_active = false;
    m_qtimer.stop();
    if (TimeSource *source = std::exchange(m_armedOn, nullptr))
        source->disarm(this);
}

qint64 DueTimer::remainingTime() const
{
    return m_active ? std::max<qint64>(0, m_dueMs - TimeSource::now()) : -1;
}

void DueTimer::fire()
{
    m_armedOn = nullptr;
    m_active = false;
    // A repeating timer counts from when it was due, as QTimer does.
    if (!m_singleShot)
        start();
    emit timeout();
}
