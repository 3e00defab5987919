#pragma once

// A scripted transport: canned replies by command, every command recorded in a log that
// outlives the transport, and hooks to play the client's side (notifications, the service
// coming and going, late or lost replies). Every answer comes from the event loop, as over the
// bus, never from inside invokeAsync.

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
    // How a command fails: an error of the transport's own, an exception other than SkypeError
    // thrown while sending, no answer in time (the wait ran out), the client gone from under it.
    enum class Failure { None, TransportError, OtherThrown, NoAnswer, ClientGone };

    FakeTransport()
        : log(std::make_shared<QStringList>())
    {
        replies.insert(QStringLiteral("NAME Lumotalk"), QStringLiteral("OK"));
        replies.insert(QStringLiteral("PROTOCOL 8"), QStringLiteral("PROTOCOL 8"));
    }

    bool isServiceAvailable() const override { return available; }

    void invokeAsync(const QString &command, int timeoutMs, ReplyHandler done) override
    {
        log->append(command);
        lastTimeoutMs = timeoutMs;
        if (failure == Failure::OtherThrown)
            throw std::runtime_error("broken pipe");
        if (holdAsync) {
            held.append({command, std::move(done)});
            return;
        }
        TransportResult result;
        switch (failure) {
        case Failure::TransportError:
            result.failure = SkypeError::transportFailed(QStringLiteral("The transport failed."));
            break;
        case Failure::NoAnswer:
            result.failure = SkypeError::timeout(QStringLiteral("No answer."));
            break;
        case Failure::ClientGone:
            result.failure = SkypeError::clientGone(QStringLiteral("The client left."));
            break;
        case Failure::OtherThrown:
        case Failure::None:
            if (available)
                result.reply = replies.value(command);
            else
                result.failure = SkypeError::clientGone(QStringLiteral("The client is not there."));
            break;
        }
        QTimer::singleShot(0, this, [done = std::move(done), result] { done(result); });
    }

    // Answers the oldest held command now, as the client's late reply would.
    void releaseHeld(const TransportResult &result)
    {
        const Held h = held.takeFirst();
        h.done(result);
    }
    void releaseHeld(const QString &reply) { releaseHeld(TransportResult{std::nullopt, reply}); }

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
    // Commands get no answer until released: a client that hangs, or one that takes its time.
    bool holdAsync = false;
    Failure failure = Failure::None;
    QList<Held> held;
    int lastTimeoutMs = 0;
};
