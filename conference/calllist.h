#pragma once

// Reading the client's calls for one walk: the list once, then each call's own properties. A call
// that leaves the client between the two readings is left out of the walk instead of failing it.

#include <skypeclient.h>

#include <QList>

#include <optional>

struct CallState
{
    SkypeCall call;
    int status = -1;
};

// Every call of one reading of the active-call list with its status, in list order.
QList<CallState> readCallStates(const SkypeClient &skype);

// The client's error says it no longer knows the call (it ended and left the list).
bool isVanishedCall(const SkypeError &error);
// The call's status, or nothing when the call has vanished.
std::optional<int> statusIfKnown(const SkypeCall &call);
