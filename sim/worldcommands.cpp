// The client's text commands for an attached program. Keywords and ids are read as the client
// reads them: in any case, with blanks before, between and after them ignored. Values (message
// bodies, topics) are the exact rest of the text after the one blank that ends the word before.

#include "commandtext.h"
#include "protocolextras.h"

using namespace Qt::StringLiterals;

namespace {

using namespace CommandText;
using Protocol::errorReply;
namespace Error = Protocol::Error;
namespace Word = Protocol::Word;
namespace MoreWords = ProtocolExtras::Word;

} // namespace

// Each branch returns its reply line or an error reply. Keywords are compared in any case, so
// "ping" and "PING" both answer. Text that matches no branch, or a known verb missing its required
// rest, ends at UnknownCommand.
QString World::execute(const QString &command)
{
    const Protocol::Split verb = splitKeyword(command);

    // PING must stand alone: "PING x" matches nothing else and gets UnknownCommand.
    if (is(verb.head, Word::Ping) && alone(verb))
        return u"PONG"_s;

    if (is(verb.head, Word::Get) && verb.hasRest)
        return answerGet(*this, verb.rest);

    if (is(verb.head, Word::Search) && verb.hasRest)
        return answerSearch(*this, verb.rest);

    if (is(verb.head, Word::Alter) && verb.hasRest) {
        const Protocol::Split what = splitKeyword(verb.rest);
        if (is(what.head, Word::Chat)) {
            const Protocol::Split target = splitKeyword(what.rest);
            if (target.head.isEmpty())
                return errorReply(Error::ChatNoName);
            const QString name = target.head.toString();
            // The chat is checked before the action word, so "ALTER CHAT missing" reports
            // ChatNotFound rather than ChatNoAction.
            if (!chat(name))
                return errorReply(Error::ChatNotFound);
            const Protocol::Split action = splitKeyword(target.rest);
            Outcome outcome;
            if (action.head.isEmpty())
                return errorReply(Error::ChatNoAction);
            // The topic is the exact rest, so SETTOPIC with nothing after it sets an empty topic.
            if (is(action.head, Word::Settopic))
                outcome = setTopic(name, action.rest.toString());
            else if (is(action.head, Word::Addmembers))
                outcome = addMembers(name, handleList(action.rest));
            else if (is(action.head, Word::Leave))
                outcome = alone(action) ? leaveChat(name) : Outcome::failure(Error::ChatLeaveArguments, {});
            else if (is(action.head, MoreWords::Bookmark) || is(action.head, MoreWords::Unbookmark)) {
                // Bookmarking replies with the property line rather than the action word, for
                // example "ALTER CHAT x BOOKMARKED" followed by the boolean word.
                const bool on = is(action.head, MoreWords::Bookmark);
                outcome = setBookmarked(name, on);
                if (outcome.ok())
                    return u"ALTER CHAT %1 %2 "_s.arg(name, Word::Bookmarked.toString()) + boolWord(on);
            } else
                return errorReply(Error::ChatUnknownAction);
            // The reply echoes the action word in capitals, whatever its case was. For example,
            // "alter chat x settopic hi" gives "ALTER CHAT SETTOPIC".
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
        // The action is matched as the whole remaining text, so "HOLD now" fails every single-word
        // test and ends at UnknownCommand. The one two-word form accepted is END HANGUP.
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
            // Any other action must be JOIN_CONFERENCE followed by the other call's id.
            if (!is(actionWord.head, Word::JoinConference) || !actionWord.hasRest)
                return errorReply(Error::UnknownCommand);
            qint64 other = 0;
            if (!Protocol::parseId(stripBlanks(actionWord.rest), other))
                return errorReply(Error::CannotCreateConference);
            outcome = joinCall(id, other);
        }
        // Success echoes the command exactly as received, blanks and case included.
        return outcome.ok() ? command : outcome.errorReply();
    }

    if (is(verb.head, Word::Set) && verb.hasRest) {
        const Protocol::Split what = splitKeyword(verb.rest);
        if (is(what.head, Word::SilentMode) && what.hasRest) {
            if (!is(what.rest, Word::On) && !is(what.rest, Word::Off))
                return errorReply(Error::UnknownCommand);
            setSilentMode(is(what.rest, Word::On));
            // The reply reports m_silentMode as held after the call, not the word that was sent.
            return u"SILENT_MODE "_s + onOff(m_silentMode);
        }
        if (is(what.head, Word::Userstatus)) {
            // Rejecting the word is left to setUserStatus's outcome. The reply reads back
            // m_userStatus.
            const int status = ProtocolExtras::userStatusFromWord(stripBlanks(what.rest));
            const Outcome outcome = setUserStatus(status);
            return outcome.ok() ? u"USERSTATUS "_s + ProtocolExtras::userStatusWord(m_userStatus)
                                : outcome.errorReply();
        }
        if (is(what.head, Word::Mute) && what.hasRest) {
            if (!is(what.rest, Word::On) && !is(what.rest, Word::Off))
                return errorReply(Error::UnknownCommand);
            // The reply uses the state setMuted returns, not the requested value.
            return u"MUTE "_s + onOff(setMuted(is(what.rest, Word::On)));
        }
        // MOOD_TEXT is the only profile property. Its value is the exact rest and may be empty.
        if (is(what.head, Word::Profile) && what.hasRest) {
            const Protocol::Split property = splitKeyword(what.rest);
            if (!is(property.head, MoreWords::MoodText))
                return errorReply(Error::InvalidSetWhat);
            setMoodText(property.rest.toString());
            return u"PROFILE MOOD_TEXT "_s + m_moodText;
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
            // Bare, as the client's own examples send it, or with TRUE or FALSE, as client
            // libraries set a property.
            if (is(property.head, Word::Seen)) {
                // A bare SEEN sets true. Only FALSE clears it, and any other word is rejected. For
                // example, "SEEN maybe" gives SetCallInvalidProperty.
                bool seen = true;
                if (!value.isEmpty()) {
                    if (is(value, Word::BoolFalse))
                        seen = false;
                    else if (!is(value, Word::BoolTrue))
                        return errorReply(Error::SetCallInvalidProperty);
                }
                // The call was already found above, so this cannot fail for an unknown call.
                markCallSeen(id, seen);
                return u"CALL %1 SEEN "_s.arg(id) + boolWord(seen);
            }
            // Every property other than SEEN needs a value.
            if (value.isEmpty())
                return errorReply(Error::SetCallInvalidProperty);
            if (is(property.head, Word::Status)) {
                Outcome outcome;
                // INPROGRESS answers a ringing incoming call and resumes any other call.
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
                // The reply reads the call's status after the change, so it shows what the call
                // actually reached.
                return Protocol::callStatusLine(id, call(id)->status);
            }
            if (is(property.head, Word::JoinConference)) {
                qint64 other = 0;
                if (!Protocol::parseId(value, other))
                    return errorReply(Error::CannotCreateConference);
                const Outcome outcome = joinCall(id, other);
                // The outcome's value is given back as the conference id.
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
            const Protocol::Split property = splitKeyword(target.rest);
            // BODY needs a rest but may be blank-padded: the exact rest becomes the body, and the
            // reply reads the stored body back.
            if (is(property.head, Word::Body) && property.hasRest) {
                const Outcome outcome = editMessage(m_setup.account.handle, id, property.rest.toString());
                return outcome.ok() ? u"CHATMESSAGE %1 BODY "_s.arg(id) + message(id)->body
                                    : outcome.errorReply();
            }
            // Apart from BODY, the only property is SEEN, which takes no value after it.
            if (!is(target.rest, Word::Seen))
                return errorReply(Error::SetMessageInvalidWhat);
            const Outcome outcome = markMessageSeen(id);
            if (!outcome.ok())
                return outcome.errorReply();
            // The status is read after marking, so it names the read status.
            return u"CHATMESSAGE %1 STATUS %2"_s.arg(id).arg(
                Protocol::messageStatusWord(message(id)->status));
        }
        return errorReply(Error::InvalidSetWhat);
    }

    if (is(verb.head, Word::Call)) {
        // A bare CALL passes an empty list, and placeCall's outcome decides the reply.
        const Outcome outcome = placeCall(verb.hasRest ? handleList(verb.rest) : QStringList());
        if (!outcome.ok())
            return outcome.errorReply();
        return Protocol::callStatusLine(outcome.value, call(outcome.value)->status);
    }

    if (is(verb.head, Word::Chatmessage) && verb.hasRest) {
        const Protocol::Split target = splitKeyword(verb.rest);
        // The first word is the chat name and the exact rest is the body. The reply always names
        // the sending status, not the message's stored status.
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
        // The chat is looked up by the name createChat filled in, which is the existing one when a
        // dialog was reused.
        return u"CHAT %1 STATUS %2"_s.arg(name, chatStatusWord(*chat(name)));
    }

    if (is(verb.head, MoreWords::Clear) && verb.hasRest) {
        const Protocol::Split what = splitKeyword(verb.rest);
        // CHATHISTORY must be the whole rest. "CLEAR CHATHISTORY x" falls through to the
        // CALLHISTORY test and fails there.
        if (is(verb.rest, MoreWords::Chathistory)) {
            clearChatHistory();
            return u"CLEAR CHATHISTORY"_s;
        }
        if (!is(what.head, MoreWords::Callhistory) || !what.hasRest)
            return errorReply(Error::UnknownCommand);
        const Protocol::Split kindWord = splitKeyword(what.rest);
        const ProtocolExtras::CallHistory kind = ProtocolExtras::callHistoryFromWord(kindWord.head);
        // A handle is optional; when one is given it must be valid.
        const QString handle = stripBlanks(kindWord.rest).toString();
        if (kind == ProtocolExtras::CallHistory::Unknown)
            return errorReply(Error::UnknownCommand);
        if (!handle.isEmpty() && !isValidHandle(handle))
            return errorReply(Error::InvalidUserHandle);
        clearCallHistory(int(kind), handle);
        const QString reply = u"CLEAR CALLHISTORY "_s + ProtocolExtras::callHistoryWord(kind);
        // The handle appears in the reply only when one was given.
        return handle.isEmpty() ? reply : reply + u' ' + handle;
    }

    if (is(verb.head, Word::Open) && verb.hasRest) {
        const Protocol::Split what = splitKeyword(verb.rest);
        if (!is(what.head, Word::Chat))
            return errorReply(Error::InvalidOpenWhat);
        // The name is the rest with surrounding blanks removed, and openChat decides whether it
        // exists.
        const QString name = stripBlanks(what.rest).toString();
        const Outcome outcome = openChat(name);
        return outcome.ok() ? u"OPEN CHAT "_s + name : outcome.errorReply();
    }

    return errorReply(Error::UnknownCommand);
}
