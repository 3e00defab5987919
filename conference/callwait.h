#pragma once

// Waiting inside an add without blocking: the add's coroutine is suspended until its calls
// change, a deadline passes, the program ends or the connection goes. Meanwhile the event loop
// runs everything else (further chat messages, call-status changes, the restart timer).

#include <QObject>
#include <QPointer>
#include <timesource.h>

#include <coroutine>
#include <optional>

class ConferenceHost;
class SkypeClient;

// The connection and the client an add started on. Once either has gone, none of its objects
// may be touched. clientEpoch moves on whenever the client goes away.
class ConnectionWatch final
{
public:
    ConnectionWatch(const ConferenceHost &host, const quint64 &clientEpoch);
    bool gone() const;
    bool clientLeft() const { return m_clientEpoch != m_clientEpochAtStart; }
    SkypeClient *skype() const { return m_skype; }

private:
    const ConferenceHost &m_host;
    QPointer<SkypeClient> m_skype;
    quint64 m_generation;
    const quint64 &m_clientEpoch;
    quint64 m_clientEpochAtStart;
};

enum class Wake {
    CallChanged, // some call of the connection changed status, or the client answers again
    Due,         // the deadline passed
    Closing,     // the program is closing
    Gone,        // the connection was restarted or lost, or the client went away
};

// One wait of an add: co_await it for the first reason that comes. A reason from a signal or
// the deadline resumes the add from the event loop; wakeNow() resumes it at once, for an end
// that cannot count on the event loop running again.
class CallWait final : public QObject
{
    Q_OBJECT
public:
    CallWait(SkypeClient *skype, const Deadline &until);

    // The first reason wins; the add is resumed from the event loop.
    void wake(Wake why);
    void wakeNow(Wake why);

    // co_await wait.woken(): the reason it was woken for.
    struct Woken
    {
        CallWait &wait;
        bool await_ready() const noexcept { return wait.m_resumed; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { wait.m_waiter = waiter; }
        Wake await_resume() const noexcept { return wait.m_reason.value_or(Wake::Closing); }
    };
    Woken woken() { return Woken{*this}; }

private:
    void resume();

    std::optional<Wake> m_reason;
    std::coroutine_handle<> m_waiter;
    bool m_resumed = false;
    DueTimer m_due;
};
