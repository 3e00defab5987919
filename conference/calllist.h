#pragma once

// Reading the client's calls for one walk: the list once, then each call's own properties. A call
// that leaves the client between the two readings is left out of the walk instead of failing it.

#include <skypeclient.h>

#include <QCoroTask>
#include <QList>
#include <timesource.h>

#include <optional>

struct CallState
{
    SkypeCall call;
    int status = -1;
};

// Every call of one reading of the active-call list with its status, in list order.
QCoro::Task<QList<CallState>> readCallStates(const SkypeClient &skype);

// The client's error says it no longer knows the call (it ended and left the list).
bool isVanishedCall(const SkypeError &error);
// The same for a chat message (the chat's history was cleared).
bool isVanishedMessage(const SkypeError &error);
// The call's status, or nothing when the call has vanished; the read waits at most until deadline.
QCoro::Task<std::optional<int>> statusIfKnown(SkypeCall call, Deadline deadline = Deadline::never());
// What is left of deadline for one command: 0 (the command time-out) when it is never.
int commandWait(const Deadline &deadline);

// A call to handle that rings and is none of known: the one a "CALL handle" whose reply never
// came has placed.
QCoro::Task<std::optional<int>> ringingCallTo(const SkypeClient &skype, QString handle, QList<int> known);

// The client's error as the log shows it: its own "ERROR <code> <text>", or the path's text.
QString describeError(const SkypeError &error);
// Hangs up a call that is still live (with ringingOnly, only one not answered yet); the command
// waits at most until deadline. One that ended meanwhile needs nothing: the client's refusal to
// hang it up is no failure. True if it was hung up.
QCoro::Task<bool> hangUpIfLive(SkypeCall call, bool ringingOnly = false,
                               Deadline deadline = Deadline::never());
