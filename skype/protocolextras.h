#pragma once

// Words, statuses and error texts of the client's API that only the simulator speaks so far: the
// signed-in user's status, mood and microphone, chat members as objects, bookmarks, message edits
// and clearing the history. Beside the rest of the vocabulary, so that the client layer, once it
// uses them, speaks the same words.

#include "protocol.h"

#include <QString>
#include <QStringView>

namespace ProtocolExtras {

// USERSTATUS, the signed-in user's own status.
enum UserStatus : int {
    UserUnknown,
    UserOnline,
    UserOffline,
    UserSkypeMe,
    UserAway,
    UserNotAvailable,
    UserDoNotDisturb,
    UserInvisible,
    UserLoggedOut,
};
QString userStatusWord(int status);
// UserUnknown for a word the client does not have.
int userStatusFromWord(QStringView word);
// What a program may set: every status but UNKNOWN and LOGGEDOUT, which only the client reaches.
bool isSettableUserStatus(int status);
// USER <handle> ONLINESTATUS of the signed-in user: as the contacts see them (invisible is offline).
QString ownOnlineStatusWord(int status);

// CONNSTATUS: the client reaches the network unless its user went offline.
inline constexpr QStringView ConnOffline = u"OFFLINE";

// A chat member's ROLE.
enum ChatRole : int { RoleCreator, RoleMaster, RoleHelper, RoleUser, RoleListener, RoleApplicant };
QString chatRoleWord(int role);

// CLEAR CALLHISTORY <kind>: which ended calls go.
enum class CallHistory { Unknown, All, Missed, Incoming, Outgoing };
CallHistory callHistoryFromWord(QStringView word);
QString callHistoryWord(CallHistory kind);

namespace Error {
inline constexpr int UnknownUserStatus = 28;
} // namespace Error
// The client's text for the codes above, with protocol.h's for the rest.
QString errorText(int code);
QString errorReply(int code);

namespace Word {
inline constexpr QStringView Bookmark = u"BOOKMARK";
inline constexpr QStringView Callhistory = u"CALLHISTORY";
inline constexpr QStringView CallhistoryChanged = u"CALLHISTORYCHANGED"; // notified after a clear
inline constexpr QStringView Chathistory = u"CHATHISTORY";
inline constexpr QStringView Chatmember = u"CHATMEMBER";
inline constexpr QStringView Clear = u"CLEAR";
inline constexpr QStringView Identity = u"IDENTITY";
inline constexpr QStringView ImhistoryChanged = u"IMHISTORYCHANGED"; // notified after a clear
inline constexpr QStringView IsActive = u"IS_ACTIVE";
inline constexpr QStringView Memberobjects = u"MEMBEROBJECTS";
inline constexpr QStringView MoodText = u"MOOD_TEXT";
inline constexpr QStringView Myrole = u"MYROLE";
inline constexpr QStringView ReceivedAuthRequest = u"RECEIVEDAUTHREQUEST";
inline constexpr QStringView Role = u"ROLE";
inline constexpr QStringView Unbookmark = u"UNBOOKMARK";
inline constexpr QStringView UsersWaitingMyAuthorization = u"USERSWAITINGMYAUTHORIZATION";
} // namespace Word

} // namespace ProtocolExtras
