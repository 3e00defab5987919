/*
 * Reacts to call-status changes and keeps the shown list of calls current. onCallStatus() handles
 * a finished call: it logs it, drops it from the members, announces it in the hosted chat and ends
 * hosting once no answered call is left. Whatever the status, it then calls updateActiveCalls(),
 * which reads each call's partner and status for the display. The counters below count one reading
 * of readCallStates() each.
 */
#include "calllist.h"
#include "conference.h"

#include <protocol.h>

#include <QPointer>

using namespace Qt::StringLiterals;

QCoro::Task<> Conference::onCallStatus(SkypeCall call, int status, EventHold hold)
{
    Q_UNUSED(hold); // held until this call's change is handled
    if (status == Protocol::CallFinished) {
        const QString partner = co_await call.PartnerHandle();
        m_host.logLine(partner + u" dropped (from the conference)."_s);
        // Only the conference's own calls are announced; a private call's end stays in the log.
        const bool member = m_members.remove(call.Id());
        if (hosting && hostedChat && member) {
            const SkypeChat chat = *hostedChat; // hosting may end while the message is sent
            co_await chat.SendMessage(partner + u" dropped from the conference."_s);
        }
        // Held calls count: during an add the whole conference is on hold, and still there.
        const int up = co_await callsUp();
        // Without a client, callsUp() returns 0, so hosting ends then as well.
        if (up == 0) {
            m_host.logLine(u"All active calls are now finished."_s);
            m_host.logLine(u"To start hosting again, type /host in Skype chat."_s);
            endHosting();
        }
    }
    // Runs for every status change, not only for finished calls.
    co_await updateActiveCalls();
}

QCoro::Task<> Conference::updateActiveCalls()
{
    const QPointer<SkypeClient> skype = m_host.skype();
    // Without a client, the display is left as it was.
    if (!skype)
        co_return;
    QStringList lines;
    std::exception_ptr failure;
    try {
        const QList<SkypeCall> calls = co_await skype->ActiveCalls().toList();
        for (const SkypeCall &call : calls) {
            // Each call has its own try, so a call that vanished is skipped and the rest of the
            // list is still read.
            try {
                const QString partner = co_await call.PartnerHandle();
                const int status = co_await call.Status();
                lines.append(partner + u' ' + SkypeConversion().CallStatusToText(status));
            } catch (const SkypeError &error) {
                if (!isVanishedCall(error))
                    throw;
            }
        }
    } catch (...) {
        // Any exception is caught so that the partial lines can be shown before it is thrown
        // again.
        failure = std::current_exception();
    }
    if (failure) {
        // The lines read so far stay; the next refresh rebuilds the list.
        m_host.showActiveCalls(lines);
        std::rethrow_exception(failure);
    }
    // The placeholder appears only when a complete reading found no call.
    if (lines.isEmpty())
        lines.append(u"No active calls."_s);
    m_host.showActiveCalls(lines);
}

QCoro::Task<int> Conference::inProgressCalls()
{
    SkypeClient *skype = m_host.skype();
    if (!skype)
        co_return 0;
    int inProgress = 0;
    const QList<CallState> states = co_await readCallStates(*skype);
    for (const CallState &state : states)
        inProgress += state.status == Protocol::CallInProgress ? 1 : 0;
    co_return inProgress;
}

QCoro::Task<int> Conference::callsUp()
{
    SkypeClient *skype = m_host.skype();
    if (!skype)
        co_return 0;
    int up = 0;
    const QList<CallState> states = co_await readCallStates(*skype);
    for (const CallState &state : states)
        up += Protocol::isCallAnswered(state.status) ? 1 : 0;
    co_return up;
}

QCoro::Task<QSet<int>> Conference::answeredCallIds()
{
    QSet<int> ids;
    const QList<CallState> states = co_await readCallStates(connectedSkype());
    for (const CallState &state : states) {
        if (Protocol::isCallAnswered(state.status))
            ids.insert(state.call.Id());
    }
    co_return ids;
}
