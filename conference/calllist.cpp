#include "calllist.h"

#include <protocol.h>

QList<CallState> readCallStates(const SkypeClient &skype)
{
    QList<CallState> states;
    for (const SkypeCall &call : skype.ActiveCalls().toList()) {
        if (const std::optional<int> status = statusIfKnown(call))
            states.append({call, *status});
    }
    return states;
}

bool isVanishedCall(const SkypeError &error)
{
    return error.isClientError() &&
           (error.code() == Protocol::Error::UnknownCall || error.code() == Protocol::Error::InvalidCallId);
}

std::optional<int> statusIfKnown(const SkypeCall &call)
{
    try {
        return call.Status();
    } catch (const SkypeError &error) {
        if (!isVanishedCall(error))
            throw;
        return std::nullopt;
    }
}
