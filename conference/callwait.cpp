/*
 * ConnectionWatch records the client, the connection generation and the client epoch when an add
 * starts, and gone() reports any change in them. CallWait suspends an add's coroutine until the
 * first of these: a call-status change, an answering change, the client's destruction or the
 * deadline. wake() records the first reason and queues the resume. wakeNow() resumes at once.
 * resume() runs the waiter at most once.
 */
#include "callwait.h"

#include "conferencehost.h"

#include <skypeclient.h>

ConnectionWatch::ConnectionWatch(const ConferenceHost &host, const quint64 &clientEpoch)
    : m_host(host)
    , m_skype(host.skype())
    , m_generation(host.connectionGeneration())
    , m_clientEpoch(clientEpoch)
    , m_clientEpochAtStart(clientEpoch)
{}

bool ConnectionWatch::gone() const
{
    // m_clientEpoch is a reference to a live counter, so its owner must outlive the watch.
    return m_skype.isNull() || m_host.skype() != m_skype.data() ||
           m_host.connectionGeneration() != m_generation || clientLeft();
}

CallWait::CallWait(SkypeClient *skype, const Deadline &until)
{
    connect(skype, &SkypeClient::OnCallStatus, this, [this] { wake(Wake::CallChanged); });
    connect(skype, &SkypeClient::OnAnsweringChanged, this, [this] { wake(Wake::CallChanged); });
    connect(skype, &QObject::destroyed, this, [this] { wake(Wake::Gone); });
    m_due.setSingleShot(true);
    connect(&m_due, &DueTimer::timeout, this, [this] { wake(Wake::Due); });
    // A forever deadline starts no timer; an expired one is clamped to 0 and fires from the next
    // pass of the event loop.
    if (!until.isForever())
        m_due.start(int(std::clamp<qint64>(until.remainingTime(), 0, std::numeric_limits<int>::max())));
}

void CallWait::wake(Wake why)
{
    if (m_reason)
        return;
    m_reason = why;
    m_due.stop();
    // Not from inside the signal that woke it: the add goes on from the event loop, and this
    // object (on the add's frame) is not destroyed under its own slot.
    QMetaObject::invokeMethod(this, &CallWait::resume, Qt::QueuedConnection);
}

void CallWait::wakeNow(Wake why)
{
    // An earlier reason is kept, but the resume happens now; a resume already queued by wake()
    // then finds m_resumed set and does nothing.
    if (!m_reason)
        m_reason = why;
    resume();
}

void CallWait::resume()
{
    if (m_resumed)
        return;
    m_resumed = true;
    // If nothing is waiting yet, m_resumed still makes await_ready() true, so a later co_await
    // returns at once with the reason.
    if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}
