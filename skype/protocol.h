#pragma once

// The client's desktop API text protocol (version 8): the words, numbers and texts that the
// client layer and the simulator share, so neither side can drift from the other.

#include <QString>
#include <QStringView>

#include <optional>

namespace Protocol {

inline constexpr int Version = 8;

// Attachment statuses reported through SkypeClient::OnAttachmentStatus.
enum AttachmentStatus : int {
    AttachUnknown = -1,
    AttachSuccess = 0,
    AttachPendingAuthorization = 1,
    AttachRefused = 2,
    AttachNotAvailable = 3,
    AttachAvailable = 4,
};

enum CallStatus : int {
    CallUnknown = -1,
    CallUnplaced = 0,
    CallRouting = 1,
    CallEarlyMedia = 2,
    CallFailed = 3,
    CallRinging = 4,
    CallInProgress = 5,
    CallOnHold = 6,
    CallFinished = 7,
    CallMissed = 8,
    CallRefused = 9,
    CallBusy = 10,
    CallCancelled = 11,
    CallLocalHold = 12,
    CallRemoteHold = 13,
    CallVmBufferingGreeting = 14,
    CallVmPlayingGreeting = 15,
    CallVmRecording = 16,
    CallVmUploading = 17,
    CallVmSent = 18,
    CallVmCancelled = 19,
    CallVmFailed = 20,
    CallTransferring = 21,
    CallTransferred = 22,
};

enum MessageStatus : int {
    MessageUnknown = -1,
    MessageSending = 0,
    MessageSent = 1,
    MessageReceived = 2,
    MessageRead = 3,
};

// Word <-> number; an unknown word gives the Unknown value, an unknown number an empty word.
int callStatusFromWord(QStringView word);
QString callStatusWord(int status);
int messageStatusFromWord(QStringView word);
QString messageStatusWord(int status);

// The client's own English text for a call status ("Call in Progress", ...).
QString callStatusText(int status);

// Where a call stands, as the client's statuses group it; the client, the simulator and both
// windows decide by these alone.
bool isCallRinging(int status);     // placed and not answered yet: unplaced, routing, early media, ringing
bool isCallOnHold(int status);      // on hold, locally or by the other side
bool isCallAnswered(int status);    // in progress, or on hold
bool isCallFailed(int status);      // failed, missed, refused, busy, cancelled
bool isCallInVoicemail(int status); // the callee's voicemail took the call and is still live
bool isCallEnded(int status);       // over, whichever way

// "CALL <id> STATUS <word>": the reply to a call's status, and the notification of its change.
QString callStatusLine(qint64 id, int status);

// Error codes of the client's "ERROR <code> <text>" replies, as its reference manual numbers them.
namespace Error {
inline constexpr int UnknownCommand = 2;
inline constexpr int SearchUnknownWhat = 3;
inline constexpr int SearchEmptyTarget = 4;
inline constexpr int SearchCallsInvalidTarget = 5;
inline constexpr int SearchMissedCallsTarget = 6;
inline constexpr int InvalidGetWhat = 7;
inline constexpr int GetUserInvalidHandle = 8;
inline constexpr int GetUserInvalidProperty = 10;
inline constexpr int InvalidCallId = 11;
inline constexpr int UnknownCall = 12;
inline constexpr int GetCallInvalidProperty = 13;
inline constexpr int InvalidMessageId = 14;
inline constexpr int UnknownMessage = 15;
inline constexpr int GetMessageInvalidProperty = 16;
inline constexpr int InvalidSetWhat = 18;
inline constexpr int SetCallInvalidId = 19;
inline constexpr int SetCallUnknownCall = 20;
inline constexpr int SetCallInvalidProperty = 21;
inline constexpr int CannotHold = 22;
inline constexpr int CannotResume = 23;
inline constexpr int CannotHangUpInactive = 24;
inline constexpr int SearchTargetNotAllowed = 29;
inline constexpr int SetMessageInvalidId = 30;
inline constexpr int SetMessageUnknownId = 31;
inline constexpr int SetMessageInvalidWhat = 32;
inline constexpr int InvalidUserHandle = 34;
inline constexpr int EmptyMessage = 43;
inline constexpr int AccessDenied = 68;
inline constexpr int InvalidOpenWhat = 69;
inline constexpr int CannotCreateConference = 72;
inline constexpr int CannotCallSelf = 94;
inline constexpr int InvalidChatName = 105;
inline constexpr int GetChatInvalidProperty = 106;
inline constexpr int SearchChatsTarget = 107;
inline constexpr int ChatNoName = 500;
inline constexpr int ChatNotFound = 501;
inline constexpr int ChatNoAction = 502;
inline constexpr int ChatUnknownAction = 503;
inline constexpr int ChatActionFailed = 504;
inline constexpr int ChatLeaveArguments = 505;
inline constexpr int ChatAddMembersInvalid = 506;
inline constexpr int ChatCreateInvalid = 507;
inline constexpr int ChatMessageUnknownChat = 510;
inline constexpr int ChatSendFailed = 511;
} // namespace Error

// The client's own text for an error code ("Unknown command", ...); empty for a code it has none for.
QString errorText(int code);
// "ERROR <code> <text>" with the client's text for that code.
QString errorReply(int code);
// "ERROR <code> <text>" with a text of the caller's.
QString errorReply(int code, QStringView text);

// Why a call failed (the call's FAILUREREASON); 0 while it has not failed.
enum CallFailureReason : int {
    FailureNone = 0,
    FailureMisc = 1,
    FailureUserDoesNotExist = 2,
    FailureUserOffline = 3,
};
// A readable text for a failure reason ("User is offline"); empty for FailureNone.
QString callFailureText(int reason);

enum ChatStatus : int { ChatDialog, ChatMultiSubscribed, ChatUnsubscribed };
QString chatStatusWord(int status); // DIALOG, MULTI_SUBSCRIBED, UNSUBSCRIBED

enum OnlineStatus : int { OnlineUnknown, OnlineOffline, OnlineOnline };
QString onlineStatusWord(int status); // UNKNOWN, OFFLINE, ONLINE

// A contact's place in the local user's contact list (USER <handle> BUDDYSTATUS <n>).
enum BuddyStatus : int { BuddyNever = 0, BuddyDeleted = 1, BuddyPending = 2, BuddyAdded = 3 };

// The words of the API beyond the statuses and search kinds: values, and the commands, objects,
// properties and actions that a program may name. Keywords are matched without regard to case.
namespace Word {
// chats
inline constexpr QStringView ChatTypeDialog = u"DIALOG";
inline constexpr QStringView ChatTypeMulti = u"MULTICHAT";
inline constexpr QStringView MySubscribed = u"SUBSCRIBED";
inline constexpr QStringView MyUnsubscribed = u"UNSUBSCRIBED";
// messages
inline constexpr QStringView MessageSaid = u"SAID";
// calls
inline constexpr QStringView CallIncoming = u"INCOMING_P2P";
inline constexpr QStringView CallOutgoing = u"OUTGOING_P2P";
inline constexpr QStringView VideoNone = u"VIDEO_NONE";
// connection and account
inline constexpr QStringView ConnOnline = u"ONLINE";
inline constexpr QStringView MuteOff = u"OFF";
inline constexpr QStringView BoolTrue = u"TRUE";
inline constexpr QStringView BoolFalse = u"FALSE";
// commands, objects, properties and actions
inline constexpr QStringView Activemembers = u"ACTIVEMEMBERS";
inline constexpr QStringView ActivityTimestamp = u"ACTIVITY_TIMESTAMP";
inline constexpr QStringView Addmembers = u"ADDMEMBERS";
inline constexpr QStringView Alter = u"ALTER";
inline constexpr QStringView Answer = u"ANSWER";
inline constexpr QStringView Body = u"BODY";
inline constexpr QStringView Bookmarked = u"BOOKMARKED";
inline constexpr QStringView Buddystatus = u"BUDDYSTATUS";
inline constexpr QStringView Call = u"CALL";
inline constexpr QStringView Chat = u"CHAT";
inline constexpr QStringView Chatmessage = u"CHATMESSAGE";
inline constexpr QStringView Chatmessages = u"CHATMESSAGES";
inline constexpr QStringView Chatname = u"CHATNAME";
inline constexpr QStringView ConfId = u"CONF_ID";
inline constexpr QStringView ConfParticipantsCount = u"CONF_PARTICIPANTS_COUNT";
inline constexpr QStringView Connstatus = u"CONNSTATUS";
inline constexpr QStringView Create = u"CREATE";
inline constexpr QStringView Currentuserhandle = u"CURRENTUSERHANDLE";
inline constexpr QStringView DialogPartner = u"DIALOG_PARTNER";
inline constexpr QStringView Duration = u"DURATION";
inline constexpr QStringView EditedBy = u"EDITED_BY";
inline constexpr QStringView EditedTimestamp = u"EDITED_TIMESTAMP";
inline constexpr QStringView End = u"END";
inline constexpr QStringView Failurereason = u"FAILUREREASON";
inline constexpr QStringView Finished = u"FINISHED";
inline constexpr QStringView Friendlyname = u"FRIENDLYNAME";
inline constexpr QStringView FromDispname = u"FROM_DISPNAME";
inline constexpr QStringView FromHandle = u"FROM_HANDLE";
inline constexpr QStringView Fullname = u"FULLNAME";
inline constexpr QStringView Get = u"GET";
inline constexpr QStringView Handle = u"HANDLE";
inline constexpr QStringView Hangup = u"HANGUP";
inline constexpr QStringView Hascallequipment = u"HASCALLEQUIPMENT";
inline constexpr QStringView Hold = u"HOLD";
inline constexpr QStringView Inprogress = u"INPROGRESS";
inline constexpr QStringView Isauthorized = u"ISAUTHORIZED";
inline constexpr QStringView Isblocked = u"ISBLOCKED";
inline constexpr QStringView IsEditable = u"IS_EDITABLE";
inline constexpr QStringView IsVideoCapable = u"IS_VIDEO_CAPABLE";
inline constexpr QStringView JoinConference = u"JOIN_CONFERENCE";
inline constexpr QStringView Leave = u"LEAVE";
inline constexpr QStringView Members = u"MEMBERS";
inline constexpr QStringView Mute = u"MUTE";
inline constexpr QStringView Mystatus = u"MYSTATUS";
inline constexpr QStringView Name = u"NAME";
inline constexpr QStringView Off = u"OFF";
inline constexpr QStringView On = u"ON";
inline constexpr QStringView Onhold = u"ONHOLD";
inline constexpr QStringView Onlinestatus = u"ONLINESTATUS";
inline constexpr QStringView Open = u"OPEN";
inline constexpr QStringView PartnerDispname = u"PARTNER_DISPNAME";
inline constexpr QStringView PartnerHandle = u"PARTNER_HANDLE";
inline constexpr QStringView Ping = u"PING";
inline constexpr QStringView Posters = u"POSTERS";
inline constexpr QStringView Profile = u"PROFILE";
inline constexpr QStringView PstnNumber = u"PSTN_NUMBER";
inline constexpr QStringView PstnStatus = u"PSTN_STATUS";
inline constexpr QStringView Recentchatmessages = u"RECENTCHATMESSAGES";
inline constexpr QStringView Resume = u"RESUME";
inline constexpr QStringView Search = u"SEARCH";
inline constexpr QStringView Seen = u"SEEN";
inline constexpr QStringView Set = u"SET";
inline constexpr QStringView Settopic = u"SETTOPIC";
inline constexpr QStringView SilentMode = u"SILENT_MODE";
inline constexpr QStringView Skypeversion = u"SKYPEVERSION";
inline constexpr QStringView Status = u"STATUS";
inline constexpr QStringView Subject = u"SUBJECT";
inline constexpr QStringView TargetIdentity = u"TARGET_IDENTITY";
inline constexpr QStringView Timestamp = u"TIMESTAMP";
inline constexpr QStringView Topic = u"TOPIC";
inline constexpr QStringView Type = u"TYPE";
inline constexpr QStringView User = u"USER";
inline constexpr QStringView Userstatus = u"USERSTATUS";
inline constexpr QStringView VideoStatus = u"VIDEO_STATUS";
} // namespace Word

// What the client answers for a user property that nobody has set (BIRTHDAY 0, CITY empty, ...);
// nullopt for a property it does not have.
std::optional<QString> unsetUserProperty(QStringView property);

// The client's SEARCH kinds.
enum class SearchKind {
    Unknown,
    Friends,
    Users,
    Calls,
    ActiveCalls,
    MissedCalls,
    Chats,
    ActiveChats,
    MissedChats,
    RecentChats,
    BookmarkedChats,
    ChatMessages,
    MissedChatMessages,
};
SearchKind searchKindFromWord(QStringView word);
// The word that starts the reply to a search of this kind: USERS, CALLS, CHATS or CHATMESSAGES.
QString searchReplyWord(SearchKind kind);

// Splits off the first blank-separated word of text; rest is what follows that one blank,
// kept exactly (leading blanks and line feeds of a value survive).
struct Split
{
    QStringView head;
    QStringView rest;
    bool hasRest = false;
};
Split splitWord(QStringView text);

// Like splitWord, but as the client reads its keywords: blanks before the word are skipped, so
// repeated blanks between words do not count. rest still starts right after the one blank that
// ends the word, so a value that follows keeps its own leading blanks.
Split splitKeyword(QStringView text);
// A keyword or id without the blanks around it ("STATUS " -> "STATUS").
QStringView stripBlanks(QStringView text);

// Parses a whole non-negative decimal id; false on anything else (sign, blank, overflow).
bool parseId(QStringView text, qint64 &id);

// A name that a command can carry between blanks (a chat name): not empty, no blank, no control
// character. Commas are fine: account names may hold them.
bool isCommandName(QStringView name);
// A handle that CALL can take as one target: a command name without commas, which separate targets.
bool isCallTarget(QStringView handle);

} // namespace Protocol
