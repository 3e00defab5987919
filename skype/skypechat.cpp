// The chat side of the client's objects: the current user, chats and their messages.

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

QString SkypeUser::Handle() const
{
    SkypeConnection &c = SkypeConnection::of(m_connection);
    if (!m_handle.isEmpty()) {
        c.requireAttached();
        return m_handle;
    }
    const QString command = u"GET CURRENTUSERHANDLE"_s;
    return Replies::value(command, c.query(command), u"CURRENTUSERHANDLE");
}

// ---------------------------------------------------------------------------------------------

SkypeChatMessage::SkypeChatMessage(std::shared_ptr<SkypeConnection> connection, int id)
    : m_connection(std::move(connection))
    , m_id(id)
{}

namespace {
QString messageProperty(const std::shared_ptr<SkypeConnection> &connection, int id, QStringView property)
{
    SkypeConnection &c = SkypeConnection::of(connection);
    const QString command = u"GET CHATMESSAGE %1 %2"_s.arg(id).arg(property);
    return Replies::value(command, c.query(command), QStringView(command).mid(4));
}
} // namespace

QString SkypeChatMessage::Body() const
{
    return messageProperty(m_connection, m_id, u"BODY");
}
QString SkypeChatMessage::FromHandle() const
{
    return messageProperty(m_connection, m_id, u"FROM_HANDLE");
}
QString SkypeChatMessage::ChatName() const
{
    return messageProperty(m_connection, m_id, u"CHATNAME");
}

SkypeChat SkypeChatMessage::Chat() const
{
    const QString name = ChatName();
    requireChatName(name);
    return SkypeChat(m_connection, name);
}

// ---------------------------------------------------------------------------------------------

SkypeChat::SkypeChat(std::shared_ptr<SkypeConnection> connection, QString name)
    : m_connection(std::move(connection))
    , m_name(std::move(name))
{}

namespace {
QString chatProperty(const std::shared_ptr<SkypeConnection> &connection, const QString &name,
                     QStringView property)
{
    SkypeConnection &c = SkypeConnection::of(connection);
    requireChatName(name);
    const QString command = u"GET CHAT %1 %2"_s.arg(name, property);
    return Replies::value(command, c.query(command), QStringView(command).mid(4));
}
} // namespace

QString SkypeChat::Name() const
{
    return chatProperty(m_connection, m_name, u"NAME");
}
QString SkypeChat::Topic() const
{
    return chatProperty(m_connection, m_name, u"TOPIC");
}

SkypeChatMessage SkypeChat::SendMessage(const QString &text) const
{
    SkypeConnection &c = SkypeConnection::of(m_connection);
    requireChatName(m_name);
    const QString command = u"CHATMESSAGE "_s + m_name + u' ' + text;
    return SkypeChatMessage(m_connection, Replies::sentMessageId(command, c.query(command)));
}
