#pragma once

// Where the flows take their time from. The program runs on the steady clock and Qt's timers; the
// randomised histories install a SimulatedTime that the test moves by hand, so that a history of
// minutes runs in milliseconds and comes out the same for the same seed. Every deadline and timer
// a flow waits on (command time-outs, an add's waits, the restart timer, the end's budget) goes
// through here.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <map>
#include <utility>

class DueTimer;

class TimeSource
{
public:
    virtual ~TimeSource() = default;
    virtual qint64 nowMs() const = 0;

    // The source in force: the steady clock unless a simulated one is installed.
    static TimeSource &current();
    static qint64 now() { return current().nowMs(); }

protected:
    friend class DueTimer;
    // Only a simulated source keeps timers itself; on the steady clock a DueTimer is a QTimer.
    virtual bool keepsTimers() const { return false; }
    virtual void arm(DueTimer *, qint64 /*dueMs*/) {}
    virtual void disarm(DueTimer *) {}
};

// Time that moves only when the test says so. While installed it is the current source; timers
// due at the same moment fire in the order they were armed, or with an order seed other than 0
// in an order drawn from it, so that a test can try the orders a real event loop may take.
class SimulatedTime final : public TimeSource
{
public:
    explicit SimulatedTime(std::uint64_t orderSeed = 0);
    ~SimulatedTime() override;
    SimulatedTime(const SimulatedTime &) = delete;
    SimulatedTime &operator=(const SimulatedTime &) = delete;

    qint64 nowMs() const override { return m_now; }
    // -1 when no timer is armed.
    qint64 nextDueMs() const;
    // Moves time to the next due timer (never back) and fires it; false when none is due by limitMs.
    bool fireNext(qint64 limitMs);
    // Moves time on without firing anything (what is due then fires on the next fireNext).
    void advanceTo(qint64 ms);

protected:
    bool keepsTimers() const override { return true; }
    void arm(DueTimer *timer, qint64 dueMs) override;
    void disarm(DueTimer *timer) override;

private:
    qint64 m_now = 0;
    std::uint64_t m_sequence = 0;
    std::uint64_t m_orderState = 0;
    std::map<std::pair<qint64, std::uint64_t>, DueTimer *> m_due;
    std::map<DueTimer *, std::pair<qint64, std::uint64_t>> m_armed;
};

// A timer on the current time source, with QTimer's few members the flows use.
class DueTimer final : public QObject
{
    Q_OBJECT
public:
    explicit DueTimer(QObject *parent = nullptr);
    ~DueTimer() override;

    void setInterval(int ms) { m_interval = ms; }
    int interval() const { return m_interval; }
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }
    void start();
    void start(int ms);
    void stop();
    bool isActive() const { return m_active; }
    // Ms until it fires, -1 when not running.
    qint64 remainingTime() const;

    // Calls fn once after ms, unless context has gone by then.
    template <typename Fn> static void singleShot(int ms, QObject *context, Fn &&fn)
    {
        auto *timer = new DueTimer(context);
        timer->setSingleShot(true);
        connect(timer, &DueTimer::timeout, context, std::forward<Fn>(fn));
        connect(timer, &DueTimer::timeout, timer, &QObject::deleteLater);
        timer->start(ms);
    }

signals:
    void timeout();

private:
    friend class SimulatedTime;
    void fire();

    QTimer m_qtimer; // on the steady clock
    TimeSource *m_armedOn = nullptr;
    qint64 m_dueMs = 0;
    int m_interval = 0;
    bool m_singleShot = false;
    bool m_active = false;
};

// A moment on the current time source; the flows' counterpart of QDeadlineTimer.
class Deadline final
{
public:
    Deadline() = default; // never
    static Deadline in(qint64 ms) { return Deadline(TimeSource::now() + std::max<qint64>(0, ms)); }
    static Deadline never() { return {}; }

    bool isForever() const { return m_atMs < 0; }
    bool hasExpired() const { return !isForever() && TimeSource::now() >= m_atMs; }
    // -1 for never; 0 once passed.
    qint64 remainingTime() const
    {
        return isForever() ? -1 : std::max<qint64>(0, m_atMs - TimeSource::now());
    }
    friend Deadline earlier(Deadline a, Deadline b)
    {
        if (a.isForever())
            return b;
        if (b.isForever())
            return a;
        return a.m_atMs <= b.m_atMs ? a : b;
    }

private:
    explicit Deadline(qint64 atMs)
        : m_atMs(atMs)
    {}
    qint64 m_atMs = -1;
};
