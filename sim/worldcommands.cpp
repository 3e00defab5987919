// The client's text commands for an attached program. Keywords and ids are read as the client
// reads them: in any case, with blanks before, between and after them ignored. Values (message
// bodies, topics) are the exact rest of the text after the one blank that ends the word before.

#include "world.h"

#include "protocol.h"

using namespace Qt::StringLiterals;

namespace {

using Protocol::errorReply;
using Protocol::splitKeyword;
using Protocol::stripBlanks;
namespace Error = Protocol::Error;
namespace Word = Protocol::Word;

QString error(int code, const QString &text)
{
    return u"ERROR %1 %2"_s.arg(code).arg(text);
}

bool is(QStringView word, QStringView keyword)
{
    return stripBlanks(word).compare(keyword, Qt::CaseInsensitive) == 0;
}

// Nothing but blanks after the word.
bool alone(const Protocol::Split &split)
{
    return !split.hasRest || stripBlanks(split.rest).isEmpty();
}

QString onOff(bool on)
{
    return on ? u"ON"_s : u"OFF"_s;
}

QString boolWord(bool on)
{
    return (on ? Word::BoolTrue : Word::BoolFalse).toString();
}

QString idList(const QList<qint64> &ids)
{
    QStringList words;
    words.reserve(ids.size());
    for (qint64 id : ids)
        words.append(QString::number(id));
    return words.join(u", "_s);
}

// "a, b" or "a,b" or "a ,  b " -> {a, b}; an empty item stays in as an empty string, to be refused.
QStringList handleList(QStringView text)
{
    QStringList handles;
    if (stripBlanks(text).isEmpty())
        return handles;
    for (QStringView part : text.split(u','))
        handles.append(stripBlanks(part).toString());
    return handles;
}

QString fullNameOf(const World &world, const QString &handle)
{
    if (handle == world.account().handle)
        return world.account().fullName;
    const std::optional<Contact> contact = world.contact(handle);
    return contact ? contact->fullName : QString();
}

// --- GET ---

QString getUser(const World &world, const Protocol::Split &what)
{
    const Protocol::Split target = splitKeyword(what.rest);
    const QString handle = target.head.toString();
    if (!World::isValidHandle(handle))
        return errorReply(Error::GetUserInvalidHandle);
    const QStringView property = stripBlanks(target.rest);
    const std::optional<Contact> contact = world.contact(handle);
    const bool me = handle == world.account().handle;
    const QString prefix = u"USER %1 %2 "_s.arg(handle, property.toString().toUpper());

    if (is(property, Word::Handle))
        return prefix + handle;
    if (is(property, Word::Fullname))
        return prefix + fullNameOf(world, handle);
    if (is(property, Word::Onlinestatus)) {
        int status = Protocol::OnlineUnknown;
        if (me)
            status = Protocol::OnlineOnline;
        else if (contact)
            status = contact->behaviour.kind == Behaviour::Offline ? Protocol::OnlineOffline
                                                                   : Protocol::OnlineOnline;
        return prefix + Protocol::onlineStatusWord(status);
    }
    if (is(property, Word::Buddystatus))
        return prefix + QString::number(contact ? Protocol::BuddyAdded : Protocol::BuddyNever);
    if (is(property, Word::Isauthorized))
        return prefix + boolWord(bool(contact));
    if (is(property, Word::Isblocked) || is(property, Word::IsVideoCapable))
        return prefix + boolWord(false);
    if (is(property, Word::Hascallequipment))
        return prefix + boolWord(true);
    if (const std::optional<QString> unset = Protocol::unsetUserProperty(property))
        return prefix + *unset;
    return errorReply(Error::GetUserInvalidProperty);
}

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
    if (is(property, Word::Duration))
        return prefix + QString::number(world.callDuration(*found));
    if (is(property, Word::Timestamp))
        return prefix + QString::number(found->placedAt.isValid() ? found->placedAt.toSecsSinceEpoch() : 0);
    if (is(property, Word::Failurereason))
        return prefix + QString::number(found->failureReason);
    if (is(property, Word::Seen))
        return prefix + boolWord(found->seen);
    if (is(property, Word::ConfParticipantsCount))
        return prefix + QString::number(world.conferenceParticipants(*found));
    if (is(property, Word::VideoStatus))
        return prefix + Word::VideoNone.toString();
    // Calls between accounts: no subject set, no phone number, no number called in on.
    if (is(property, Word::Subject) || is(property, Word::TargetIdentity) || is(property, Word::PstnNumber) ||
        is(property, Word::PstnStatus))
        return prefix;
    return errorReply(Error::GetCallInvalidProperty);
}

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
    if (is(property, Word::Type))
        return prefix + Word::MessageSaid.toString();
    // Everyone may edit their own messages; nothing is ever edited here.
    if (is(property, Word::IsEditable))
        return prefix + boolWord(found->sender == world.account().handle);
    if (is(property, Word::EditedBy))
        return prefix;
    if (is(property, Word::EditedTimestamp))
        return prefix + u"0"_s;
    return errorReply(Error::GetMessageInvalidProperty);
}

QString chatStatusWord(const Chat &chat)
{
    return Protocol::chatStatusWord(World::chatStatus(chat));
}

// The name the client shows for a chat: its topic, or the other members' names.
QString friendlyName(const World &world, const Chat &chat)
{
    if (!chat.topic.isEmpty())
        return chat.topic;
    QStringList names;
    for (const QString &member : chat.members) {
        if (member == world.account().handle)
            continue;
        const QString name = fullNameOf(world, member);
        names.append(name.isEmpty() ? member : name);
    }
    return names.join(u", "_s);
}

QString getChat(const World &world, const Protocol::Split &what)
{
    const Protocol::Split target = splitKeyword(what.rest);
    const QStringView property = stripBlanks(target.rest);
    const std::optional<Chat> found = world.chat(target.head.toString());
    if (!found) {
        const bool messages = is(property, Word::Chatmessages) || is(property, Word::Recentchatmessages);
        return errorReply(messages ? Error::ChatNotFound : Error::InvalidChatName);
    }
    const QString prefix = u"CHAT %1 %2 "_s.arg(found->name, property.toString().toUpper());
    const QList<Message> messages = world.messages(found->name);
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
    if (is(property, Word::ActivityTimestamp)) {
        const QDateTime last = messages.isEmpty() ? found->created : messages.constLast().wallTime;
        return prefix + QString::number(last.isValid() ? last.toSecsSinceEpoch() : 0);
    }
    if (is(property, Word::Bookmarked))
        return prefix + boolWord(false);
    return errorReply(Error::GetChatInvalidProperty);
}

// --- SEARCH ---

QString search(const World &world, QStringView text)
{
    const Protocol::Split kindWord = splitKeyword(text);
    const Protocol::SearchKind kind = Protocol::searchKindFromWord(kindWord.head);
    const QString target = stripBlanks(kindWord.rest).toString();
    const QString reply = Protocol::searchReplyWord(kind) + u' ';
    using Kind = Protocol::SearchKind;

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
            const bool wanted = kind == Kind::Calls ? target.isEmpty() || call.partner == target
                                : kind == Kind::ActiveCalls
                                    ? !World::isCallEnded(call.status)
                                    : call.status == Protocol::CallMissed && !call.seen;
            if (wanted)
                words.append(QString::number(call.id));
        }
        break;
    case Kind::Chats:
    case Kind::ActiveChats:
    case Kind::MissedChats:
    case Kind::RecentChats:
        for (const Chat &chat : world.chats()) {
            bool wanted = true;
            if (kind == Kind::ActiveChats)
                wanted = world.isChatOpen(chat.name);
            else if (kind == Kind::RecentChats)
                wanted = !chat.left;
            else if (kind == Kind::MissedChats) {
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
    case Kind::BookmarkedChats: // nothing is ever bookmarked here
    case Kind::Unknown:
        break;
    }
    return reply + words.join(u", "_s);
}

} // namespace

QString World::execute(const QString &command)
{
    const Protocol::Split verb = splitKeyword(command);

    if (is(verb.head, Word::Ping) && alone(verb))
        return u"PONG"_s;

    if (is(verb.head, Word::Get) && verb.hasRest) {
        const Protocol::Split what = splitKeyword(verb.rest);
        if (is(what.head, Word::Currentuserhandle) && alone(what))
            return u"CURRENTUSERHANDLE "_s + m_setup.account.handle;
        if (is(what.head, Word::SilentMode) && alone(what))
            return u"SILENT_MODE "_s + onOff(m_silentMode);
        // The simulated account is always signed in and online.
        if (is(what.head, Word::Userstatus) && alone(what))
            return u"USERSTATUS "_s + Protocol::onlineStatusWord(Protocol::OnlineOnline);
        if (is(what.head, Word::Connstatus) && alone(what))
            return u"CONNSTATUS "_s + Word::ConnOnline.toString();
        if (is(what.head, Word::Skypeversion) && alone(what))
            return u"SKYPEVERSION "_s + QStringLiteral(SKYPESIM_VERSION);
        if (is(what.head, Word::Mute) && alone(what))
            return u"MUTE "_s + Word::MuteOff.toString();
        if (is(what.head, Word::Profile) && what.hasRest) {
            if (is(what.rest, Word::Fullname))
                return u"PROFILE FULLNAME "_s + m_setup.account.fullName;
            return errorReply(Error::InvalidGetWhat);
        }
        if (is(what.head, Word::User) && what.hasRest)
            return getUser(*this, what);
        if (is(what.head, Word::Call) && what.hasRest)
            return getCall(*this, what);
        if (is(what.head, Word::Chatmessage) && what.hasRest)
            return getMessage(*this, what);
        if (is(what.head, Word::Chat) && what.hasRest)
            return getChat(*this, what);
        return errorReply(Error::InvalidGetWhat);
    }

    if (is(verb.head, Word::Search) && verb.hasRest)
        return search(*this, verb.rest);

    if (is(verb.head, Word::Alter) && verb.hasRest) {
        const Protocol::Split what = splitKeyword(verb.rest);
        if (is(what.head, Word::Chat)) {
            const Protocol::Split target = splitKeyword(what.rest);
            if (target.head.isEmpty())
                return errorReply(Error::ChatNoName);
            const QString name = target.head.toString();
            if (!chat(name))
                return errorReply(Error::ChatNotFound);
            const Protocol::Split action = splitKeyword(target.rest);
            Outcome outcome;
            if (action.head.isEmpty())
                return errorReply(Error::ChatNoAction);
            if (is(action.head, Word::Settopic))
                outcome = setTopic(name, action.rest.toString());
            else if (is(action.head, Word::Addmembers))
                outcome = addMembers(name, handleList(action.rest));
            else if (is(action.head, Word::Leave))
                outcome = alone(action) ? leaveChat(name) : Outcome::failure(Error::ChatLeaveArguments, {});
            else
                return errorReply(Error::ChatUnknownAction);
            return outcome.ok() ? u"ALTER CHAT "_s + action.head.toString().toUpper()
                                : errorReply(outcome.code);
        }
        if (!is(what.head, Word::Call) || !what.hasRest)
            return errorReply(Error::UnknownCommand);
        const Protocol::Split target = splitKeyword(what.rest);
        qint64 id = 0;
        if (!Protocol::parseId(target.head, id))
            return errorReply(Error::InvalidCallId);
        if (!call(id))
            return errorReply(Error::UnknownCall);
        const QStringView action = stripBlanks(target.rest);
        Outcome outcome;
        if (action.isEmpty())
            return errorReply(Error::UnknownCommand);
        const Protocol::Split actionWord = splitKeyword(action);
        if (is(action, Word::Hold)) {
            outcome = holdCall(id);
        } else if (is(action, Word::Resume)) {
            outcome = resumeCall(id);
        } else if (is(action, Word::Answer)) {
            outcome = answerCall(id);
        } else if (is(action, Word::Hangup) ||
                   (is(actionWord.head, Word::End) && is(actionWord.rest, Word::Hangup))) {
            outcome = hangUpCall(id);
        } else {
            if (!is(actionWord.head, Word::JoinConference) || !actionWord.hasRest)
                return errorReply(Error::UnknownCommand);
            qint64 other = 0;
            if (!Protocol::parseId(stripBlanks(actionWord.rest), other))
                return errorReply(Error::CannotCreateConference);
            outcome = joinCall(id, other);
        }
        return outcome.ok() ? command : outcome.errorReply();
    }

    if (is(verb.head, Word::Set) && verb.hasRest) {
        const Protocol::Split what = splitKeyword(verb.rest);
        if (is(what.head, Word::SilentMode) && what.hasRest) {
            if (!is(what.rest, Word::On) && !is(what.rest, Word::Off))
                return error(Error::UnknownCommand, u"Invalid SILENT_MODE value"_s);
            setSilentMode(is(what.rest, Word::On));
            return u"SILENT_MODE "_s + onOff(m_silentMode);
        }
        if (is(what.head, Word::Call) && what.hasRest) {
            const Protocol::Split target = splitKeyword(what.rest);
            qint64 id = 0;
            if (!Protocol::parseId(target.head, id))
                return errorReply(Error::SetCallInvalidId);
            if (!call(id))
                return errorReply(Error::SetCallUnknownCall);
            const Protocol::Split property = splitKeyword(target.rest);
            const QStringView value = stripBlanks(property.rest);
            if (is(property.head, Word::Seen) && value.isEmpty()) {
                markCallSeen(id);
                return u"CALL %1 SEEN "_s.arg(id) + boolWord(true);
            }
            if (value.isEmpty())
                return errorReply(Error::SetCallInvalidProperty);
            if (is(property.head, Word::Status)) {
                Outcome outcome;
                if (is(value, Word::Onhold))
                    outcome = holdCall(id);
                else if (is(value, Word::Inprogress))
                    outcome =
                        call(id)->direction == Call::Incoming && call(id)->status == Protocol::CallRinging
                            ? answerCall(id)
                            : resumeCall(id);
                else if (is(value, Word::Finished))
                    outcome = hangUpCall(id);
                else
                    return errorReply(Error::SetCallInvalidProperty);
                if (!outcome.ok())
                    return outcome.errorReply();
                return u"CALL %1 STATUS %2"_s.arg(id).arg(Protocol::callStatusWord(call(id)->status));
            }
            if (is(property.head, Word::JoinConference)) {
                qint64 other = 0;
                if (!Protocol::parseId(value, other))
                    return errorReply(Error::CannotCreateConference);
                const Outcome outcome = joinCall(id, other);
                return outcome.ok() ? u"CALL %1 CONF_ID %2"_s.arg(id).arg(outcome.value)
                                    : outcome.errorReply();
            }
            return errorReply(Error::SetCallInvalidProperty);
        }
        if (is(what.head, Word::Chatmessage) && what.hasRest) {
            const Protocol::Split target = splitKeyword(what.rest);
            qint64 id = 0;
            if (!Protocol::parseId(target.head, id))
                return errorReply(Error::SetMessageInvalidId);
            if (!message(id))
                return errorReply(Error::SetMessageUnknownId);
            if (!is(target.rest, Word::Seen))
                return errorReply(Error::SetMessageInvalidWhat);
            const Outcome outcome = markMessageSeen(id);
            if (!outcome.ok())
                return outcome.errorReply();
            return u"CHATMESSAGE %1 STATUS %2"_s.arg(id).arg(
                Protocol::messageStatusWord(message(id)->status));
        }
        return errorReply(Error::InvalidSetWhat);
    }

    if (is(verb.head, Word::Call)) {
        const Outcome outcome = placeCall(verb.hasRest ? handleList(verb.rest) : QStringList());
        if (!outcome.ok())
            return outcome.errorReply();
        return u"CALL %1 STATUS %2"_s.arg(outcome.value)
            .arg(Protocol::callStatusWord(call(outcome.value)->status));
    }

    if (is(verb.head, Word::Chatmessage) && verb.hasRest) {
        const Protocol::Split target = splitKeyword(verb.rest);
        const Outcome outcome = say(m_setup.account.handle, target.head.toString(), target.rest.toString());
        if (!outcome.ok())
            return outcome.errorReply();
        return u"CHATMESSAGE %1 STATUS %2"_s.arg(outcome.value)
            .arg(Protocol::messageStatusWord(Protocol::MessageSending));
    }

    if (is(verb.head, Word::Chat) && verb.hasRest) {
        const Protocol::Split what = splitKeyword(verb.rest);
        if (!is(what.head, Word::Create))
            return errorReply(Error::UnknownCommand);
        QString name;
        const Outcome outcome = createChat(handleList(what.rest), &name);
        if (!outcome.ok())
            return outcome.errorReply();
        return u"CHAT %1 STATUS %2"_s.arg(name, chatStatusWord(*chat(name)));
    }

    if (is(verb.head, Word::Open) && verb.hasRest) {
        const Protocol::Split what = splitKeyword(verb.rest);
        if (!is(what.head, Word::Chat))
            return errorReply(Error::InvalidOpenWhat);
        const QString name = stripBlanks(what.rest).toString();
        const Outcome outcome = openChat(name);
        return outcome.ok() ? u"OPEN CHAT "_s + name : outcome.errorReply();
    }

    return errorReply(Error::UnknownCommand);
}
