#pragma once

#include "skypeerror.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// What came back for one command: the client's reply text, or why none came.
struct TransportResult
{
    std::optional<SkypeError> failure;
    QString reply;
    bool ok() const { return !failure.has_value(); }
};

// One path to a running client: command text in, reply text out, notifications as they come.
// Implementations: the D-Bus session bus and an in-process loopback to the simulator.
class Transport : public QObject
{
    Q_OBJECT
public:
    using ReplyHandler = std::function<void(const TransportResult &result)>;

    using QObject::QObject;
    ~Transport() override = default;

    // Whether the client's service is there right now.
    virtual bool isServiceAvailable() const = 0;
    // Whether the path itself works, so that a client could ever be found on it; if not, why.
    virtual bool isReachable() const { return true; }
    virtual QString unreachableText() const { return {}; }

    // Sends one command and hands what came back to done later, from the event loop (never from
    // inside this call): the reply text as is, "ERROR ..." included, or a SkypeError when the
    // path failed or timeoutMs (< 0: no limit) ran out. Nothing here ever waits for the client.
    // done is not called once the transport is destroyed.
    virtual void invokeAsync(const QString &command, int timeoutMs, ReplyHandler done) = 0;

    // For the program's last moments, when the event loop will not run again (the display
    // connection broke and Qt is ending the process): from then on invokeAsync waits for the reply
    // itself, at most timeoutMs, and hands it to done before it returns. Nothing else ever waits.
    virtual void answerInPlace() {}

signals:
    // A notification text from the client, delivered from the event loop.
    void notificationReceived(const QString &text);
    // The client's service appeared on, or left, the path.
    void serviceAvailabilityChanged(bool available);
};
