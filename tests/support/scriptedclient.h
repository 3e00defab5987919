#pragma once

// A client on the session bus that plays from a script: it owns the client's API name, answers
// every command with what the replier gives (the handshake and PING included), can stop
// answering (the commands it gets meanwhile are never answered), and sends notifications to the
// program that attached. It runs on a thread of its own, so it answers, stays silent and sends
// while the program under test waits for it.
//
//     ScriptedClient client([](const QString &command) { return ...; });
//     QVERIFY2(client.start(), "no bus");
//     ... attach a SkypeClient over a DBusTransport ...
//     client.setAnswering(false);
//     client.notify({u"CHATMESSAGE 1 STATUS RECEIVED"_s});

#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>

class ScriptedClientService;

class ScriptedClient final
{
public:
    // Called on the client's thread for every command; the default answers the handshake and
    // PING and refuses the rest.
    using Replier = std::function<QString(const QString &command)>;

    explicit ScriptedClient(Replier replier = {});
    ~ScriptedClient();
    ScriptedClient(const ScriptedClient &) = delete;
    ScriptedClient &operator=(const ScriptedClient &) = delete;

    // Connects to the session bus and takes the API name; false when that fails.
    bool start();

    void setAnswering(bool answering);
    // A slow client: each command is answered this long after it came, one after another.
    void setReplyDelay(int ms);
    // Sends the notifications in order to the program that attached last, without waiting.
    void notify(const QStringList &texts);
    // How many notifications the program has answered so far.
    int notificationsAnswered() const;
    // Every command received so far, answered or not.
    QStringList commands() const;

    // The handshake and PING.
    static QString defaultReply(const QString &command);

private:
    QThread m_thread;
    ScriptedClientService *m_service = nullptr;
    QString m_connectionName;
};
