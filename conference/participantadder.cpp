#include "calllist.h"
#include "callwait.h"
#include "conference.h"

#include <protocol.h>

using namespace Qt::StringLiterals;

namespace {

// On close, giving back what an add held may take this long in all.
constexpr int CloseTidyUpMs = 1000;

QString seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 3);
}

} // namespace

bool Conference::canCall(const QString &handle)
{
    // A call to that user being placed, ringing, in progress or on hold: a second one would
    // ring the same person twice.
    for (const SkypeCall &call : connectedSkype().ActiveCalls().toList()) {
        try {
            if (call.PartnerHandle() != handle)
                continue;
            const int status = call.Status();
            if (Protocol::isCallRinging(status) || Protocol::isCallAnswered(status))
                return false;
        } catch (const SkypeError &error) {
            if (!isVanishedCall(error))
                throw;
        }
    }
    return true;
}

bool Conference::refusedAsTarget(const QString &handle)
{
    if (Protocol::isCallTarget(handle))
        return false;
    m_host.logLine(handle +
                   u" cannot be called: a handle to call holds no blanks, commas or control characters."_s);
    m_host.logLine(u"Ignoring /join"_s);
    return true;
}

void Conference::addParticipant(const QString &handle)
{
    if (m_adding) {
        // Adding now would hold the half-built conference again and place a call nobody joins.
        if (m_pendingAdds.contains(handle)) {
            m_host.logLine(handle + u" is already waiting to be added."_s);
        } else {
            m_pendingAdds.append(handle);
            m_host.logLine(u"Another participant is being added; "_s + handle + u" will be added next."_s);
        }
        return;
    }

    m_adding = true;
    struct Reset
    {
        Conference &conference;
        ~Reset()
        {
            conference.m_adding = false;
            // An add that threw leaves the queue behind: say who was not added.
            for (const QString &dropped : std::as_const(conference.m_pendingAdds))
                conference.m_host.logLine(u"Not adding "_s + dropped +
                                          u": the add before it did not finish."_s);
            conference.m_pendingAdds.clear();
        }
    } reset{*this};

    if (runAdd(handle) == AddEnd::Stopped)
        return;
    while (!m_pendingAdds.isEmpty()) {
        const QString next = m_pendingAdds.takeFirst();
        if (!hosting) {
            m_host.logLine(u"Not hosting any more, so "_s + next + u" is not added."_s);
            continue;
        }
        if (!canCall(next)) {
            m_host.logLine(u"There already is a call up with "_s + next);
            m_host.logLine(u"Ignoring /join"_s);
            continue;
        }
        if (runAdd(next) == AddEnd::Stopped)
            return;
    }
}

Conference::AddEnd Conference::runAdd(const QString &handle)
{
    // A "/join" handled while the program ends holds nothing any more.
    if (m_host.closing()) {
        m_host.logLine(u"Lumotalk is ending, so "_s + handle + u" is not added."_s);
        return AddEnd::Stopped;
    }
    if (refusedAsTarget(handle))
        return AddEnd::Done;
    m_host.logLine(u"Adding "_s + handle + u" to the conference.."_s);
    const ConnectionWatch watch(m_host, m_clientEpoch);
    SkypeClient &skype = connectedSkype();

    if (inProgressCalls() == 0) {
        m_host.logLine(u"At this point, no conference call is up."_s);
        m_host.logLine(u"Placing normal call to "_s + handle);
        m_members.insert(skype.PlaceCall(handle).Id());
        return AddEnd::Done;
    }

    m_host.logLine(u"Initiating OnHold sequence"_s);
    replyInHostedChat(u"Adding "_s + handle + u" - putting the conference on hold."_s);

    // From here on whatever goes wrong ends on the failure path, which gives back what was held.
    AddTrace trace{handle, {}, 0};
    // The program's end reaches this add through these, whatever it is doing. The record goes
    // with the add unless what it held is still out; an error thrown through here leaves it.
    struct Running
    {
        Conference &conference;
        AddTrace &trace;
        ~Running()
        {
            conference.m_runningTrace = nullptr;
            conference.m_runningWatch = nullptr;
            if (!trace.keepRecord && std::uncaught_exceptions() == 0)
                conference.removeRecord();
        }
    } running{*this, trace};
    m_runningTrace = &trace;
    m_runningWatch = &watch;
    QString reason;
    try {
        const QList<CallState> states = readCallStates(skype);
        QList<int> aboutToHold;
        for (const CallState &state : states) {
            if (state.status == Protocol::CallInProgress)
                aboutToHold.append(state.call.Id());
        }
        writeRecord(skype, trace, aboutToHold);
        for (const CallState &state : states) {
            if (state.status != Protocol::CallInProgress)
                continue;
            try {
                state.call.Hold();
                trace.held.append(state.call.Id());
            } catch (const SkypeError &) {
                // Ended between the reading and the hold: nothing to hold any more.
                if (statusIfKnown(state.call) == Protocol::CallInProgress)
                    throw;
            }
        }

        m_host.logLine(u"Initiating OnHold check sequence"_s);
        const QDeadlineTimer holdDeadline(waitBounds.holdCheckMs);
        for (;;) {
            bool inProgress = false;
            for (const CallState &state : readCallStates(skype))
                inProgress = inProgress || state.status == Protocol::CallInProgress;
            if (!inProgress)
                break;
            if (holdDeadline.hasExpired()) {
                m_host.logLine(u"Some calls were still in progress after "_s +
                               seconds(waitBounds.holdCheckMs) + u" seconds; placing the new call anyway."_s);
                break;
            }
            const Wake wake = waitForCall(m_host, watch, holdDeadline, waitBounds.tickMs);
            if (wake == Wake::Closing || wake == Wake::Gone)
                return stopAdd(wake, watch, trace);
        }
        m_host.logLine(u"OnHold check sequence finished"_s);

        m_host.logLine(u"Placing new call to "_s + handle);
        const SkypeCall newCall = skype.PlaceCall(handle);
        trace.newCall = newCall.Id();
        writeRecord(skype, trace, m_recordedHolds);

        m_host.logLine(u"Waiting for the new call to become InProgress"_s);
        const QDeadlineTimer answerDeadline(waitBounds.answerMs);
        int status = Protocol::CallUnknown;
        for (;;) {
            // One reading decides, so the add always ends on the success or the failure path.
            status = newCall.Status();
            // Held on either side before we looked: it was answered all the same.
            if (Protocol::isCallAnswered(status) || Protocol::isCallFailed(status))
                break;
            if (Protocol::isCallEnded(status)) {
                reason = u"The new call ended before it could be joined ("_s +
                         SkypeConversion().CallStatusToText(status) + u")."_s;
                break;
            }
            if (Protocol::isCallInVoicemail(status)) {
                reason = u"The new call reached voicemail."_s;
                break;
            }
            if (answerDeadline.hasExpired()) {
                reason = u"The new call was not answered within "_s + seconds(waitBounds.answerMs) +
                         u" seconds."_s;
                break;
            }
            const QDeadlineTimer refresh(waitBounds.statusRefreshMs);
            const Wake wake =
                waitForCall(m_host, watch, std::min(refresh, answerDeadline), waitBounds.tickMs);
            if (wake == Wake::Closing || wake == Wake::Gone)
                return stopAdd(wake, watch, trace);
        }

        if (Protocol::isCallAnswered(status)) {
            m_host.logLine(u"New call to "_s + newCall.PartnerHandle() + u" has entered InProgress state."_s);
            m_host.logLine(u"Joining this new call up with existing conference call."_s);
            // One of the calls this add held, never one the user had held before.
            for (const CallState &state : readCallStates(skype)) {
                if (state.status == Protocol::CallLocalHold && trace.held.contains(state.call.Id())) {
                    newCall.Join(state.call.Id());
                    m_members.insert(state.call.Id()); // the conference the participant joined
                    break;
                }
            }
            m_members.insert(newCall.Id());
            resumeHeld(skype, trace.held);
            replyInHostedChat(handle + u" added to the conference."_s);
            return AddEnd::Done;
        }
    } catch (const SkypeError &error) {
        if (watch.gone()) // nothing of this connection may be touched any more
            return stopAdd(Wake::Gone, watch, trace);
        if (!error.isClientError()) {
            // Not the client's answer: the path to it failed, and every further command would fail
            // or time out too. What was held is given back once attached again, unless the client
            // has gone.
            m_host.logLine(u"The connection to Skype failed, so adding "_s + handle + u" stopped: "_s +
                           error.text());
            trace.keepRecord = true;
            m_leftover = trace;
            return AddEnd::Stopped;
        }
        reason = u"Skype reported an error: "_s + describeError(error);
    }
    failAdd(skype, trace, reason);
    return AddEnd::Done;
}

void Conference::failAdd(SkypeClient &skype, const AddTrace &trace, const QString &reason)
{
    QString partner = trace.handle;
    if (trace.newCall != 0) {
        const SkypeCall newCall = skype.Call(trace.newCall);
        // A live call given up on goes first, so a late answer cannot become a call beside the
        // conference, and no resume races its hang-up.
        hangUpIfLive(newCall);
        try {
            partner = newCall.PartnerHandle();
        } catch (const SkypeError &error) {
            if (!error.isClientError())
                throw;
        }
    }
    if (!reason.isEmpty())
        m_host.logLine(reason);
    m_host.logLine(u"Adding "_s + partner + u" failed."_s);
    replyInHostedChat(u"Call to "_s + trace.handle + u" failed. Resuming conference."_s);
    resumeHeld(skype, trace.held);
}

void Conference::resumeHeld(SkypeClient &skype, const QList<int> &held)
{
    // The add's own list, in list order: one failing call does not keep the others on hold.
    for (const int id : held) {
        const SkypeCall call = skype.Call(id);
        try {
            if (statusIfKnown(call) == Protocol::CallLocalHold)
                call.Resume();
        } catch (const SkypeError &error) {
            if (!error.isClientError())
                throw;
            m_host.logLine(u"Could not resume call %1: "_s.arg(id) + describeError(error));
        }
    }
}

Conference::AddEnd Conference::stopAdd(Wake wake, const ConnectionWatch &watch, AddTrace &trace)
{
    if (wake == Wake::Closing) {
        // Usually given back already by the program's end itself; otherwise now.
        giveBackForEnd(CloseTidyUpMs);
        return AddEnd::Stopped;
    }
    if (watch.clientLeft()) {
        // Its calls went with the client; a new client's ids mean other calls.
        m_host.logLine(u"Skype went away, so adding "_s + trace.handle + u" stopped."_s);
        return AddEnd::Stopped;
    }
    m_host.logLine(u"The connection to Skype was restarted, so adding "_s + trace.handle + u" stopped."_s);
    SkypeClient *next = m_host.skype();
    if (next && next->AttachmentStatus() == Protocol::AttachSuccess) {
        if (!tidyUp(*next, trace, QDeadlineTimer(QDeadlineTimer::Forever)))
            trace.keepRecord = true;
    } else {
        trace.keepRecord = true;
        m_leftover = trace;
    }
    return AddEnd::Stopped;
}

bool Conference::tidyUp(SkypeClient &skype, const AddTrace &trace, const QDeadlineTimer &budget)
{
    const bool bounded = !budget.isForever();
    bool complete = true;
    // Each command may wait only for what is left of the budget.
    const auto withinBudget = [&] {
        if (!bounded)
            return true;
        if (budget.hasExpired()) {
            complete = false;
            return false;
        }
        skype.setCommandTimeout(int(std::max<qint64>(1, budget.remainingTime())));
        return true;
    };
    try {
        if (trace.newCall != 0 && withinBudget() &&
            hangUpIfLive(skype.Call(trace.newCall), /*ringingOnly=*/true, budget) && !bounded)
            m_host.logLine(u"The call to "_s + trace.handle + u" that was still ringing was hung up."_s);
        if (!trace.held.isEmpty()) {
            for (const int id : trace.held) {
                if (!withinBudget())
                    break;
                const SkypeCall call = skype.Call(id);
                try {
                    if (statusIfKnown(call) == Protocol::CallLocalHold && withinBudget())
                        call.Resume();
                } catch (const SkypeError &error) {
                    if (!error.isClientError())
                        throw;
                }
            }
            if (!bounded)
                m_host.logLine(u"The calls held for adding "_s + trace.handle + u" were resumed."_s);
        }
    } catch (const SkypeError &error) {
        complete = false;
        if (!bounded)
            m_host.logLine(u"Could not give back what adding "_s + trace.handle + u" held: "_s +
                           describeError(error));
    }
    if (bounded)
        skype.setCommandTimeout(0);
    return complete;
}
