#pragma once

// The client as one object: attaching, the objects it hands out, raw commands and its events.
// Every failure throws SkypeError.

#include "notificationqueue.h"
#include "replies.h"
#include "skypeobjects.h"
#include "transport.h"

#include <QObject>

#include <memory>

class DueTimer;

class SkypeClient final : public QObject
{
    Q_OBJECT
public:
    // Default bound on every command, so a silent client cannot hold a flow up for ever.
    static constexpr int DefaultCommandTimeoutMs = 5000;
    // How often a client that stopped answering is asked (without waiting) whether it is back.
    static constexpr int ProbeIntervalMs = 1000;

    explicit SkypeClient(std::unique_ptr<Transport> transport, QObject *parent = nullptr);
    ~SkypeClient() override;

    // Starts the NAME/PROTOCOL handshake and returns at once; the outcome always arrives later
    // through OnAttachmentStatus, from the event loop.
    void Attach(int protocol = 8);
    int AttachmentStatus() const;

    SkypeUser CurrentUser() const;
    SkypeCallList ActiveCalls() const;
    QCoro::Task<SkypeCall> PlaceCall(QString target, QString target2 = {}, QString target3 = {},
                                     QString target4 = {});
    SkypeConversion Convert() const { return {}; }
    // Handles for objects the caller already knows by id or name; nothing is sent until used.
    SkypeCall Call(int id) const;
    SkypeChatMessage Message(int id) const;
    SkypeChat Chat(const QString &name) const;
    SkypeCommand Command(int id, const QString &command, const QString &reply = {}, bool block = false,
                         int timeout = 30000) const;
    // A blocking command is awaited; one that outlives its Timeout counts as sent: no error, the
    // client still runs it.
    QCoro::Task<> SendCommand(SkypeCommand command);
    QCoro::Task<bool> SilentMode() const;
    // Turns the client's silent mode on as the numbered command commandId (see CommandId), waiting
    // at most timeoutMs for its answer.
    QCoro::Task<> TurnOnSilentMode(int commandId, int timeoutMs);

    // Every command still waiting for the client fails now as abandoned (SkypeError::Kind::Abandoned);
    // for an end that cannot wait on a client that may hang. Later commands are sent as usual.
    void abandonPendingCommands(const QString &why);
    // From now on the client's replies are waited for where each command is sent: for the
    // program's last moments, when the event loop will not run again (see Transport::answerInPlace).
    void answerInPlace();
    // Keeps later notifications from being handled until the hold is let go: taken by a handler
    // that goes on after it returns, so that handlers run one after another (see EventHold).
    EventHold holdEvents();

    void setCommandTimeout(int ms);
    void setProbeInterval(int ms);
    // False from a command's time-out until the client answers again; meanwhile commands fail
    // at once and notifications wait.
    bool isAnswering() const;
    // Notifications taken in and not handled yet.
    qsizetype pendingNotifications() const;

signals:
    void OnAttachmentStatus(int status);
    // Notifications are handled from the event loop after they arrived, in order.
    void OnMessageStatus(const SkypeChatMessage &message, int status);
    void OnCallStatus(const SkypeCall &call, int status);
    // The client's call history / chat history changed (after a clear).
    void OnCallHistory();
    void OnMessageHistory();
    // The client stopped or started answering; text says so for the log.
    void OnAnsweringChanged(bool answering, const QString &text);

private:
    void handleNotification(const Replies::Notification &notification);
    void answeringChanged(bool answering);
    void probe();

    std::shared_ptr<SkypeConnection> m_connection;
    NotificationQueue *m_notifications = nullptr;
    DueTimer *m_probeTimer = nullptr;
    bool m_probeInFlight = false;
    quint64 m_probeGeneration = 0; // a probe sent to a client that has since gone is ignored
};
