#include "calllist.h"
#include "conference.h"

#include <protocol.h>

using namespace Qt::StringLiterals;

void Conference::onCallStatus(const SkypeCall &call, int status)
{
    if (status == Protocol::CallFinished) {
        const QString partner = call.PartnerHandle();
        m_host.logLine(partner + u" dropped (from the conference)."_s);
        // Only the conference's own calls are announced; a private call's end stays in the log.
        const bool member = m_members.remove(call.Id());
        if (hosting && hostedChat && member)
            hostedChat->SendMessage(partner + u" dropped from the conference."_s);
        // Held calls count: during an add the whole conference is on hold, and still there.
        if (callsUp() == 0) {
            m_host.logLine(u"All active calls are now finished."_s);
            m_host.logLine(u"To start hosting again, type /host in Skype chat."_s);
            endHosting();
        }
    }
    updateActiveCalls();
}

void Conference::updateActiveCalls()
{
    SkypeClient *skype = m_host.skype();
    if (!skype)
        return;
    QStringList lines;
    try {
        for (const SkypeCall &call : skype->ActiveCalls().toList()) {
            try {
                const QString partner = call.PartnerHandle();
                const int status = call.Status();
                lines.append(partner + u' ' + skype->Convert().CallStatusToText(status));
            } catch (const SkypeError &error) {
                if (!isVanishedCall(error))
                    throw;
            }
        }
    } catch (...) {
        // The lines read so far stay; the next refresh rebuilds the list.
        m_host.showActiveCalls(lines);
        throw;
    }
    if (lines.isEmpty())
        lines.append(u"No active calls."_s);
    m_host.showActiveCalls(lines);
}

int Conference::inProgressCalls()
{
    SkypeClient *skype = m_host.skype();
    if (!skype)
        return 0;
    int inProgress = 0;
    for (const CallState &state : readCallStates(*skype))
        inProgress += state.status == Protocol::CallInProgress ? 1 : 0;
    return inProgress;
}

int Conference::callsUp()
{
    SkypeClient *skype = m_host.skype();
    if (!skype)
        return 0;
    int up = 0;
    for (const CallState &state : readCallStates(*skype))
        up += Protocol::isCallAnswered(state.status) ? 1 : 0;
    return up;
}

QSet<int> Conference::answeredCallIds()
{
    QSet<int> ids;
    for (const CallState &state : readCallStates(connectedSkype())) {
        if (Protocol::isCallAnswered(state.status))
            ids.insert(state.call.Id());
    }
    return ids;
}
