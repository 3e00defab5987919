#pragma once

// Waiting inside an add without spinning: a nested event loop that other handlers run in
// (further chat messages, call-status changes, the restart timer), woken by a call-status
// notification, by a short tick, or by the connection going away.

#include <QDeadlineTimer>
#include <QPointer>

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
    CallChanged, // some call of the connection changed status
    Due,         // until ran out
    Closing,     // the program is closing
    Gone,        // the connection was restarted or lost, or the client went away
};

// Returns at once when the wait should not start; otherwise runs the event loop until one of
// the reasons above. Looks at closing and the connection every tickMs, with no client traffic.
Wake waitForCall(const ConferenceHost &host, const ConnectionWatch &watch, const QDeadlineTimer &until,
                 int tickMs);
