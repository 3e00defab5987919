/*
 * Reads the client's calls tolerantly: a call that leaves the client between being listed and
 * being asked about is skipped, while any other error is passed on. readCallStates() and
 * ringingCallTo() build on statusIfKnown(). hangUpIfLive() checks the status first, then hangs up,
 * and treats a refusal from the client as nothing to do. commandWait() turns a Deadline into the
 * wait for a single command.
 */
#include "calllist.h"

#include <protocol.h>

QCoro::Task<QList<CallState>> readCallStates(const SkypeClient &skype)
{
    QList<CallState> states;
    const QList<SkypeCall> calls = co_await skype.ActiveCalls().toList();
    for (const SkypeCall &call : calls) {
        // With the default deadline, commandWait() gives 0, which means the command's own
        // time-out.
        const std::optional<int> status = co_await statusIfKnown(call);
        if (status)
            states.append({call, *status});
    }
    co_return states;
}

QCoro::Task<std::optional<int>> ringingCallTo(const SkypeClient &skype, QString handle, QList<int> known)
{
    const QList<CallState> states = co_await readCallStates(skype);
    for (const CallState &state : states) {
        // Calls listed in known, such as those up before the add, and calls that are not ringing
        // are passed over.
        if (known.contains(state.call.Id()) || !Protocol::isCallRinging(state.status))
            continue;
        try {
            const QString partner = co_await state.call.PartnerHandle();
            // The first match in list order wins.
            if (partner == handle)
                co_return state.call.Id();
        } catch (const SkypeError &error) {
            // A call that vanished before its partner could be read is skipped, not fatal.
            if (!isVanishedCall(error))
                throw;
        }
    }
    co_return std::nullopt;
}

bool isVanishedMessage(const SkypeError &error)
{
    return error.isClientError() && (error.code() == Protocol::Error::UnknownMessage ||
                                     error.code() == Protocol::Error::InvalidMessageId);
}

bool isVanishedCall(const SkypeError &error)
{
    return error.isClientError() &&
           (error.code() == Protocol::Error::UnknownCall || error.code() == Protocol::Error::InvalidCallId);
}

int commandWait(const Deadline &deadline)
{
    // An expired deadline still gives 1 ms, so that it is not read as 0, which means the default
    // time-out.
    return deadline.isForever() ? 0 : int(std::max<qint64>(1, deadline.remainingTime()));
}

QCoro::Task<std::optional<int>> statusIfKnown(SkypeCall call, Deadline deadline)
{
    try {
        const int status = co_await call.Status(commandWait(deadline));
        co_return status;
    } catch (const SkypeError &error) {
        // Any other error, client or transport, reaches the caller.
        if (!isVanishedCall(error))
            throw;
    }
    co_return std::nullopt;
}

QString describeError(const SkypeError &error)
{
    return error.isClientError() ? Protocol::errorReply(error.code(), error.text()) : error.text();
}

QCoro::Task<bool> hangUpIfLive(SkypeCall call, bool ringingOnly, Deadline deadline)
{
    std::optional<int> status;
    try {
        status = co_await statusIfKnown(call, deadline);
    } catch (const SkypeError &error) {
        if (!error.isClientError())
            throw;
        status = Protocol::CallUnknown; // the client would not say: hang up to be sure
    }
    // A vanished call or one that has ended needs no hang-up.
    if (!status || Protocol::isCallEnded(*status))
        co_return false;
    if (ringingOnly && Protocol::isCallAnswered(*status))
        co_return false;
    try {
        // Unlike commandWait(), a never deadline becomes an explicit default time-out here.
        const int timeoutMs = deadline.isForever() ? SkypeClient::DefaultCommandTimeoutMs
                                                   : int(std::max<qint64>(1, deadline.remainingTime()));
        co_await call.HangUp(CommandId::HangUp, timeoutMs);
    } catch (const SkypeError &error) {
        if (!error.isClientError())
            throw;
        // A refusal from the client, for example for a call that ended meanwhile, returns false
        // without an error.
        co_return false;
    }
    co_return true;
}
