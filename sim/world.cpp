// The world's life (made, loaded, reset), its read access and lookups, what either side writes
// in a chat, and silent mode.

#include "world.h"

#include "protocol.h"
#include "protocolextras.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The client names a chat after the account that made it: "#<creator>/$...".
QString creatorOf(const QString &chatName, const QStringList &members, const QString &me)
{
    const qsizetype slash = chatName.indexOf(u'/');
    const QString named = slash > 1 ? chatName.mid(1, slash - 1) : QString();
    return members.contains(named) ? named : me;
}

} // namespace

Outcome Outcome::failure(int code)
{
    return {code, Protocol::errorText(code), 0};
}

QString Outcome::errorReply() const
{
    return Protocol::errorReply(code, text);
}

World::World(QObject *parent)
    : World(defaultSetup(), parent)
{}

World::World(WorldSetup setup, QObject *parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
    populate();
}

World::~World() = default;

bool World::isValidHandle(QStringView handle)
{
    if (handle.isEmpty() || handle.size() > 64)
        return false;
    return std::all_of(handle.begin(), handle.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
               u == u'.' || u == u',' || u == u'_' || u == u'-' || u == u':' || u == u'+';
    });
}

// --- the world's life ---

void World::load(WorldSetup setup)
{
    m_setup = std::move(setup);
    reset();
}

void World::reset()
{
    // Clients keep call handles: they must hear that those calls are over, not see them vanish.
    // By id: a listener may act on the world while it hears of each end.
    for (const Call &call : activeCalls()) {
        if (Call *active = findCall(call.id); active && !Protocol::isCallEnded(active->status))
            setCallStatus(*active, Protocol::CallFinished);
    }
    m_events.clear();
    const int userStatusBefore = m_userStatus;
    const bool onlineBefore = isOnline();
    const QString moodBefore = m_moodText;
    const QHash<QString, QString> before = contactStatuses();
    populate();
    // Programs stay attached across a reset: they hear what changed for them.
    if (m_userStatus != userStatusBefore) {
        emit notification(u"USERSTATUS "_s + ProtocolExtras::userStatusWord(m_userStatus));
        if (!onlineBefore)
            emit notification(u"CONNSTATUS "_s + Protocol::Word::ConnOnline.toString());
        emit notification(u"USER %1 ONLINESTATUS %2"_s.arg(m_setup.account.handle,
                                                           onlineStatusWord(m_setup.account.handle)));
    }
    if (m_moodText != moodBefore) {
        emit notification(u"PROFILE MOOD_TEXT "_s + m_moodText);
        emit notification(u"USER %1 MOOD_TEXT %2"_s.arg(m_setup.account.handle, m_moodText));
    }
    notifyStatusChanges(before);
    emit accountChanged();
    emit worldReset();
    emit chatsChanged();
    emit contactsChanged();
    emit silentModeChanged(m_silentMode);
    announceSchedule();
}

void World::populate()
{
    m_contacts = m_setup.contacts;
    m_chats.clear();
    m_messages.clear();
    m_messageIndex.clear();
    m_calls.clear();
    m_openChats.clear();
    m_chatMembers.clear();
    m_silentMode = m_setup.silentMode;
    m_userStatus = ProtocolExtras::UserOnline;
    m_moodText.clear();
    m_muted = false;
    m_authorizationRequests = m_setup.authorizationRequests;
    const QDateTime created = QDateTime::currentDateTimeUtc();
    const QString &me = m_setup.account.handle;

    for (qsizetype i = 0; i < m_setup.chats.size(); ++i) {
        Chat chat = m_setup.chats.at(i);
        if (!chat.members.contains(me))
            chat.members.prepend(me);
        if (chat.name.isEmpty())
            chat.name = autoChatName(me, chat, i);
        chat.created = created;
        chat.creator = creatorOf(chat.name, chat.members, me);
        m_chats.append(chat);
        addMemberObjects(chat, chat.members);
    }
    if (m_setup.dialogs) {
        for (const Contact &contact : std::as_const(m_contacts)) {
            const QString name = dialogChatName(me, contact.handle);
            if (!findChat(name)) {
                m_chats.append(Chat{name, {}, {me, contact.handle}, true, false, created, me});
                addMemberObjects(m_chats.constLast(), m_chats.constLast().members);
            }
        }
    }
    for (const Message &preset : std::as_const(m_setup.messages)) {
        if (!findChat(preset.chatName))
            continue;
        Message message = preset;
        message.id = nextId();
        message.status = message.sender == me ? Protocol::MessageSent : Protocol::MessageReceived;
        message.timeMs = now();
        message.wallTime = QDateTime::currentDateTimeUtc();
        m_messageIndex.insert(message.id, m_messages.size());
        m_messages.append(message);
    }
}

// --- read access ---

std::optional<Contact> World::contact(const QString &handle) const
{
    const Contact *found = findContact(handle);
    return found ? std::optional(*found) : std::nullopt;
}

std::optional<Chat> World::chat(const QString &name) const
{
    const Chat *found = findChat(name);
    return found ? std::optional(*found) : std::nullopt;
}

QList<Message> World::messages(const QString &chatName) const
{
    QList<Message> result;
    for (const Message &message : m_messages) {
        if (message.chatName == chatName)
            result.append(message);
    }
    return result;
}

std::optional<Message> World::message(qint64 id) const
{
    const auto it = m_messageIndex.constFind(id);
    return it == m_messageIndex.cend() ? std::nullopt : std::optional(m_messages.at(*it));
}

QList<Call> World::activeCalls() const
{
    QList<Call> result;
    for (const Call &call : m_calls) {
        if (!Protocol::isCallEnded(call.status))
            result.append(call);
    }
    return result;
}

std::optional<Call> World::call(qint64 id) const
{
    for (const Call &call : m_calls) {
        if (call.id == id)
            return call;
    }
    return std::nullopt;
}

Call *World::findCall(qint64 id)
{
    for (Call &call : m_calls) {
        if (call.id == id)
            return &call;
    }
    return nullptr;
}

Message *World::findMessage(qint64 id)
{
    const auto it = m_messageIndex.constFind(id);
    return it == m_messageIndex.cend() ? nullptr : &m_messages[*it];
}

const Chat *World::findChat(const QString &name) const
{
    for (const Chat &chat : m_chats) {
        if (chat.name == name)
            return &chat;
    }
    return nullptr;
}

Chat *World::findChat(const QString &name)
{
    return const_cast<Chat *>(std::as_const(*this).findChat(name));
}

const Contact *World::findContact(const QString &handle) const
{
    for (const Contact &contact : m_contacts) {
        if (contact.handle == handle)
            return &contact;
    }
    return nullptr;
}

// --- chats and silent mode ---

Outcome World::say(const QString &sender, const QString &chatName, const QString &text)
{
    const Chat *chat = findChat(chatName);
    if (!chat)
        return Outcome::failure(Protocol::Error::ChatMessageUnknownChat);
    if (text.isEmpty())
        return Outcome::failure(Protocol::Error::EmptyMessage);
    // Too long or not a member: the client gives the one error for a message it cannot send.
    if (text.size() > MaxBodyLength || !chat->members.contains(sender))
        return Outcome::failure(Protocol::Error::ChatSendFailed);
    const bool local = sender == m_setup.account.handle;
    // Offline, nothing comes in; what the local user writes waits, SENDING, until they are back.
    if (!local && !isOnline())
        return Outcome::failure(Outcome::NotAClientError,
                                u"The local user is offline: no message reaches them"_s);

    Message message;
    message.id = nextId();
    message.body = text;
    message.sender = sender;
    message.chatName = chatName;
    message.status = local ? Protocol::MessageSending : Protocol::MessageReceived;
    message.timeMs = now();
    message.wallTime = QDateTime::currentDateTimeUtc();
    const qint64 id = message.id;
    m_messageIndex.insert(id, m_messages.size());
    m_messages.append(std::move(message));
    emit messageAdded(id);
    emit notification(u"CHATMESSAGE %1 STATUS %2"_s.arg(id).arg(
        Protocol::messageStatusWord(local ? Protocol::MessageSending : Protocol::MessageReceived)));
    if (local && isOnline())
        schedule(now() + m_setup.sendMs, id, [this, id] { setMessageStatus(id, Protocol::MessageSent); });
    return Outcome::success(id);
}

void World::setMessageStatus(qint64 id, int status)
{
    Message *message = findMessage(id);
    if (!message || message->status == status)
        return;
    message->status = status;
    emit messageChanged(id);
    emit notification(u"CHATMESSAGE %1 STATUS %2"_s.arg(id).arg(Protocol::messageStatusWord(status)));
}

void World::setSilentMode(bool on)
{
    const bool changed = m_silentMode != on;
    m_silentMode = on;
    if (changed)
        emit silentModeChanged(on);
    emit notification(on ? u"SILENT_MODE ON"_s : u"SILENT_MODE OFF"_s);
}
