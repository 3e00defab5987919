#include "calllist.h"

#include <protocol.h>

QList<CallState> readCallStates(const TSkype &skype)
{
    QList<CallState> states;
    for (const ICall &call : skype.ActiveCalls().toList()) {
        if (const std::optional<int> status = statusIfKnown(call))
            states.append({call, *status});
    }
    return states;
}

bool isVanishedCall(const SkypeError &error)
{
    return error.code() == Protocol::Error::UnknownCall || error.code() == Protocol::Error::InvalidCallId;
}

std::optional<int> statusIfKnown(const ICall &call)
{
    try {
        return call.Status();
    } catch (const SkypeError &error) {
        if (!isVanishedCall(error))
            throw;
        return std::nullopt;
    }
}

bool isFailureStatus(int status)
{
    switch (status) {
    case Protocol::CallFailed:
    case Protocol::CallMissed:
    case Protocol::CallRefused:
    case Protocol::CallBusy:
    case Protocol::CallCancelled:
        return true;
    default:
        return false;
    }
}

bool isAnsweredStatus(int status)
{
    return status == Protocol::CallInProgress || status == Protocol::CallOnHold ||
           status == Protocol::CallLocalHold || status == Protocol::CallRemoteHold;
}

bool isRingingStatus(int status)
{
    return status == Protocol::CallUnplaced || status == Protocol::CallRouting ||
           status == Protocol::CallEarlyMedia || status == Protocol::CallRinging;
}

bool isVoicemailStatus(int status)
{
    return status >= Protocol::CallVmBufferingGreeting && status <= Protocol::CallVmUploading;
}

bool isEndedStatus(int status)
{
    return isFailureStatus(status) || status == Protocol::CallFinished || status == Protocol::CallVmSent ||
           status == Protocol::CallVmCancelled || status == Protocol::CallVmFailed ||
           status == Protocol::CallTransferred;
}
