// The commands that only read the world: GET of the account, users, calls, messages and chats,
// and SEARCH. A property the world cannot know answers as the client does for an unset value.

#include "commandtext.h"
#include "protocolextras.h"

namespace CommandText {
namespace {

using Protocol::errorReply;
namespace Error = Protocol::Error;
namespace Word = Protocol::Word;
namespace MoreWords = ProtocolExtras::Word;

// Answers GET USER <handle> <property>. The handle is checked before the property is looked at, so
// a bad handle wins over a bad property. The reply echoes the handle and the upper-cased property,
// so asking alice for fullname yields "USER alice FULLNAME " followed by her name. Properties the
// world tracks are tried first. Any other property the protocol knows is then answered by the
// unset fallback, and only a word that nothing here knows is an error.
QString getUser(const World &world, const Protocol::Split &what)
{
    // The head of what is the USER word itself, so the handle and the property come from its rest.
    const Protocol::Split target = splitKeyword(what.rest);
    const QString handle = target.head.toString();
    if (!World::isValidHandle(handle))
        return errorReply(Error::GetUserInvalidHandle);
    const QStringView property = stripBlanks(target.rest);
    // The contact is looked up once, and its mere presence decides both BUDDYSTATUS and
    // ISAUTHORIZED below.
    const std::optional<Contact> contact = world.contact(handle);
    const bool me = handle == world.account().handle;
    const QString prefix = u"USER %1 %2 "_s.arg(handle, property.toString().toUpper());

    if (is(property, Word::Handle))
        return prefix + handle;
    if (is(property, Word::Fullname))
        return prefix + fullNameOf(world, handle);
    if (is(property, Word::Onlinestatus))
        return prefix + world.onlineStatusWord(handle);
    // Mood text is answered from the world only for the account's own handle. For anyone else the
    // check falls through and ends at the unset fallback or the error.
    if (is(property, MoreWords::MoodText) && me)
        return prefix + world.moodText();
    // The text is given only while a request from this handle exists. Without one, the check falls
    // through to the fallbacks below rather than answering with an empty value.
    if (is(property, MoreWords::ReceivedAuthRequest)) {
        if (const std::optional<AuthorizationRequest> request = world.authorizationRequest(handle))
            return prefix + request->text;
    }
    // Any handle in the contacts counts as added, and every other handle counts as never added.
    if (is(property, Word::Buddystatus))
        return prefix + QString::number(contact ? Protocol::BuddyAdded : Protocol::BuddyNever);
    if (is(property, Word::Isauthorized))
        return prefix + boolWord(bool(contact));
    // Blocking and video are answered as false for every handle, contact or not.
    if (is(property, Word::Isblocked) || is(property, Word::IsVideoCapable))
        return prefix + boolWord(false);
    if (is(property, Word::Hascallequipment))
        return prefix + boolWord(true);
    // Any other property the protocol knows gets the value the client reports when it is unset.
    // Only words it does not recognise reach the error.
    if (const std::optional<QString> unset = Protocol::unsetUserProperty(property))
        return prefix + *unset;
    return errorReply(Error::GetUserInvalidProperty);
}

// Answers GET CALL <id> <property>, following the same shape as the message and member queries.
// The id must parse before the call is looked up, and the call must exist before the property is
// read. Each stage has its own error, so a bad id, an unknown call and a bad property can be told
// apart.
QString getCall(const World &world, const Protocol::Split &what)
{
    const Protocol::Split target = splitKeyword(what.rest);
    qint64 id = 0;
    if (!Protocol::parseId(target.head, id))
        return errorReply(Error::InvalidCallId);
    const std::optional<Call> found = world.call(id);
    if (!found)
        return errorReply(Error::UnknownCall);
    const QStringView property = stripBlanks(target.rest);
    // The id is a number, so it takes its own arg() call before the property text fills %2.
    const QString prefix = u"CALL %1 %2 "_s.arg(id).arg(property.toString().toUpper());

    if (is(property, Word::Status))
        return prefix + Protocol::callStatusWord(found->status);
    if (is(property, Word::PartnerHandle))
        return prefix + found->partner;
    if (is(property, Word::PartnerDispname))
        return prefix + fullNameOf(world, found->partner);
    if (is(property, Word::ConfId))
        return prefix + QString::number(found->confId);
    if (is(property, Word::Type))
        return prefix +
               (found->direction == Call::Incoming ? Word::CallIncoming : Word::CallOutgoing).toString();
    // Duration is computed by the world from the call, not read from a stored field.
    if (is(property, Word::Duration))
        return prefix + QString::number(world.callDuration(*found));
    // A call with no valid placing time reports 0 rather than converting an invalid date.
    if (is(property, Word::Timestamp))
        return prefix + QString::number(found->placedAt.isValid() ? found->placedAt.toSecsSinceEpoch() : 0);
    if (is(property, Word::Failurereason))
        return prefix + QString::number(found->failureReason);
    if (is(property, Word::Seen))
        return prefix + boolWord(found->seen);
    if (is(property, Word::ConfParticipantsCount))
        return prefix + QString::number(world.conferenceParticipants(*found));
    // Video is always reported as none, whatever the call.
    if (is(property, Word::VideoStatus))
        return prefix + Word::VideoNone.toString();
    // Calls between accounts: no subject set, no phone number, no number called in on.
    if (is(property, Word::Subject) || is(property, Word::TargetIdentity) || is(property, Word::PstnNumber) ||
        is(property, Word::PstnStatus))
        return prefix;
    return errorReply(Error::GetCallInvalidProperty);
}

// Answers GET CHATMESSAGE <id> <property>. As in getCall, the id is parsed, then the message is
// looked up, then the property is matched, each with its own error.
QString getMessage(const World &world, const Protocol::Split &what)
{
    const Protocol::Split target = splitKeyword(what.rest);
    qint64 id = 0;
    if (!Protocol::parseId(target.head, id))
        return errorReply(Error::InvalidMessageId);
    const std::optional<Message> found = world.message(id);
    if (!found)
        return errorReply(Error::UnknownMessage);
    const QStringView property = stripBlanks(target.rest);
    const QString prefix = u"CHATMESSAGE %1 %2 "_s.arg(id).arg(property.toString().toUpper());

    if (is(property, Word::Body))
        return prefix + found->body;
    if (is(property, Word::FromHandle))
        return prefix + found->sender;
    if (is(property, Word::FromDispname))
        return prefix + fullNameOf(world, found->sender);
    if (is(property, Word::Chatname))
        return prefix + found->chatName;
    if (is(property, Word::Status))
        return prefix + Protocol::messageStatusWord(found->status);
    if (is(property, Word::Timestamp))
        return prefix + QString::number(found->wallTime.toSecsSinceEpoch());
    // Every message reports the same TYPE word, whatever its sender or status.
    if (is(property, Word::Type))
        return prefix + Word::MessageSaid.toString();
    // Whether a message can be edited is decided by the world, not stored on the message.
    if (is(property, Word::IsEditable))
        return prefix + boolWord(world.isEditable(*found));
    if (is(property, Word::EditedBy))
        return prefix + found->editedBy;
    // A message never edited has no valid edit time, so the timestamp is reported as 0.
    if (is(property, Word::EditedTimestamp))
        return prefix + QString::number(found->editedAt.isValid() ? found->editedAt.toSecsSinceEpoch() : 0);
    return errorReply(Error::GetMessageInvalidProperty);
}

// The name the client shows for a chat: its topic, or the other members' names.
QString friendlyName(const World &world, const Chat &chat)
{
    // A set topic wins even when the chat has members.
    if (!chat.topic.isEmpty())
        return chat.topic;
    QStringList names;
    // The account is skipped and each other member is shown by full name, or by handle when the
    // name is empty. For members me.lumo, alice (Alice Archer) and bob (no name), the result is
    // "Alice Archer, bob".
    for (const QString &member : chat.members) {
        if (member == world.account().handle)
            continue;
        const QString name = fullNameOf(world, member);
        names.append(name.isEmpty() ? member : name);
    }
    // A chat whose only member is the account yields an empty name.
    return names.join(u", "_s);
}

// Answers GET CHAT <name> <property>. The name is not checked on its own; an unknown chat is the
// first error. The chat's messages are fetched once and shared by the message-id, poster and
// activity branches.
QString getChat(const World &world, const Protocol::Split &what)
{
    const Protocol::Split target = splitKeyword(what.rest);
    const QStringView property = stripBlanks(target.rest);
    const std::optional<Chat> found = world.chat(target.head.toString());
    if (!found) {
        // Asking an unknown chat for its messages reports chat-not-found, while any other property
        // reports an invalid chat name.
        const bool messages = is(property, Word::Chatmessages) || is(property, Word::Recentchatmessages);
        return errorReply(messages ? Error::ChatNotFound : Error::InvalidChatName);
    }
    const QString prefix = u"CHAT %1 %2 "_s.arg(found->name, property.toString().toUpper());
    const QList<Message> messages = world.messages(found->name);
    // Ids are built only when a message-list property is actually asked for.
    const auto messageIds = [&messages] {
        QList<qint64> ids;
        for (const Message &message : messages)
            ids.append(message.id);
        return ids;
    };

    if (is(property, Word::Name))
        return prefix + found->name;
    if (is(property, Word::Topic))
        return prefix + found->topic;
    // Both properties give the full member list, separated by spaces, with the account included.
    if (is(property, Word::Members) || is(property, Word::Activemembers))
        return prefix + found->members.join(u' ');
    if (is(property, Word::Status))
        return prefix + chatStatusWord(*found);
    if (is(property, Word::Type))
        return prefix + (found->dialog ? Word::ChatTypeDialog : Word::ChatTypeMulti).toString();
    if (is(property, Word::Mystatus))
        return prefix + (found->left ? Word::MyUnsubscribed : Word::MySubscribed).toString();
    if (is(property, Word::Friendlyname))
        return prefix + friendlyName(world, *found);
    // Only a dialog chat has a partner. The loop keeps the last member who is not the account, and
    // a group chat answers with an empty value.
    if (is(property, Word::DialogPartner)) {
        QString partner;
        for (const QString &member : found->members) {
            if (found->dialog && member != world.account().handle)
                partner = member;
        }
        return prefix + partner;
    }
    // The whole simulated session is recent: every message of the chat.
    if (is(property, Word::Chatmessages) || is(property, Word::Recentchatmessages))
        return prefix + idList(messageIds());
    // Each sender is listed once, in the order of their first message. Senders alice, bob, alice
    // give "alice bob".
    if (is(property, Word::Posters)) {
        QStringList posters;
        for (const Message &message : messages) {
            if (!posters.contains(message.sender))
                posters.append(message.sender);
        }
        return prefix + posters.join(u' ');
    }
    if (is(property, Word::Timestamp))
        return prefix + QString::number(found->created.isValid() ? found->created.toSecsSinceEpoch() : 0);
    // The time of the last message in the list is used, or the creation time when the chat has no
    // messages. An invalid time is reported as 0.
    if (is(property, Word::ActivityTimestamp)) {
        const QDateTime last = messages.isEmpty() ? found->created : messages.constLast().wallTime;
        return prefix + QString::number(last.isValid() ? last.toSecsSinceEpoch() : 0);
    }
    if (is(property, Word::Bookmarked))
        return prefix + boolWord(found->bookmarked);
    // Ids of the chat's member objects, as the world lists them, which GET CHATMEMBER can then
    // query.
    if (is(property, MoreWords::Memberobjects)) {
        QList<qint64> ids;
        for (const ChatMember &member : world.chatMembers(found->name))
            ids.append(member.id);
        return prefix + idList(ids);
    }
    if (is(property, MoreWords::Myrole))
        return prefix + ProtocolExtras::chatRoleWord(world.myRole(*found));
    return errorReply(Error::GetChatInvalidProperty);
}

// The client has no errors of its own for member objects: anything it cannot find is an
// invalid GET.
QString getChatMember(const World &world, const Protocol::Split &what)
{
    const Protocol::Split target = splitKeyword(what.rest);
    qint64 id = 0;
    // The lookup runs only when the id parses, so a bad id and an unknown id both end as nullopt.
    const std::optional<ChatMember> found =
        Protocol::parseId(target.head, id) ? world.chatMember(id) : std::nullopt;
    if (!found)
        return errorReply(Error::InvalidGetWhat);
    const QStringView property = stripBlanks(target.rest);
    const QString prefix = u"CHATMEMBER %1 %2 "_s.arg(id).arg(property.toString().toUpper());
    if (is(property, Word::Chatname))
        return prefix + found->chatName;
    if (is(property, MoreWords::Identity))
        return prefix + found->handle;
    if (is(property, MoreWords::Role))
        return prefix + ProtocolExtras::chatRoleWord(found->role);
    if (is(property, MoreWords::IsActive))
        return prefix + boolWord(found->active);
    return errorReply(Error::InvalidGetWhat);
}

// --- SEARCH ---

} // namespace

// Answers SEARCH <kind> [target] in two passes. The first switch checks the target for each kind
// and returns a kind-specific error. The second switch gathers matching handles, call ids, chat
// names or message ids in the world's order. The reply is the kind's reply word, a space, then the
// matches joined by ", ", so no matches leaves only the word and a trailing space.
QString answerSearch(const World &world, QStringView text)
{
    const Protocol::Split kindWord = splitKeyword(text);
    // This kind is handled before the protocol's kind lookup and answered on its own. It takes no
    // target and replies with USERS followed by the handle of each pending authorization request.
    if (is(kindWord.head, MoreWords::UsersWaitingMyAuthorization)) {
        if (!stripBlanks(kindWord.rest).isEmpty())
            return errorReply(Error::SearchTargetNotAllowed);
        QStringList handles;
        for (const AuthorizationRequest &request : world.authorizationRequests())
            handles.append(request.handle);
        return u"USERS "_s + handles.join(u", "_s);
    }
    const Protocol::SearchKind kind = Protocol::searchKindFromWord(kindWord.head);
    const QString target = stripBlanks(kindWord.rest).toString();
    // The reply word is built here even when the kind is Unknown, but that case returns an error
    // in the first switch.
    const QString reply = Protocol::searchReplyWord(kind) + u' ';
    using Kind = Protocol::SearchKind;

    // Users needs a target, Calls and ChatMessages accept an optional valid handle, and every
    // other kind refuses any target.
    switch (kind) {
    case Kind::Unknown:
        return errorReply(Error::SearchUnknownWhat);
    case Kind::MissedCalls:
        if (!target.isEmpty())
            return errorReply(Error::SearchMissedCallsTarget);
        break;
    case Kind::Chats:
    case Kind::ActiveChats:
    case Kind::MissedChats:
    case Kind::RecentChats:
    case Kind::BookmarkedChats:
        if (!target.isEmpty())
            return errorReply(Error::SearchChatsTarget);
        break;
    case Kind::Friends:
    case Kind::ActiveCalls:
    case Kind::MissedChatMessages:
        if (!target.isEmpty())
            return errorReply(Error::SearchTargetNotAllowed);
        break;
    case Kind::Users:
        if (target.isEmpty())
            return errorReply(Error::SearchEmptyTarget);
        break;
    case Kind::Calls:
        if (!target.isEmpty() && !World::isValidHandle(target))
            return errorReply(Error::SearchCallsInvalidTarget);
        break;
    case Kind::ChatMessages:
        if (!target.isEmpty() && !World::isValidHandle(target))
            return errorReply(Error::InvalidUserHandle);
        break;
    }

    QStringList words;
    switch (kind) {
    case Kind::Friends:
    case Kind::Users:
        // Friends lists every contact. Users keeps contacts whose handle or full name contains the
        // target, ignoring case, so "ali" matches both alice and "Alice Archer".
        for (const Contact &contact : world.contacts()) {
            if (kind == Kind::Friends || contact.handle.contains(target, Qt::CaseInsensitive) ||
                contact.fullName.contains(target, Qt::CaseInsensitive))
                words.append(contact.handle);
        }
        break;
    case Kind::Calls:
    case Kind::ActiveCalls:
    case Kind::MissedCalls:
        for (const Call &call : world.calls()) {
            // Calls keeps every call, or only those with the target as partner. ActiveCalls keeps
            // calls that have not ended. MissedCalls keeps missed calls not yet seen.
            const bool wanted = kind == Kind::Calls ? target.isEmpty() || call.partner == target
                                : kind == Kind::ActiveCalls
                                    ? !Protocol::isCallEnded(call.status)
                                    : call.status == Protocol::CallMissed && !call.seen;
            if (wanted)
                words.append(QString::number(call.id));
        }
        break;
    case Kind::Chats:
    case Kind::ActiveChats:
    case Kind::MissedChats:
    case Kind::RecentChats:
    case Kind::BookmarkedChats:
        for (const Chat &chat : world.chats()) {
            // Plain Chats keeps every chat. The other kinds filter by open state, not having left,
            // bookmark, or having received messages.
            bool wanted = true;
            if (kind == Kind::ActiveChats)
                wanted = world.isChatOpen(chat.name);
            else if (kind == Kind::RecentChats)
                wanted = !chat.left;
            else if (kind == Kind::BookmarkedChats)
                wanted = chat.bookmarked;
            else if (kind == Kind::MissedChats) {
                // A chat is missed when any of its messages still has the received status.
                wanted = false;
                for (const Message &message : world.messages(chat.name))
                    wanted = wanted || message.status == Protocol::MessageReceived;
            }
            if (wanted)
                words.append(chat.name);
        }
        break;
    case Kind::ChatMessages:
    case Kind::MissedChatMessages:
        for (const Message &message : world.messages()) {
            // MissedChatMessages keeps only messages with the received status. For ChatMessages
            // that status test is overwritten: an empty target keeps every message. Otherwise a
            // message is kept when the target sent it, or when it sits in a dialog that includes
            // the target, so the account's own lines to alice count in their dialog but not in a
            // group chat.
            bool wanted = message.status == Protocol::MessageReceived;
            if (kind == Kind::ChatMessages) {
                const std::optional<Chat> chat = world.chat(message.chatName);
                const bool withTarget =
                    message.sender == target || (chat && chat->dialog && chat->members.contains(target));
                wanted = target.isEmpty() || withTarget;
            }
            if (wanted)
                words.append(QString::number(message.id));
        }
        break;
    case Kind::Unknown:
        break;
    }
    return reply + words.join(u", "_s);
}

// Answers GET by its first word. A single-word query needs alone(what), so trailing text makes it
// invalid. PROFILE answers only the full name and the mood text. The object kinds need something
// after the word and hand the whole split to their own reader. Anything unmatched is an invalid
// GET.
QString answerGet(const World &world, QStringView text)
{
    const Protocol::Split what = splitKeyword(text);
    if (is(what.head, Word::Currentuserhandle) && alone(what))
        return u"CURRENTUSERHANDLE "_s + world.account().handle;
    if (is(what.head, Word::SilentMode) && alone(what))
        return u"SILENT_MODE "_s + onOff(world.silentMode());
    if (is(what.head, Word::Userstatus) && alone(what))
        return u"USERSTATUS "_s + ProtocolExtras::userStatusWord(world.userStatus());
    // The connection word comes only from whether the world is online.
    if (is(what.head, Word::Connstatus) && alone(what))
        return u"CONNSTATUS "_s +
               (world.isOnline() ? Word::ConnOnline : ProtocolExtras::ConnOffline).toString();
    if (is(what.head, Word::Skypeversion) && alone(what))
        return u"SKYPEVERSION "_s + QStringLiteral(SKYPESIM_VERSION);
    if (is(what.head, Word::Mute) && alone(what))
        return u"MUTE "_s + onOff(world.isMuted());
    if (is(what.head, Word::Profile) && what.hasRest) {
        // Any profile property other than these two is an invalid GET.
        if (is(what.rest, Word::Fullname))
            return u"PROFILE FULLNAME "_s + world.account().fullName;
        if (is(what.rest, MoreWords::MoodText))
            return u"PROFILE MOOD_TEXT "_s + world.moodText();
        return errorReply(Error::InvalidGetWhat);
    }
    if (is(what.head, Word::User) && what.hasRest)
        return getUser(world, what);
    if (is(what.head, Word::Call) && what.hasRest)
        return getCall(world, what);
    if (is(what.head, Word::Chatmessage) && what.hasRest)
        return getMessage(world, what);
    if (is(what.head, Word::Chat) && what.hasRest)
        return getChat(world, what);
    if (is(what.head, MoreWords::Chatmember) && what.hasRest)
        return getChatMember(world, what);
    return errorReply(Error::InvalidGetWhat);
}

} // namespace CommandText
