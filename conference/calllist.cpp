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

QString describeError(const SkypeError &error)
{
    return error.isClientError() ? Protocol::errorReply(error.code(), error.text()) : error.text();
}

bool hangUpIfLive(const SkypeCall &call, bool ringingOnly, const QDeadlineTimer &deadline)
{
    std::optional<int> status;
    try {
        status = statusIfKnown(call);
    } catch (const SkypeError &error) {
        if (!error.isClientError())
            throw;
        status = Protocol::CallUnknown; // the client would not say: hang up to be sure
    }
    if (!status || Protocol::isCallEnded(*status))
        return false;
    if (ringingOnly && Protocol::isCallAnswered(*status))
        return false;
    try {
        const int timeoutMs = deadline.isForever() ? SkypeClient::DefaultCommandTimeoutMs
                                                   : int(std::max<qint64>(1, deadline.remainingTime()));
        call.HangUp(CommandId::HangUp, timeoutMs);
    } catch (const SkypeError &error) {
        if (!error.isClientError())
            throw;
        return false;
    }
    return true;
}
