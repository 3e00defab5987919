#pragma once

// The loopback to the simulator with a gate in front, so a test can make one step fail: commands
// that start with a closed prefix get the client's access-denied error, a garbled one gets a reply
// nobody can read, and a silent one never gets an answer: only its time-out ends the wait.

#include <loopbacktransport.h>
#include <protocol.h>
#include <skypeerror.h>

#include <QStringList>
#include <QTimer>

class GateTransport final : public Transport
{
    Q_OBJECT
public:
    struct Gate
    {
        QStringList closed;
        QStringList garbled;
        QStringList silent;
        bool unreachable = false;
    };

    GateTransport(ApiServer *server, const Gate *gate)
        : m_inner(new LoopbackTransport(server, this))
        , m_gate(gate)
    {
        connect(m_inner, &Transport::notificationReceived, this, &Transport::notificationReceived);
        connect(m_inner, &Transport::serviceAvailabilityChanged, this,
                &Transport::serviceAvailabilityChanged);
    }

    static QString deniedReply() { return Protocol::errorReply(Protocol::Error::AccessDenied); }

    LoopbackTransport *inner() const { return m_inner; }
    bool isServiceAvailable() const override { return !m_gate->unreachable && m_inner->isServiceAvailable(); }
    bool isReachable() const override { return !m_gate->unreachable; }
    QString unreachableText() const override { return QStringLiteral("The session bus cannot be reached."); }

    void invokeAsync(const QString &command, int timeoutMs, ReplyHandler done) override
    {
        if (matches(m_gate->closed, command)) {
            QTimer::singleShot(0, this, [done] { done({std::nullopt, deniedReply()}); });
            return;
        }
        if (matches(m_gate->garbled, command)) {
            QTimer::singleShot(0, this, [done] { done({std::nullopt, QStringLiteral("banana")}); });
            return;
        }
        if (matches(m_gate->silent, command)) {
            if (timeoutMs >= 0) {
                QTimer::singleShot(timeoutMs, this, [done, timeoutMs] {
                    done({SkypeError::timeout(
                              QStringLiteral("The client did not answer within %1 ms").arg(timeoutMs)),
                          {}});
                });
            }
            return;
        }
        m_inner->invokeAsync(command, timeoutMs, std::move(done));
    }

private:
    static bool matches(const QStringList &prefixes, const QString &command)
    {
        for (const QString &prefix : prefixes) {
            if (command.startsWith(prefix))
                return true;
        }
        return false;
    }

    LoopbackTransport *m_inner;
    const Gate *m_gate;
};

Q_DECLARE_METATYPE(GateTransport::Gate)
