// The chat side of the client's objects: the current user, chats and their messages. Each
// coroutine keeps its own reference to the connection, so a temporary handle may go while it waits.

#include "skypeobjects.h"

#include "protocol.h"
#include "replies.h"
#include "skypeconnection.h"

using namespace Qt::StringLiterals;

namespace {

void requireChatName(const QString &name)
{
    if (!Protocol::isCommandName(name))
        throw SkypeError::refusedInput(
            u"The chat name %1 is not valid: it is empty or holds blanks or control characters."_s.arg(
                Replies::excerpt(name)));
}

} // namespace

SkypeUser::SkypeUser(std::shared_ptr<SkypeConnection> connection, QString handle)
    : m_connection(std::move(connection))
    , m_handle(std::move(handle))
{}

QCoro::Task<QString> SkypeUser::Handle() const
{
    const std::shared_ptr<SkypeConnection> connection = m_connection;
    SkypeConnection &c = SkypeConnection::of(connection);
    if (!m_handle.isEmpty()) {
        c.requireAttached();
        co_return m_handle;
    }
    const QString command = u"GET CURRENTUSERHANDLE"_s;
    const QString reply = co_await c.query(command);
    co_return Replies::value(command, reply, u"CURRENTUSERHANDLE");
}

// ---------------------------------------------------------------------------------------------

SkypeChatMessage::SkypeChatMessage(std::shared_ptr<SkypeConnection> connection, int id)
    : m_connection(std::move(connection))
    , m_id(id)
{}

namespace {
QCoro::Task<QString> messageProperty(std::shared_ptr<SkypeConnection> connection, int id,
                                     QStringView property)
{
    SkypeConnection &c = SkypeConnection::of(connection);
    const QString command = u"GET CHATMESSAGE %1 %2"_s.arg(id).arg(property);
    const QString reply = co_await c.query(command);
    co_return Replies::value(command, reply, QStringView(command).mid(4));
}
} // namespace

QCoro::Task<QString> SkypeChatMessage::Body() const
{
    return messageProperty(m_connection, m_id, u"BODY");
}
QCoro::Task<QString> SkypeChatMessage::FromHandle() const
{
    return messageProperty(m_connection, m_id, u"FROM_HANDLE");
}
QCoro::Task<QString> SkypeChatMessage::ChatName() const
{
    return messageProperty(m_connection, m_id, u"CHATNAME");
}

QCoro::Task<SkypeChat> SkypeChatMessage::Chat() const
{
    const std::shared_ptr<SkypeConnection> connection = m_connection;
    const QString name = co_await messageProperty(connection, m_id, u"CHATNAME");
    requireChatName(name);
    co_return SkypeChat(connection, name);
}

// ---------------------------------------------------------------------------------------------

SkypeChat::SkypeChat(std::shared_ptr<SkypeConnection> connection, QString name)
    : m_connection(std::move(connection))
    , m_name(std::move(name))
{}

namespace {
QCoro::Task<QString> chatProperty(std::shared_ptr<SkypeConnection> connection, QString name,
                                  QStringView property)
{
    SkypeConnection &c = SkypeConnection::of(connection);
    requireChatName(name);
    const QString command = u"GET CHAT %1 %2"_s.arg(name, property);
    const QString reply = co_await c.query(command);
    co_return Replies::value(command, reply, QStringView(command).mid(4));
}
} // namespace

QCoro::Task<QString> SkypeChat::Name() const
{
    return chatProperty(m_connection, m_name, u"NAME");
}
QCoro::Task<QString> SkypeChat::Topic() const
{
    return chatProperty(m_connection, m_name, u"TOPIC");
}

QCoro::Task<SkypeChatMessage> SkypeChat::SendMessage(QString text) const
{
    const std::shared_ptr<SkypeConnection> connection = m_connection;
    SkypeConnection &c = SkypeConnection::of(connection);
    requireChatName(m_name);
    const QString command = u"CHATMESSAGE "_s + m_name + u' ' + text;
    const QString reply = co_await c.query(command);
    co_return SkypeChatMessage(connection, Replies::sentMessageId(command, reply));
}
