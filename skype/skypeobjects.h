#pragma once

// The client's automation object model over the API text protocol. Every property read is one
// command sent afresh; nothing is cached. Reads and actions are awaited (co_await call.Status()):
// nothing waits for the client, and each is bounded by the command time-out. Handles (SkypeChat, SkypeCall,
// ...) are light values: an id plus a counted reference to the connection that made them. Once that
// connection is gone (its SkypeClient destroyed), every operation on its handles throws instead of reaching
// another one. Every failure throws SkypeError.

#include "skypeerror.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

class SkypeConnection;
class SkypeChat;

class SkypeUser final
{
public:
    SkypeUser() = default;
    SkypeUser(std::shared_ptr<SkypeConnection> connection, QString handle);
    QCoro::Task<QString> Handle() const;

private:
    std::shared_ptr<SkypeConnection> m_connection;
    QString m_handle;
};

class SkypeChatMessage final
{
public:
    SkypeChatMessage() = default;
    SkypeChatMessage(std::shared_ptr<SkypeConnection> connection, int id);
    bool isNull() const { return !m_connection; }
    int Id() const { return m_id; }
    QCoro::Task<QString> Body() const;
    QCoro::Task<QString> FromHandle() const;
    QCoro::Task<QString> ChatName() const;
    QCoro::Task<SkypeChat> Chat() const;

private:
    std::shared_ptr<SkypeConnection> m_connection;
    int m_id = 0;
};

class SkypeChat final
{
public:
    SkypeChat() = default;
    SkypeChat(std::shared_ptr<SkypeConnection> connection, QString name);
    bool isNull() const { return !m_connection; }
    // The name this handle was made with; no command is sent.
    const QString &knownName() const { return m_name; }
    QCoro::Task<QString> Name() const;
    QCoro::Task<QString> Topic() const;
    QCoro::Task<SkypeChatMessage> SendMessage(QString text) const;

private:
    std::shared_ptr<SkypeConnection> m_connection;
    QString m_name;
};

class SkypeCall final
{
public:
    SkypeCall() = default;
    SkypeCall(std::shared_ptr<SkypeConnection> connection, int id);
    bool isNull() const { return !m_connection; }
    int Id() const { return m_id; }
    QCoro::Task<QString> PartnerHandle() const;
    // timeoutMs 0: the connection's command time-out; a shorter wait ends only this command.
    QCoro::Task<int> Status(int timeoutMs = 0) const;
    QCoro::Task<> Hold() const;
    QCoro::Task<> Resume(int timeoutMs = 0) const;
    QCoro::Task<> Join(int otherCallId) const;
    // Hangs the call up as the numbered command commandId (see CommandId), waiting at most
    // timeoutMs for the client's answer; one that comes later counts as done, as with SendCommand.
    QCoro::Task<> HangUp(int commandId, int timeoutMs) const;

private:
    std::shared_ptr<SkypeConnection> m_connection;
    int m_id = 0;
};

// The client's active calls; Count and Item each fetch the list anew. Positions run 1..Count.
class SkypeCallList final
{
public:
    explicit SkypeCallList(std::shared_ptr<SkypeConnection> connection);
    QCoro::Task<int> Count() const;
    QCoro::Task<SkypeCall> Item(int position) const;
    // Every call of one reading of the list, in list order.
    QCoro::Task<QList<SkypeCall>> toList() const;

private:
    std::shared_ptr<SkypeConnection> m_connection;
};

class SkypeConversion final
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

// A raw text command for SkypeClient::SendCommand.
struct SkypeCommand
{
    int Id = 0;
    QString Command;
    QString Reply;
    bool Blocking = false;
    int Timeout = 0; // milliseconds a blocking command waits for its reply
};
