#include "protocolextras.h"

#include <array>

namespace ProtocolExtras {
namespace {

constexpr std::array<const char16_t *, 9> UserStatusWords = {
    u"UNKNOWN", u"ONLINE", u"OFFLINE", u"SKYPEME", u"AWAY", u"NA", u"DND", u"INVISIBLE", u"LOGGEDOUT",
};

constexpr std::array<const char16_t *, 6> ChatRoleWords = {
    u"CREATOR", u"MASTER", u"HELPER", u"USER", u"LISTENER", u"APPLICANT",
};

template <std::size_t N> QString wordAt(const std::array<const char16_t *, N> &words, int index)
{
    if (index < 0 || std::size_t(index) >= N)
        return {};
    return QString::fromUtf16(words[std::size_t(index)]);
}

} // namespace

QString userStatusWord(int status)
{
    return wordAt(UserStatusWords, status);
}

int userStatusFromWord(QStringView word)
{
    for (std::size_t i = 0; i < UserStatusWords.size(); ++i) {
        if (word.compare(QStringView(UserStatusWords[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return UserUnknown;
}

bool isSettableUserStatus(int status)
{
    return status != UserUnknown && status != UserLoggedOut && !userStatusWord(status).isEmpty();
}

QString ownOnlineStatusWord(int status)
{
    switch (status) {
    case UserInvisible:
    case UserLoggedOut:
        return userStatusWord(UserOffline);
    default:
        return userStatusWord(status);
    }
}

namespace {

constexpr std::array<const char16_t *, 5> CallHistoryWords = {u"", u"ALL", u"MISSED", u"INCOMING",
                                                              u"OUTGOING"};

} // namespace

CallHistory callHistoryFromWord(QStringView word)
{
    for (std::size_t i = 1; i < CallHistoryWords.size(); ++i) {
        if (word.compare(QStringView(CallHistoryWords[i]), Qt::CaseInsensitive) == 0)
            return CallHistory(i);
    }
    return CallHistory::Unknown;
}

QString callHistoryWord(CallHistory kind)
{
    return wordAt(CallHistoryWords, int(kind));
}

QString chatRoleWord(int role)
{
    return wordAt(ChatRoleWords, role);
}

QString errorText(int code)
{
    if (code == Error::UnknownUserStatus)
        return QStringLiteral("Unknown userstatus");
    return Protocol::errorText(code);
}

QString errorReply(int code)
{
    return Protocol::errorReply(code, errorText(code));
}

} // namespace ProtocolExtras
