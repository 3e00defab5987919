#include "calllist.h"
#include "callwait.h"
#include "conference.h"

#include <protocol.h>

#include <QCoreApplication>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// On close, giving back what an add held may take this long in all.
constexpr int CloseTidyUpMs = 1000;

QString failedText(const QString &handle)
{
    return u"Call to "_s + handle + u" failed. Resuming conference."_s;
}

QString notHostingText(const QString &handle)
{
    return u"Not hosting any more, so "_s + handle + u" is not added."_s;
}

QString seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 3);
}

} // namespace

QCoro::Task<bool> Conference::canCall(QString handle)
{
    // A call to that user not ended yet (placed, ringing, in progress, on hold, in their
    // voicemail): a second one would reach the same person twice.
    const QList<SkypeCall> calls = co_await connectedSkype().ActiveCalls().toList();
    for (const SkypeCall &call : calls) {
        try {
            const QString partner = co_await call.PartnerHandle();
            if (partner != handle)
                continue;
            const int status = co_await call.Status();
            if (!Protocol::isCallEnded(status))
                co_return false;
        } catch (const SkypeError &error) {
            if (!isVanishedCall(error))
                throw;
        }
    }
    co_return true;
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

QCoro::Task<> Conference::addParticipant(QString handle, QString chatName, EventHold &hold)
{
    const JoinRequest join{handle, chatName};
    if (m_adding) {
        // Adding now would hold the half-built conference again and place a call nobody joins.
        const bool waiting =
            std::any_of(m_pendingAdds.cbegin(), m_pendingAdds.cend(),
                        [&](const JoinRequest &pending) { return pending.handle == join.handle; });
        if (waiting) {
            m_host.logLine(join.handle + u" is already waiting to be added."_s);
            co_await answerJoin(chatName, handle + u" is already waiting to be added."_s);
        } else {
            m_pendingAdds.append(join);
            const QString queued =
                u"Another participant is being added; "_s + join.handle + u" will be added next."_s;
            m_host.logLine(queued);
            co_await answerJoin(chatName, queued);
        }
        co_return;
    }

    m_adding = true;
    struct Reset
    {
        Conference &conference;
        ~Reset()
        {
            conference.m_adding = false;
            conference.dropPendingAdds(); // an add that threw leaves them behind
        }
    } reset{*this};

    // What an add stopped by the client's silence still holds goes back before another is held.
    if (m_leftover && m_host.skype() && !m_host.closing())
        co_await giveBackLeftover(*m_host.skype());
    AddEnd end = AddEnd::Stopped;
    if (m_leftover) {
        // Still out, and its record with it: a second add's record would hide it from the next start.
        const QString text = u"Not adding "_s + join.handle + u": the add before it did not finish."_s;
        m_host.logLine(text);
        answerLater(join, text);
    } else {
        end = co_await runAdd(handle, chatName, hold);
    }
    while (end == AddEnd::Done && !m_pendingAdds.isEmpty()) {
        const JoinRequest next = m_pendingAdds.takeFirst();
        if (!hosting) {
            const QString text = notHostingText(next.handle);
            m_host.logLine(text);
            co_await answerJoin(next.chatName, text);
            continue;
        }
        const bool callable = co_await canCall(next.handle);
        if (!callable) {
            co_await refuseJoinWithCallUp(next.handle, next.chatName);
            continue;
        }
        end = co_await runAdd(next.handle, next.chatName, hold);
    }
    // An add stopped (a restart, the client's silence or leaving): those waiting are not added,
    // and whatever could not be said is said as soon as the client can hear it.
    dropPendingAdds();
    SkypeClient *skype = m_host.skype();
    if (!m_lateAnswers.isEmpty() && skype && skype->AttachmentStatus() == Protocol::AttachSuccess &&
        skype->isAnswering() && !m_host.closing())
        co_await sayLateAnswers(*skype);
}

void Conference::dropPendingAdds()
{
    for (const JoinRequest &dropped : std::exchange(m_pendingAdds, {})) {
        const QString text =
            hosting ? u"Not adding "_s + dropped.handle + u": the add before it did not finish."_s
                    : notHostingText(dropped.handle);
        m_host.logLine(text);
        answerLater(dropped, text);
    }
}

QCoro::Task<Conference::AddEnd> Conference::runAdd(QString handle, QString chatName, EventHold &hold)
{
    // A "/join" handled while the program ends holds nothing any more.
    if (m_host.closing()) {
        m_host.logLine(u"Lumotalk is ending, so "_s + handle + u" is not added."_s);
        co_return AddEnd::Stopped;
    }
    if (refusedAsTarget(handle))
        co_return AddEnd::Done;
    m_host.logLine(u"Adding "_s + handle + u" to the conference.."_s);
    const ConnectionWatch watch(m_host, m_clientEpoch);
    // Valid while this add runs: the client is deleted only from the event loop, and that
    // abandons the command the add is waiting on, or wakes its wait with Gone.
    SkypeClient &skype = connectedSkype();

    const int inProgress = co_await inProgressCalls();
    if (inProgress == 0) {
        m_host.logLine(u"At this point, no conference call is up."_s);
        m_host.logLine(u"Placing normal call to "_s + handle);
        const SkypeCall call = co_await skype.PlaceCall(handle);
        m_members.insert(call.Id());
        co_return AddEnd::Done;
    }

    m_host.logLine(u"Initiating OnHold sequence"_s);
    co_await answerJoin(chatName, u"Adding "_s + handle + u" - putting the conference on hold."_s);

    // From here on whatever goes wrong ends on the failure path, which gives back what was held.
    // The add's state lives beside the conference, not in this frame: the program's end reaches
    // it whatever the add is doing, and nothing of it dangles once the add is over.
    const auto running = std::make_shared<RunningAdd>(RunningAdd{{}, watch, {}});
    running->trace.handle = handle;
    running->trace.chatName = chatName;
    running->trace.token = u"%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(++m_addsStarted);
    m_running = running;
    std::exception_ptr error;
    AddEnd end = AddEnd::Stopped;
    try {
        end = co_await holdAndCall(*running, hold);
    } catch (...) {
        error = std::current_exception();
    }
    m_running.reset();
    // The record goes with the add unless what it held is still out; an error leaves it.
    const bool complete = !running->trace.keepRecord && !error;
    if (complete)
        removeRecord(running->trace.token);
    // The program's end waits for this.
    if (m_endBudget)
        m_addEnded.deliver(complete ? EndGiveBack::GivenBack : EndGiveBack::Incomplete);
    if (error)
        std::rethrow_exception(error);
    co_return end;
}

QCoro::Task<Conference::AddEnd> Conference::holdAndCall(RunningAdd &running, EventHold &hold)
{
    AddTrace &trace = running.trace;
    // Valid while this add runs: the client is deleted only from the event loop, and that
    // abandons the command the add is waiting on, or wakes its wait with Gone.
    SkypeClient &skype = *running.watch.skype();
    std::optional<Wake> stoppedBy;
    AnswerWait answer;
    std::optional<SkypeError> failure;
    try {
        stoppedBy = co_await holdCallsInProgress(running);
        if (!stoppedBy)
            stoppedBy = co_await waitUntilHeld(running, hold);
        if (!stoppedBy) {
            m_host.logLine(u"Placing new call to "_s + trace.handle);
            trace.calling = true;
            co_await writeRecord(skype, trace, m_recordedHolds);
            const SkypeCall newCall = co_await skype.PlaceCall(trace.handle);
            trace.newCall = newCall.Id();
            co_await writeRecord(skype, trace, m_recordedHolds);
            answer = co_await waitForAnswer(running, newCall, hold);
            stoppedBy = answer.stoppedBy;
            if (!stoppedBy && Protocol::isCallAnswered(answer.status)) {
                co_await joinConference(running, newCall);
                co_return AddEnd::Done;
            }
        }
    } catch (const SkypeError &error) {
        failure = error;
    }
    if (stoppedBy) {
        const AddEnd stopped = co_await stopAdd(*stoppedBy, running.watch, trace);
        co_return stopped;
    }
    QString reason = answer.reason;
    if (failure) {
        // The program is ending: what this add held is given back, or nothing of this connection
        // may be touched any more.
        if (m_host.closing()) {
            const AddEnd stopped = co_await stopAdd(Wake::Closing, running.watch, trace);
            co_return stopped;
        }
        if (running.watch.gone() || failure->kind() == SkypeError::Kind::Abandoned) {
            const AddEnd stopped = co_await stopAdd(Wake::Gone, running.watch, trace);
            co_return stopped;
        }
        if (!failure->isClientError()) {
            // Not the client's answer: the path to it failed, and every further command would fail
            // or time out too. What was held is given back once attached again, unless the client
            // has gone.
            m_host.logLine(u"The connection to Skype failed, so adding "_s + trace.handle + u" stopped: "_s +
                           failure->text());
            trace.keepRecord = true;
            m_leftover = trace;
            if (!trace.answered)
                answerLater({trace.handle, trace.chatName}, failedText(trace.handle));
            co_return AddEnd::Stopped;
        }
        reason = u"Skype reported an error: "_s + describeError(*failure);
    }
    co_await failAdd(skype, trace, reason);
    co_return AddEnd::Done;
}

QCoro::Task<std::optional<Wake>> Conference::holdCallsInProgress(RunningAdd &running)
{
    AddTrace &trace = running.trace;
    SkypeClient &skype = *running.watch.skype();
    const QList<CallState> states = co_await readCallStates(skype);
    QList<int> aboutToHold;
    for (const CallState &state : states) {
        trace.callsBefore.append(state.call.Id());
        if (state.status == Protocol::CallInProgress)
            aboutToHold.append(state.call.Id());
    }
    co_await writeRecord(skype, trace, aboutToHold);
    for (const CallState &state : states) {
        if (state.status != Protocol::CallInProgress)
            continue;
        // The program may have begun to end while the add waited for the client: from then on
        // it only gives back, it holds and calls no more.
        if (m_host.closing())
            break;
        std::optional<SkypeError> holdFailure;
        trace.held.append(state.call.Id());
        try {
            co_await state.call.Hold();
        } catch (const SkypeError &error) {
            if (error.kind() == SkypeError::Kind::Abandoned)
                throw;
            holdFailure = error;
        }
        if (!holdFailure)
            continue;
        // The client said no: this call is not ours to give back.
        if (holdFailure->isClientError())
            trace.held.removeOne(state.call.Id());
        // Ended between the reading and the hold: nothing to hold any more.
        const std::optional<int> status = co_await statusIfKnown(state.call);
        if (status == Protocol::CallInProgress)
            throw *holdFailure;
    }
    if (m_host.closing())
        co_return Wake::Closing;
    co_return std::nullopt;
}

QCoro::Task<std::optional<Wake>> Conference::waitUntilHeld(RunningAdd &running, EventHold &hold)
{
    m_host.logLine(u"Initiating OnHold check sequence"_s);
    const Deadline holdDeadline = Deadline::in(waitBounds.holdCheckMs);
    for (;;) {
        bool stillInProgress = false;
        const QList<CallState> now = co_await readCallStates(*running.watch.skype());
        for (const CallState &state : now)
            stillInProgress = stillInProgress || state.status == Protocol::CallInProgress;
        if (!stillInProgress)
            break;
        if (holdDeadline.hasExpired()) {
            m_host.logLine(u"Some calls were still in progress after "_s + seconds(waitBounds.holdCheckMs) +
                           u" seconds; placing the new call anyway."_s);
            break;
        }
        const Wake wake = co_await waitForCall(running.watch, holdDeadline, hold);
        if (wake == Wake::Closing || wake == Wake::Gone)
            co_return wake;
    }
    if (m_host.closing())
        co_return Wake::Closing;
    m_host.logLine(u"OnHold check sequence finished"_s);
    co_return std::nullopt;
}

QCoro::Task<Conference::AnswerWait> Conference::waitForAnswer(RunningAdd &running, SkypeCall newCall,
                                                              EventHold &hold)
{
    m_host.logLine(u"Waiting for the new call to become InProgress"_s);
    const Deadline answerDeadline = Deadline::in(waitBounds.answerMs);
    AnswerWait answer;
    for (;;) {
        // One reading decides, so the add always ends on the success or the failure path.
        answer.status = co_await newCall.Status();
        // Held on either side before we looked: it was answered all the same.
        if (Protocol::isCallAnswered(answer.status) || Protocol::isCallFailed(answer.status))
            break;
        if (Protocol::isCallEnded(answer.status)) {
            answer.reason = u"The new call ended before it could be joined ("_s +
                            SkypeConversion().CallStatusToText(answer.status) + u")."_s;
            break;
        }
        if (Protocol::isCallInVoicemail(answer.status)) {
            answer.reason = u"The new call reached voicemail."_s;
            break;
        }
        if (answerDeadline.hasExpired()) {
            answer.reason =
                u"The new call was not answered within "_s + seconds(waitBounds.answerMs) + u" seconds."_s;
            break;
        }
        const Deadline refresh = Deadline::in(waitBounds.statusRefreshMs);
        const Wake wake = co_await waitForCall(running.watch, earlier(refresh, answerDeadline), hold);
        if (wake == Wake::Closing || wake == Wake::Gone) {
            answer.stoppedBy = wake;
            co_return answer;
        }
    }
    if (m_host.closing())
        answer.stoppedBy = Wake::Closing;
    co_return answer;
}

QCoro::Task<> Conference::joinConference(RunningAdd &running, SkypeCall newCall)
{
    AddTrace &trace = running.trace;
    SkypeClient &skype = *running.watch.skype();
    const QString partner = co_await newCall.PartnerHandle();
    m_host.logLine(u"New call to "_s + partner + u" has entered InProgress state."_s);
    m_host.logLine(u"Joining this new call up with existing conference call."_s);
    // One of the calls this add held, never one the user had held before.
    const QList<CallState> now = co_await readCallStates(skype);
    for (const CallState &state : now) {
        if (state.status == Protocol::CallLocalHold && trace.held.contains(state.call.Id())) {
            co_await newCall.Join(state.call.Id());
            m_members.insert(state.call.Id()); // the conference the participant joined
            break;
        }
    }
    m_members.insert(newCall.Id());
    co_await resumeHeld(skype, trace.held);
    // Said once sent: a restart that abandons its reply does not make it untrue.
    trace.answered = true;
    co_await answerJoin(trace.chatName, trace.handle + u" added to the conference."_s);
}

QCoro::Task<Wake> Conference::waitForCall(const ConnectionWatch &watch, Deadline until, EventHold &hold)
{
    if (m_host.closing())
        co_return Wake::Closing;
    if (watch.gone())
        co_return Wake::Gone;
    if (until.hasExpired())
        co_return Wake::Due;

    Wake wake = Wake::Closing;
    {
        CallWait wait(watch.skype(), until);
        if (m_running)
            m_running->wait = &wait;
        // The notifications that may bring the answer are handled meanwhile.
        hold.release();
        wake = co_await wait.woken();
    }
    // Whatever handles a notification now finishes before the add goes on.
    co_await hold.takeBack();
    if (m_host.closing())
        co_return Wake::Closing;
    if (watch.gone())
        co_return Wake::Gone;
    co_return wake;
}

QCoro::Task<> Conference::failAdd(SkypeClient &skype, AddTrace &trace, QString reason)
{
    // What the add holds goes back before anything is said: a reply that fails cannot keep the
    // conference on hold.
    QString partner = trace.handle;
    std::optional<SkypeError> lost;
    try {
        if (trace.newCall != 0) {
            const SkypeCall newCall = skype.Call(trace.newCall);
            // A live call given up on goes first, so a late answer cannot become a call beside the
            // conference, and no resume races its hang-up.
            co_await hangUpIfLive(newCall);
            try {
                partner = co_await newCall.PartnerHandle();
            } catch (const SkypeError &error) {
                if (!error.isClientError())
                    throw;
            }
        }
        co_await resumeHeld(skype, trace.held);
    } catch (const SkypeError &error) {
        if (error.kind() == SkypeError::Kind::Abandoned)
            throw;
        lost = error;
    }
    if (lost) {
        // The path to the client failed: given back once it answers again or is attached again,
        // and said then.
        m_host.logLine(u"The connection to Skype failed, so adding "_s + trace.handle + u" stopped: "_s +
                       lost->text());
        trace.keepRecord = true;
        m_leftover = trace;
    }
    if (!reason.isEmpty())
        m_host.logLine(reason);
    m_host.logLine(u"Adding "_s + partner + u" failed."_s);
    if (lost)
        answerLater({trace.handle, trace.chatName}, failedText(trace.handle));
    else
        co_await answerJoin(trace.chatName, failedText(trace.handle));
}

QCoro::Task<> Conference::resumeHeld(SkypeClient &skype, QList<int> held)
{
    // The add's own list, in list order: one failing call does not keep the others on hold.
    for (const int id : held) {
        const SkypeCall call = skype.Call(id);
        std::optional<SkypeError> failure;
        try {
            const std::optional<int> status = co_await statusIfKnown(call);
            if (status == Protocol::CallLocalHold)
                co_await call.Resume();
        } catch (const SkypeError &error) {
            if (!error.isClientError())
                throw;
            failure = error;
        }
        if (failure)
            m_host.logLine(u"Could not resume call %1: "_s.arg(id) + describeError(*failure));
    }
}

QCoro::Task<Conference::AddEnd> Conference::stopAdd(Wake wake, const ConnectionWatch &watch, AddTrace &trace)
{
    if (wake == Wake::Closing) {
        // Within what is left of the end's budget: the program does not wait longer for a client
        // that hangs, and the record keeps what was not given back for the next start.
        const Deadline budget = m_endBudget.value_or(Deadline::in(CloseTidyUpMs));
        SkypeClient *skype = watch.gone() ? nullptr : watch.skype();
        bool complete = false;
        if (skype)
            complete = co_await tidyUp(*skype, trace, budget);
        if (!complete)
            trace.keepRecord = true;
        co_return AddEnd::Stopped;
    }
    if (watch.clientLeft()) {
        // Its calls went with the client; a new client's ids mean other calls.
        m_host.logLine(u"Skype went away, so adding "_s + trace.handle + u" stopped."_s);
        if (!trace.answered)
            answerLater({trace.handle, trace.chatName}, notHostingText(trace.handle));
        co_return AddEnd::Stopped;
    }
    m_host.logLine(u"The connection to Skype was restarted, so adding "_s + trace.handle + u" stopped."_s);
    if (!trace.answered)
        answerLater({trace.handle, trace.chatName}, notHostingText(trace.handle));
    SkypeClient *next = m_host.skype();
    if (next && next->AttachmentStatus() == Protocol::AttachSuccess) {
        const bool complete = co_await tidyUp(*next, trace, Deadline::never());
        if (!complete)
            trace.keepRecord = true;
    } else {
        trace.keepRecord = true;
        m_leftover = trace;
    }
    co_return AddEnd::Stopped;
}

QCoro::Task<bool> Conference::tidyUp(SkypeClient &client, AddTrace trace, Deadline budget)
{
    // The client may go while a command waits (a restart): its handles stay usable, it does not.
    const QPointer<SkypeClient> skype(&client);
    const bool bounded = !budget.isForever();
    bool complete = true;
    // Each command waits only for what is left of the budget (commandWait), no other command's
    // wait changes.
    const auto withinBudget = [&] {
        if (!bounded)
            return true;
        if (budget.hasExpired() || !skype) {
            complete = false;
            return false;
        }
        return true;
    };
    std::optional<SkypeError> failure;
    try {
        if ((trace.newCall != 0 || trace.calling) && withinBudget()) {
            // Placed though the client never said which call it is: the one to handle that rings.
            const std::optional<int> newCall =
                trace.newCall != 0 ? std::optional<int>(trace.newCall)
                                   : co_await ringingCallTo(client, trace.handle, trace.callsBefore);
            const bool hungUp =
                newCall && co_await hangUpIfLive(client.Call(*newCall), /*ringingOnly=*/true, budget);
            if (hungUp && !bounded)
                m_host.logLine(u"The call to "_s + trace.handle + u" that was still ringing was hung up."_s);
        }
        if (!trace.held.isEmpty()) {
            for (const int id : std::as_const(trace.held)) {
                if (!withinBudget())
                    break;
                const SkypeCall call = skype->Call(id);
                try {
                    const std::optional<int> status = co_await statusIfKnown(call, budget);
                    if (status == Protocol::CallLocalHold && withinBudget())
                        co_await call.Resume(commandWait(budget));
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
        failure = error;
    }
    if (failure && !bounded)
        m_host.logLine(u"Could not give back what adding "_s + trace.handle + u" held: "_s +
                       describeError(*failure));
    co_return complete;
}
