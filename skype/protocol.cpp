#include "protocol.h"

#include <array>

namespace Protocol {
namespace {

using namespace Qt::StringLiterals;

constexpr std::array<const char16_t *, 23> CallWords = {
    u"UNPLACED",
    u"ROUTING",
    u"EARLYMEDIA",
    u"FAILED",
    u"RINGING",
    u"INPROGRESS",
    u"ONHOLD",
    u"FINISHED",
    u"MISSED",
    u"REFUSED",
    u"BUSY",
    u"CANCELLED",
    u"LOCALHOLD",
    u"REMOTEHOLD",
    u"VM_BUFFERING_GREETING",
    u"VM_PLAYING_GREETING",
    u"VM_RECORDING",
    u"VM_UPLOADING",
    u"VM_SENT",
    u"VM_CANCELLED",
    u"VM_FAILED",
    u"TRANSFERRING",
    u"TRANSFERRED",
};

constexpr std::array<const char16_t *, 23> CallTexts = {
    u"Never placed",
    u"Routing",
    u"Playing Early Media",
    u"Sorry, call failed!",
    u"Calling",
    u"Call in Progress",
    u"On Hold",
    u"Finished",
    u"Missed",
    u"Refused",
    u"Busy",
    u"Cancelled",
    u"On Local Hold",
    u"On Remote Hold",
    u"Buffering Greeting",
    u"Playing Greeting",
    u"Recording",
    u"Uploading Voicemail",
    u"Voicemail Has Been Sent",
    u"Voicemail Has Been Cancelled",
    u"Voicemail Failed",
    u"Unknown",
    u"Unknown",
};

constexpr std::array<const char16_t *, 4> MessageWords = {u"SENDING", u"SENT", u"RECEIVED", u"READ"};

template <std::size_t N> int lookup(const std::array<const char16_t *, N> &words, QStringView word)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (word == QStringView(words[i]))
            return int(i);
    }
    return -1;
}

template <std::size_t N> QString wordAt(const std::array<const char16_t *, N> &words, int index)
{
    if (index < 0 || std::size_t(index) >= N)
        return {};
    return QString::fromUtf16(words[std::size_t(index)]);
}

} // namespace

int callStatusFromWord(QStringView word)
{
    return lookup(CallWords, word);
}
QString callStatusWord(int status)
{
    return wordAt(CallWords, status);
}
int messageStatusFromWord(QStringView word)
{
    return lookup(MessageWords, word);
}
QString messageStatusWord(int status)
{
    return wordAt(MessageWords, status);
}

QString callStatusText(int status)
{
    const QString text = wordAt(CallTexts, status);
    return text.isEmpty() ? u"Unknown"_s : text;
}

bool isCallRinging(int status)
{
    return status == CallUnplaced || status == CallRouting || status == CallEarlyMedia ||
           status == CallRinging;
}

bool isCallOnHold(int status)
{
    return status == CallOnHold || status == CallLocalHold || status == CallRemoteHold;
}

bool isCallAnswered(int status)
{
    return status == CallInProgress || isCallOnHold(status);
}

bool isCallFailed(int status)
{
    switch (status) {
    case CallFailed:
    case CallMissed:
    case CallRefused:
    case CallBusy:
    case CallCancelled:
        return true;
    default:
        return false;
    }
}

bool isCallInVoicemail(int status)
{
    return status >= CallVmBufferingGreeting && status <= CallVmUploading;
}

bool isCallEnded(int status)
{
    return isCallFailed(status) || status == CallFinished || status == CallVmSent ||
           status == CallVmCancelled || status == CallVmFailed || status == CallTransferred;
}

QString callStatusLine(qint64 id, int status)
{
    return u"CALL %1 STATUS %2"_s.arg(id).arg(callStatusWord(status));
}

namespace {

struct ErrorEntry
{
    int code;
    const char16_t *text;
};

// The texts are the client's own, spelling included, so programs that match them keep working.
constexpr ErrorEntry ErrorTexts[] = {
    {Error::UnknownCommand, u"Unknown command"},
    {Error::SearchUnknownWhat, u"Search: unknown WHAT"},
    {Error::SearchEmptyTarget, u"Empty target not allowed"},
    {Error::SearchCallsInvalidTarget, u"Search CALLS: invalid target"},
    {Error::SearchMissedCallsTarget, u"SEARCH MISSEDCALLS: target not allowed"},
    {Error::InvalidGetWhat, u"GET: invalid WHAT"},
    {Error::GetUserInvalidHandle, u"Invalid user handle"},
    {Error::GetUserInvalidProperty, u"Invalid PROP"},
    {Error::InvalidCallId, u"Invalid call id"},
    {Error::UnknownCall, u"Unknown call"},
    {Error::GetCallInvalidProperty, u"Invalid PROP"},
    {Error::InvalidMessageId, u"Invalid message id"},
    {Error::UnknownMessage, u"Unknown message"},
    {Error::GetMessageInvalidProperty, u"Invalid PROP"},
    {Error::InvalidSetWhat, u"SET: invalid WHAT"},
    {Error::SetCallInvalidId, u"Invalid call id"},
    {Error::SetCallUnknownCall, u"Unknown call"},
    {Error::SetCallInvalidProperty, u"Unknown/disallowed call prop"},
    {Error::CannotHold, u"Cannot hold this call at the moment"},
    {Error::CannotResume, u"Cannot resume this call at the moment"},
    {Error::CannotHangUpInactive, u"Cannot hangup inactive call"},
    {Error::SearchTargetNotAllowed, u"SEARCH what: target not allowed"},
    {Error::SetMessageInvalidId, u"Invalid message id"},
    {Error::SetMessageUnknownId, u"Unknown message id"},
    {Error::SetMessageInvalidWhat, u"Invalid WHAT"},
    {Error::InvalidUserHandle, u"Invalid user handle"},
    {Error::EmptyMessage, u"Cannot send empty message"},
    {Error::AccessDenied, u"Access denied"},
    {Error::InvalidOpenWhat, u"Invalid open what"},
    {Error::CannotCreateConference, u"Cannot create conference"},
    {Error::CannotCallSelf, u"Cannot call yourself"},
    {Error::InvalidChatName, u"Invalid chat name"},
    {Error::GetChatInvalidProperty, u"Invalid PROP"},
    {Error::SearchChatsTarget, u"Target not allowed with CHATS"},
    {Error::ChatNoName, u"CHAT: Invalid chat name given"},
    {Error::ChatNotFound, u"CHAT: No chat found for given chat"},
    {Error::ChatNoAction, u"CHAT: No action name given"},
    {Error::ChatUnknownAction, u"CHAT: Invalid or unknown action"},
    {Error::ChatActionFailed, u"CHAT: action failed"},
    {Error::ChatLeaveArguments, u"CHAT: LEAVE does not take arguments"},
    {Error::ChatAddMembersInvalid, u"CHAT: ADDMEMBERS: invalid/missing user handle(s) as arguments"},
    {Error::ChatCreateInvalid, u"CHAT: CREATE: invalid/missing user handle(s) as argument"},
    {Error::ChatMessageUnknownChat, u"Invalid/unknown chat name given"},
    {Error::ChatSendFailed, u"Sending a message to chat fails"},
};

constexpr std::array<const char16_t *, 4> FailureTexts = {
    u"",
    u"Miscellaneous error",
    u"User or phone number does not exist",
    u"User is offline",
};

constexpr std::array<const char16_t *, 3> ChatStatusWords = {u"DIALOG", u"MULTI_SUBSCRIBED", u"UNSUBSCRIBED"};
constexpr std::array<const char16_t *, 3> OnlineStatusWords = {u"UNKNOWN", u"OFFLINE", u"ONLINE"};

struct SearchEntry
{
    SearchKind kind;
    const char16_t *word;
    const char16_t *reply;
};

constexpr SearchEntry SearchKinds[] = {
    {SearchKind::Friends, u"FRIENDS", u"USERS"},
    {SearchKind::Users, u"USERS", u"USERS"},
    {SearchKind::Calls, u"CALLS", u"CALLS"},
    {SearchKind::ActiveCalls, u"ACTIVECALLS", u"CALLS"},
    {SearchKind::MissedCalls, u"MISSEDCALLS", u"CALLS"},
    {SearchKind::Chats, u"CHATS", u"CHATS"},
    {SearchKind::ActiveChats, u"ACTIVECHATS", u"CHATS"},
    {SearchKind::MissedChats, u"MISSEDCHATS", u"CHATS"},
    {SearchKind::RecentChats, u"RECENTCHATS", u"CHATS"},
    {SearchKind::BookmarkedChats, u"BOOKMARKEDCHATS", u"CHATS"},
    {SearchKind::ChatMessages, u"CHATMESSAGES", u"CHATMESSAGES"},
    {SearchKind::MissedChatMessages, u"MISSEDCHATMESSAGES", u"CHATMESSAGES"},
};

struct UnsetEntry
{
    const char16_t *property;
    const char16_t *value;
};

constexpr UnsetEntry UnsetUserProperties[] = {
    {u"DISPLAYNAME", u""},
    {u"BIRTHDAY", u"0"},
    {u"SEX", u"UNKNOWN"},
    {u"LANGUAGE", u""},
    {u"COUNTRY", u""},
    {u"PROVINCE", u""},
    {u"CITY", u""},
    {u"PHONE_HOME", u""},
    {u"PHONE_OFFICE", u""},
    {u"PHONE_MOBILE", u""},
    {u"HOMEPAGE", u""},
    {u"ABOUT", u""},
    {u"MOOD_TEXT", u""},
    {u"RICH_MOOD_TEXT", u""},
    {u"ALIASES", u""},
    {u"SPEEDDIAL", u""},
    {u"TIMEZONE", u"0"},
    {u"LASTONLINETIMESTAMP", u"0"},
    {u"RECEIVEDAUTHREQUEST", u""},
    {u"IS_CF_ACTIVE", u"FALSE"},
};

} // namespace

std::optional<QString> unsetUserProperty(QStringView property)
{
    for (const UnsetEntry &entry : UnsetUserProperties) {
        if (property.compare(QStringView(entry.property), Qt::CaseInsensitive) == 0)
            return QString::fromUtf16(entry.value);
    }
    return std::nullopt;
}

QString errorText(int code)
{
    for (const ErrorEntry &entry : ErrorTexts) {
        if (entry.code == code)
            return QString::fromUtf16(entry.text);
    }
    return {};
}

QString errorReply(int code)
{
    return errorReply(code, errorText(code));
}

QString errorReply(int code, QStringView text)
{
    return u"ERROR %1 %2"_s.arg(code).arg(text);
}

QString callFailureText(int reason)
{
    return wordAt(FailureTexts, reason);
}

QString chatStatusWord(int status)
{
    return wordAt(ChatStatusWords, status);
}

QString onlineStatusWord(int status)
{
    return wordAt(OnlineStatusWords, status);
}

SearchKind searchKindFromWord(QStringView word)
{
    for (const SearchEntry &entry : SearchKinds) {
        if (word.compare(QStringView(entry.word), Qt::CaseInsensitive) == 0)
            return entry.kind;
    }
    return SearchKind::Unknown;
}

QString searchReplyWord(SearchKind kind)
{
    for (const SearchEntry &entry : SearchKinds) {
        if (entry.kind == kind)
            return QString::fromUtf16(entry.reply);
    }
    return {};
}

Split splitKeyword(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == u' ')
        ++start;
    return splitWord(text.mid(start));
}

QStringView stripBlanks(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == u' ')
        ++start;
    while (end > start && text.at(end - 1) == u' ')
        --end;
    return text.mid(start, end - start);
}

Split splitWord(QStringView text)
{
    const qsizetype blank = text.indexOf(u' ');
    if (blank < 0)
        return {text, {}, false};
    return {text.left(blank), text.mid(blank + 1), true};
}

bool parseId(QStringView text, qint64 &id)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    id = value;
    return true;
}

bool isCommandName(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        if (c == u' ' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool isCallTarget(QStringView handle)
{
    return isCommandName(handle) && !handle.contains(u',');
}

} // namespace Protocol
