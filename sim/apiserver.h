#pragma once

// Serves the client's API text protocol from the simulated world to any number of clients
// (the D-Bus service and the in-process loopback both sit on this).

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class World;

class ApiServer final : public QObject
{
    Q_OBJECT
public:
    using ClientId = quint64;
    using Reply = std::function<void(const QString &reply)>;

    explicit ApiServer(World *world, QObject *parent = nullptr);
    ~ApiServer() override;

    ClientId addClient();
    void removeClient(ClientId client);

    // Answers one command. reply is called at once, except for an attach request that waits
    // for the person to allow it (autoAllow off), which is answered from resolveAuthorization.
    void invoke(ClientId client, const QString &command, const Reply &reply);

    bool autoAllow() const;
    void setAutoAllow(bool on);
    void resolveAuthorization(ClientId client, bool allow);

    // From now on, command (its text after any "#id ", compared exactly) is answered with
    // "ERROR <code> <text>" instead of being carried out; code 0 serves it normally again.
    void setRefusal(const QString &command, int code, const QString &text);

    // A slow or hung client: from now on every reply is sent delayMs after the command was
    // carried out (0: at once); below 0, no reply is sent at all, as from a client that hangs,
    // until the delay is set again. Notifications are not held back.
    void setReplyDelay(int delayMs);

    // The next time command (as for setRefusal; empty: whatever command follows the handshake) is
    // served, it is carried out but its reply is never sent: a reply lost on the way. Once per call.
    void dropReply(const QString &command);

    // A client that stops answering (false) takes nothing in: commands wait unserved and
    // notifications unsent, in the order they came, until it answers again (true) and works
    // through them.
    void setAnswering(bool on);
    bool isAnswering() const;

signals:
    // A notification for one attached client; emitted for every attached client in turn.
    void notify(ApiServer::ClientId client, const QString &text);
    void authorizationRequested(ApiServer::ClientId client, const QString &programName);
    // Every command served with its reply, and every notification sent, for the traffic pane:
    // once for all attached clients (to 0), or for the one it was meant for (the attach greeting).
    void served(ApiServer::ClientId client, const QString &command, const QString &reply);
    void notified(const QString &text, ApiServer::ClientId to);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
