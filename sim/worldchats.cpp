// What the local user does to chats and messages through the API (create, topic, members, leave,
// open, mark as read), and what the model derives for calls (duration, conference size).

#include "world.h"

#include "protocol.h"
#include "protocolextras.h"

using namespace Qt::StringLiterals;

// A chat the user has left reports unsubscribed whether or not it is a dialog, so the left flag is
// checked before the dialog flag.
int World::chatStatus(const Chat &chat)
{
    if (chat.left)
        return Protocol::ChatUnsubscribed;
    return chat.dialog ? Protocol::ChatDialog : Protocol::ChatMultiSubscribed;
}

// Gives whole seconds from answer to end, or to the current time while the call goes on. An
// unanswered call gives 0. A clock earlier than the answer also gives 0. The division truncates:
// answered at 1500 ms and ended at 4700 ms gives 3200 / 1000 = 3.
qint64 World::callDuration(const Call &call) const
{
    if (call.answeredMs < 0)
        return 0;
    const qint64 until = call.endedMs >= 0 ? call.endedMs : now();
    return std::max<qint64>(0, until - call.answeredMs) / 1000;
}

// The count includes the call itself. For example, if calls 1, 2 and 3 share a conference and call
// 3 has ended, asking for call 1 gives 2 and asking for call 3 gives 3. A call with confId 0 is in
// no conference.
int World::conferenceParticipants(const Call &call) const
{
    if (call.confId == 0)
        return 0;
    // Calls never leave a conference once joined, so counting every call that shares it gives
    // the most it had for an ended call; a call still going counts those still going.
    const bool ended = Protocol::isCallEnded(call.status);
    int count = 0;
    for (const Call &other : m_calls) {
        if (other.confId == call.confId && (ended || !Protocol::isCallEnded(other.status)))
            ++count;
    }
    return count;
}

// The value goes in as it is and may hold blanks, such as a member list. All three arguments are
// substituted in one pass, so a percent sign in the name is not read as a placeholder.
void World::notifyChat(const Chat &chat, QStringView property, const QString &value)
{
    emit notification(u"CHAT %1 %2 %3"_s.arg(chat.name, property.toString(), value));
}

// The local user is always the first member. One invalid handle, or the user's own handle, rejects
// the whole command before anything changes. Repeated handles are kept once, in first-seen order.
// With no handles the chat is a group holding only the user.
Outcome World::createChat(const QStringList &handles, QString *name)
{
    const QString &me = m_setup.account.handle;
    QStringList members{me};
    QSet<QString> seen{me}; // a command may name thousands: no quadratic look-ups
    for (const QString &handle : handles) {
        if (!isValidHandle(handle) || handle == me)
            return Outcome::failure(Protocol::Error::ChatCreateInvalid);
        if (!seen.contains(handle)) {
            seen.insert(handle);
            members.append(handle);
        }
    }
    Chat chat;
    chat.created = QDateTime::currentDateTimeUtc();
    // Both sizes are checked, so only a single named handle makes a dialog. For example, "bob bob"
    // gives two members from two handles and so makes a group chat.
    if (members.size() == 2 && handles.size() == 1) {
        chat.name = dialogChatName(me, members.at(1));
        chat.dialog = true;
        // An existing dialog is handed back instead of a second one being made. No signal is
        // emitted, since nothing changed.
        if (Chat *existing = findChat(chat.name)) {
            if (name)
                *name = existing->name;
            return Outcome::success();
        }
    } else {
        // Stable from run to run, distinct from the world's own chats.
        chat.name = groupChatName(me, u"created/%1"_s.arg(++m_createdChats));
        // The counter keeps advancing past names already taken, so a created number is never
        // reused in this world.
        while (findChat(chat.name))
            chat.name = groupChatName(me, u"created/%1"_s.arg(++m_createdChats));
    }
    chat.members = members;
    chat.creator = me;
    // The chat is stored before its member records are made and before the signal, so listeners
    // see both at once.
    m_chats.append(chat);
    addMemberObjects(chat, chat.members);
    if (name)
        *name = chat.name;
    emit chatsChanged();
    return Outcome::success();
}

// Setting the same topic again succeeds without a signal or a notification.
Outcome World::setTopic(const QString &chatName, const QString &topic)
{
    Chat *chat = findChat(chatName);
    if (!chat)
        return Outcome::failure(Protocol::Error::ChatNotFound);
    if (chat->topic == topic)
        return Outcome::success();
    chat->topic = topic;
    // A copy is taken so the notification no longer reads through the pointer into m_chats once
    // handlers of chatsChanged have run.
    const Chat changed = *chat;
    emit chatsChanged();
    notifyChat(changed, Protocol::Word::Topic, topic);
    return Outcome::success();
}

// Every check runs before anything changes, so a failure leaves the chat as it was. The checks run
// in this order: chat exists, list is not empty, each handle is valid, chat is a group still
// joined, then duplicates.
Outcome World::addMembers(const QString &chatName, const QStringList &handles)
{
    Chat *chat = findChat(chatName);
    if (!chat)
        return Outcome::failure(Protocol::Error::ChatNotFound);
    if (handles.isEmpty())
        return Outcome::failure(Protocol::Error::ChatAddMembersInvalid);
    for (const QString &handle : handles) {
        if (!isValidHandle(handle))
            return Outcome::failure(Protocol::Error::ChatAddMembersInvalid);
    }
    // A dialog stays between two; someone who left cannot add; nor can a member be added twice.
    if (chat->dialog || chat->left)
        return Outcome::failure(Protocol::Error::ChatActionFailed);
    // The set is seeded with current members and grows with the list, so it catches a repeat
    // inside the list as well. Adding "carl carl" fails on the second carl.
    QSet<QString> seen(chat->members.cbegin(), chat->members.cend());
    for (const QString &handle : handles) {
        if (seen.contains(handle))
            return Outcome::failure(Protocol::Error::ChatActionFailed);
        seen.insert(handle);
    }
    chat->members.append(handles);
    const Chat changed = *chat;
    addMemberObjects(changed, handles);
    emit chatsChanged();
    // The notification carries the whole member list, joined by single blanks, not just the added
    // handles.
    notifyChat(changed, Protocol::Word::Members, changed.members.join(u' '));
    return Outcome::success();
}

// Dialogs cannot be left, and a chat already left fails. The user is removed from the members and
// the chat is closed. Their member records are marked inactive rather than deleted, so chatMember
// can still find them by id.
Outcome World::leaveChat(const QString &chatName)
{
    Chat *chat = findChat(chatName);
    if (!chat)
        return Outcome::failure(Protocol::Error::ChatNotFound);
    if (chat->dialog || chat->left)
        return Outcome::failure(Protocol::Error::ChatActionFailed);
    chat->left = true;
    chat->members.removeAll(m_setup.account.handle);
    m_openChats.remove(chatName);
    // Every record for the user in this chat is switched off, since a handle may have more than
    // one record.
    for (ChatMember &member : m_chatMembers) {
        if (member.chatName == chatName && member.handle == m_setup.account.handle)
            member.active = false;
    }
    const Chat changed = *chat;
    emit chatsChanged();
    // The three notifications go out in this order: the member list without the user, then the
    // user's own status, then the chat's status.
    notifyChat(changed, Protocol::Word::Members, changed.members.join(u' '));
    notifyChat(changed, Protocol::Word::Mystatus, Protocol::Word::MyUnsubscribed.toString());
    notifyChat(changed, Protocol::Word::Status, Protocol::chatStatusWord(Protocol::ChatUnsubscribed));
    return Outcome::success();
}

// Any existing chat can be opened, including one the user has left. Opening an already open chat
// succeeds again.
Outcome World::openChat(const QString &chatName)
{
    if (!findChat(chatName))
        return Outcome::failure(Protocol::Error::InvalidChatName);
    m_openChats.insert(chatName);
    return Outcome::success();
}

Outcome World::markMessageSeen(qint64 id)
{
    const Message *message = findMessage(id);
    if (!message)
        return Outcome::failure(Protocol::Error::SetMessageUnknownId);
    // Only a message that came in can be read, and only once.
    if (message->status != Protocol::MessageReceived)
        return Outcome::failure(Protocol::Error::SetMessageInvalidWhat);
    // Received moves to read. A second call then fails the status check above.
    setMessageStatus(id, Protocol::MessageRead);
    return Outcome::success();
}

Outcome World::markCallSeen(qint64 id, bool seen)
{
    Call *call = findCall(id);
    if (!call)
        return Outcome::failure(Protocol::Error::SetCallUnknownCall);
    // The signal fires only on a real change. Setting the same value still succeeds.
    if (call->seen != seen) {
        call->seen = seen;
        emit callChanged(id);
    }
    return Outcome::success();
}

// --- members as objects ---

void World::addMemberObjects(const Chat &chat, const QStringList &handles)
{
    // Each record gets the next id from m_lastMemberId, so ids keep rising across all chats and
    // are never reused.
    for (const QString &handle : handles) {
        // A dialog has no creator: both are its users.
        const int role =
            !chat.dialog && handle == chat.creator ? ProtocolExtras::RoleCreator : ProtocolExtras::RoleUser;
        m_chatMembers.append(ChatMember{++m_lastMemberId, chat.name, handle, role, true});
    }
}

// Only active records count, in the order they were added.
QList<ChatMember> World::chatMembers(const QString &chatName) const
{
    QList<ChatMember> result;
    for (const ChatMember &member : m_chatMembers) {
        if (member.chatName == chatName && member.active)
            result.append(member);
    }
    return result;
}

// Inactive records are found too. The search is linear over all chats' records.
std::optional<ChatMember> World::chatMember(qint64 id) const
{
    for (const ChatMember &member : m_chatMembers) {
        if (member.id == id)
            return member;
    }
    return std::nullopt;
}

int World::myRole(const Chat &chat) const
{
    // Newest last: one who left and came back has the role they came back with.
    int role = ProtocolExtras::RoleUser;
    // With no record for the user, the role stays RoleUser.
    for (const ChatMember &member : m_chatMembers) {
        if (member.chatName == chat.name && member.handle == m_setup.account.handle)
            role = member.role;
    }
    return role;
}

// --- bookmarks, edits, history ---

Outcome World::setBookmarked(const QString &chatName, bool bookmarked)
{
    Chat *chat = findChat(chatName);
    if (!chat)
        return Outcome::failure(Protocol::Error::ChatNotFound);
    // Setting the same value succeeds without a signal or a notification.
    if (chat->bookmarked == bookmarked)
        return Outcome::success();
    chat->bookmarked = bookmarked;
    const Chat changed = *chat;
    emit chatsChanged();
    notifyChat(changed, Protocol::Word::Bookmarked,
               (bookmarked ? Protocol::Word::BoolTrue : Protocol::Word::BoolFalse).toString());
    return Outcome::success();
}

bool World::isEditable(const Message &message) const
{
    // The client lets its user change their own messages, in a chat they are still in.
    const Chat *chat = findChat(message.chatName);
    // A message whose chat no longer exists is not editable.
    return message.sender == m_setup.account.handle && chat && !chat->left;
}

Outcome World::editMessage(const QString &editor, qint64 id, const QString &body)
{
    Message *message = findMessage(id);
    if (!message)
        return Outcome::failure(Protocol::Error::SetMessageUnknownId);
    const Chat *chat = findChat(message->chatName);
    // Any editor must be the sender and still listed as a member. The local user must also pass
    // isEditable, which requires a chat not left.
    const bool own = editor == message->sender && chat && chat->members.contains(editor);
    if (!own || (editor == m_setup.account.handle && !isEditable(*message)))
        return Outcome::failure(Protocol::Error::SetMessageInvalidWhat);
    // A body of exactly MaxBodyLength is accepted; one character more fails.
    if (body.size() > MaxBodyLength)
        return Outcome::failure(Protocol::Error::ChatSendFailed);
    message->body = body;
    message->editedBy = editor;
    message->editedAt = QDateTime::currentDateTimeUtc();
    // The stamp is in whole seconds since the epoch, taken from the same time that was just
    // stored.
    const QString stamp = QString::number(message->editedAt.toSecsSinceEpoch());
    emit messageChanged(id);
    emit notification(u"CHATMESSAGE %1 BODY %2"_s.arg(id).arg(body));
    emit notification(u"CHATMESSAGE %1 EDITED_BY %2"_s.arg(id).arg(editor));
    emit notification(u"CHATMESSAGE %1 EDITED_TIMESTAMP %2"_s.arg(id).arg(stamp));
    // On success the outcome carries the message id.
    return Outcome::success(id);
}

void World::clearChatHistory()
{
    // A message still being sent would otherwise turn SENT after it is gone.
    for (const Message &message : std::as_const(m_messages)) {
        // Cancelling removes scheduled events, not messages, so the loop over m_messages stays
        // valid.
        if (message.status == Protocol::MessageSending)
            cancel(message.id);
    }
    m_messages.clear();
    // The index is emptied with the list, so lookups by id cannot reach removed messages.
    m_messageIndex.clear();
    emit chatsChanged();
    emit notification(ProtocolExtras::Word::ImhistoryChanged.toString());
}
