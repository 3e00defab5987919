#pragma once

// The client's automation object model over the API text protocol. Every property read is one
// command sent afresh; nothing is cached. Handles (IChat, ICall, ...) are light values: an id
// plus a counted reference to the connection that made them. Once that connection is gone
// (its TSkype destroyed), every operation on its handles throws instead of reaching another one.
// Every failure throws SkypeError.

#include "replies.h"
#include "skypeerror.h"
#include "transport.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class SkypeConnection;
class IChat;
class NotificationQueue;
class QTimer;

class IUser final
{
public:
    IUser() = default;
    IUser(std::shared_ptr<SkypeConnection> connection, QString handle);
    QString Handle() const;

private:
    std::shared_ptr<SkypeConnection> m_connection;
    QString m_handle;
};

class IChatMessage final
{
public:
    IChatMessage() = default;
    IChatMessage(std::shared_ptr<SkypeConnection> connection, int id);
    bool isNull() const { return !m_connection; }
    int Id() const { return m_id; }
    QString Body() const;
    QString FromHandle() const;
    QString ChatName() const;
    IChat Chat() const;

private:
    std::shared_ptr<SkypeConnection> m_connection;
    int m_id = 0;
};

class IChat final
{
public:
    IChat() = default;
    IChat(std::shared_ptr<SkypeConnection> connection, QString name);
    bool isNull() const { return !m_connection; }
    QString Name() const;
    QString Topic() const;
    IChatMessage SendMessage(const QString &text) const;

private:
    std::shared_ptr<SkypeConnection> m_connection;
    QString m_name;
};

class ICall final
{
public:
    ICall() = default;
    ICall(std::shared_ptr<SkypeConnection> connection, int id);
    bool isNull() const { return !m_connection; }
    int Id() const { return m_id; }
    QString PartnerHandle() const;
    int Status() const;
    void Hold() const;
    void Resume() const;
    void Join(int otherCallId) const;
    // Hangs the call up as the numbered command commandId (see CommandId), waiting at most
    // timeoutMs for the client's answer; one that comes later counts as done, as with SendCommand.
    void HangUp(int commandId, int timeoutMs) const;

private:
    std::shared_ptr<SkypeConnection> m_connection;
    int m_id = 0;
};

// The client's active calls; Count and Item each fetch the list anew. Positions run 1..Count.
class ICallCollection final
{
public:
    explicit ICallCollection(std::shared_ptr<SkypeConnection> connection);
    int Count() const;
    ICall Item(int position) const;
    // Every call of one reading of the list, in list order.
    QList<ICall> toList() const;

private:
    std::shared_ptr<SkypeConnection> m_connection;
};

class IConversion final
{
public:
    QString CallStatusToText(int status) const;
};

// The ids of the numbered commands the program sends: the client's reply carries the id, so
// each is told apart from the others and from the program's plain commands.
namespace CommandId {
inline constexpr int SilentMode = 12346;
inline constexpr int HangUp = 12347;
} // namespace CommandId

// A raw text command for TSkype::SendCommand.
struct ICommand
{
    int Id = 0;
    QString Command;
    QString Reply;
    bool Blocking = false;
    int Timeout = 0; // milliseconds a blocking command waits for its reply
};

class TSkype final : public QObject
{
    Q_OBJECT
public:
    // Default bound on every blocking command, so a silent client cannot freeze the program.
    static constexpr int DefaultCommandTimeoutMs = 5000;
    // How often a client that stopped answering is asked (without waiting) whether it is back.
    static constexpr int ProbeIntervalMs = 1000;

    explicit TSkype(std::unique_ptr<Transport> transport, QObject *parent = nullptr);
    ~TSkype() override;

    // Starts the NAME/PROTOCOL handshake. wait false returns at once; the outcome always arrives
    // later through OnAttachmentStatus, from the event loop.
    void Attach(int protocol = 8, bool wait = false);
    int AttachmentStatus() const;

    IUser CurrentUser() const;
    ICallCollection ActiveCalls() const;
    ICall PlaceCall(const QString &target, const QString &target2 = {}, const QString &target3 = {},
                    const QString &target4 = {});
    IConversion Convert() const { return {}; }
    // Handles for objects the caller already knows by id or name; nothing is sent until used.
    ICall Call(int id) const;
    IChatMessage Message(int id) const;
    IChat Chat(const QString &name) const;
    ICommand Command(int id, const QString &command, const QString &reply = {}, bool block = false,
                     int timeout = 30000) const;
    // A blocking command that outlives its Timeout counts as sent: no error, the client still runs it.
    void SendCommand(const ICommand &command);
    bool SilentMode() const;
    // Turns the client's silent mode on as the numbered command commandId (see CommandId), waiting
    // at most timeoutMs for its answer.
    void TurnOnSilentMode(int commandId, int timeoutMs);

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
    void OnMessageStatus(const IChatMessage &message, int status);
    void OnCallStatus(const ICall &call, int status);
    // The client stopped or started answering; text says so for the log.
    void OnAnsweringChanged(bool answering, const QString &text);

private:
    void handleNotification(const Replies::Notification &notification);
    void answeringChanged(bool answering);
    void probe();

    std::shared_ptr<SkypeConnection> m_connection;
    NotificationQueue *m_notifications = nullptr;
    QTimer *m_probeTimer = nullptr;
    bool m_probeInFlight = false;
    quint64 m_probeGeneration = 0; // a probe sent to a client that has since gone is ignored
};
