#pragma once

// A scripted transport: canned replies by command, every command recorded in a log that
// outlives the transport, and hooks to play the client's side (notifications, the service
// coming and going, late or lost replies).

#include "skypeerror.h"
#include "transport.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <stdexcept>

class FakeTransport final : public Transport
{
    Q_OBJECT
public:
    // How invoke fails: an error of the transport's own, an exception other than SkypeError, no
    // answer in time, the client gone from under it.
    enum class Failure { None, TransportError, OtherThrown, NoAnswer, ClientGone };

    FakeTransport()
        : log(std::make_shared<QStringList>())
    {
        replies.insert(QStringLiteral("NAME Lumotalk"), QStringLiteral("OK"));
        replies.insert(QStringLiteral("PROTOCOL 8"), QStringLiteral("PROTOCOL 8"));
    }

    bool isServiceAvailable() const override { return available; }

    QString invoke(const QString &command, int timeoutMs) override
    {
        log->append(command);
        lastTimeoutMs = timeoutMs;
        if (failure == Failure::TransportError)
            throw SkypeError::transportFailed(QStringLiteral("The transport failed."));
        if (failure == Failure::OtherThrown)
            throw std::runtime_error("broken pipe");
        if (failure == Failure::NoAnswer)
            throw SkypeError::timeout(QStringLiteral("No answer."));
        if (failure == Failure::ClientGone)
            throw SkypeError::clientGone(QStringLiteral("The client left."));
        return replies.value(command);
    }

    void invokeAsync(const QString &command, int timeoutMs, ReplyHandler done) override
    {
        log->append(command);
        lastTimeoutMs = timeoutMs;
        if (holdAsync) {
            held.append({command, std::move(done)});
            return;
        }
        const bool ok = available && failure == Failure::None;
        const QString reply = ok ? replies.value(command) : QStringLiteral("gone");
        QTimer::singleShot(0, this, [done = std::move(done), ok, reply] { done(ok, reply); });
    }

    // Answers the oldest held asynchronous command now.
    void releaseHeld(bool ok, const QString &reply)
    {
        const Held h = held.takeFirst();
        h.done(ok, reply);
    }

    void setAvailable(bool on)
    {
        available = on;
        emit serviceAvailabilityChanged(on);
    }
    void notify(const QString &text) { emit notificationReceived(text); }

    struct Held
    {
        QString command;
        ReplyHandler done;
    };

    std::shared_ptr<QStringList> log;
    QHash<QString, QString> replies;
    bool available = true;
    bool holdAsync = false;
    Failure failure = Failure::None;
    QList<Held> held;
    int lastTimeoutMs = 0;
};
