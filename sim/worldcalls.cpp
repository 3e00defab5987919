// The world's calls: placing and ringing them, hold, resume, answer, hang up and join as the
// local user does them, the remote side's answers, and the timed steps a contact's behaviour takes.

#include "world.h"

#include "protocol.h"
#include "protocolextras.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The CALL <id> STATUS line for the call's current status.
QString callNotification(const Call &call)
{
    return Protocol::callStatusLine(call.id, call.status);
}

Outcome unknownCall()
{
    return Outcome::failure(Protocol::Error::UnknownCall);
}

} // namespace

// Setting the status a call already has is a no-op, so no duplicate notification goes out.
// answeredMs is set only on the first INPROGRESS, so resuming after a hold keeps the original
// answer time. An ended call's pending timed steps are cancelled before any listener hears of it.
// The id and text are copied first because a listener may change m_calls, and the reference with
// it.
void World::setCallStatus(Call &call, int status)
{
    if (call.status == status)
        return;
    call.status = status;
    if (status == Protocol::CallInProgress && call.answeredMs < 0)
        call.answeredMs = now();
    if (Protocol::isCallEnded(status))
        call.endedMs = now();
    if (status == Protocol::CallMissed && call.direction == Call::Incoming)
        call.seen = false;
    const qint64 id = call.id;
    const QString text = callNotification(call);
    if (Protocol::isCallEnded(status))
        cancel(id);
    emit callChanged(id);
    emit notification(text);
    if (Protocol::isCallEnded(status))
        unmuteWithoutCall();
}

// Every handle is checked before any call is made, so one bad handle leaves no call behind. All
// ids are drawn first so the conference id is known. For example, with last id 7, placing {alice,
// bob} makes calls 8 and 9, both with confId 8, both ROUTING, and returns 8.
Outcome World::placeCall(const QStringList &handles)
{
    if (handles.isEmpty())
        return Outcome::failure(Protocol::Error::InvalidUserHandle);
    for (const QString &handle : handles) {
        if (!isValidHandle(handle))
            return Outcome::failure(Protocol::Error::InvalidUserHandle);
        if (handle == m_setup.account.handle)
            return Outcome::failure(Protocol::Error::CannotCallSelf);
    }
    QList<qint64> ids;
    for (qsizetype i = 0; i < handles.size(); ++i)
        ids.append(nextId());
    // Several targets make one conference, as the client does for a multi-party call.
    const qint64 confId = ids.size() > 1 ? ids.first() : 0;
    for (qsizetype i = 0; i < handles.size(); ++i) {
        Call call;
        call.id = ids.at(i);
        call.partner = handles.at(i);
        call.direction = Call::Outgoing;
        call.status = Protocol::CallRouting;
        call.confId = confId;
        call.startedMs = now();
        call.placedAt = QDateTime::currentDateTimeUtc();
        m_calls.append(call);
        emit callAdded(call.id);
        emit notification(callNotification(call));
        const qint64 id = call.id;
        schedule(now() + m_setup.routingMs, id, [this, id] { ringOutgoing(id); });
    }
    return Outcome::success(ids.first());
}

// Does nothing unless the call is still ROUTING, for instance when it was hung up during routing.
// The checks run in order: local offline gives FAILED (misc), an unknown handle gives FAILED (does
// not exist), an Offline contact gives FAILED (user offline), and Busy gives BUSY without ringing.
// Anything else rings.
void World::ringOutgoing(qint64 id)
{
    Call *call = findCall(id);
    if (!call || call->status != Protocol::CallRouting)
        return;
    if (!isOnline()) {
        // The local user went offline: the client reaches nobody.
        call->failureReason = Protocol::FailureMisc;
        setCallStatus(*call, Protocol::CallFailed);
        return;
    }
    const Contact *contact = findContact(call->partner);
    if (!contact || contact->behaviour.kind == Behaviour::Offline) {
        call->failureReason = contact ? Protocol::FailureUserOffline : Protocol::FailureUserDoesNotExist;
        setCallStatus(*call, Protocol::CallFailed);
        return;
    }
    // Copied because the RINGING notification below reaches listeners, who may change the contacts
    // and leave the pointer stale.
    const Behaviour behaviour = contact->behaviour;
    if (behaviour.kind == Behaviour::Busy) {
        setCallStatus(*call, Protocol::CallBusy);
        return;
    }
    setCallStatus(*call, Protocol::CallRinging);
    // A negative delay fires at once. For the demo alice (2000 ms, routing 500), a call placed at
    // 0 rings at 500 and is answered at 2500.
    const qint64 delay = std::max(0, behaviour.delayMs);
    switch (behaviour.kind) {
    case Behaviour::Answer:
        schedule(now() + delay, id, [this, id] { remoteAnswer(id); });
        break;
    case Behaviour::Refuse:
        schedule(now() + delay, id, [this, id] { remoteRefuse(id); });
        break;
    case Behaviour::Voicemail:
        schedule(now() + delay, id, [this, id] { reachVoicemail(id); });
        break;
    case Behaviour::AnswerHold:
        schedule(now() + delay, id, [this, id] { answerAndHold(id); });
        break;
    // With ringTimeMs 0 no event is scheduled, so a NoAnswer contact rings for ever, exactly like
    // NeverAnswer under default.
    case Behaviour::NoAnswer:
        if (m_setup.ringTimeMs > 0) {
            schedule(now() + m_setup.ringTimeMs, id, [this, id] {
                if (Call *ringing = findCall(id); ringing && ringing->status == Protocol::CallRinging)
                    setCallStatus(*ringing, Protocol::CallMissed);
            });
        }
        break;
    default:
        break;
    }
}

// Each step is keyed by the call's id, so cancel(id) drops the whole chain. A step also checks
// that the call is still in from, so any other change meanwhile breaks the sequence harmlessly.
void World::scheduleStep(qint64 dueMs, qint64 id, int from, int to)
{
    schedule(dueMs, id, [this, id, from, to] {
        if (Call *call = findCall(id); call && call->status == from)
            setCallStatus(*call, to);
    });
}

// The voicemail takes the call: greeting, recording, upload; hanging up ends it on the way.
void World::reachVoicemail(qint64 id)
{
    Call *call = findCall(id);
    if (!call || call->status != Protocol::CallRinging)
        return;
    setCallStatus(*call, Protocol::CallVmBufferingGreeting);
    const qint64 start = now();
    // All steps are relative to when the voicemail is reached (t): greeting playing at t+200,
    // recording at t+2000, uploading at t+22000 and sent at t+22500.
    scheduleStep(start + 200, id, Protocol::CallVmBufferingGreeting, Protocol::CallVmPlayingGreeting);
    scheduleStep(start + 2000, id, Protocol::CallVmPlayingGreeting, Protocol::CallVmRecording);
    scheduleStep(start + 2000 + VoicemailRecordMs, id, Protocol::CallVmRecording, Protocol::CallVmUploading);
    scheduleStep(start + 2500 + VoicemailRecordMs, id, Protocol::CallVmUploading, Protocol::CallVmSent);
}

// remoteAnswer cancels the call's pending events and succeeds only for a ringing outgoing call.
// The remote hold then lasts RemoteHoldMs before returning to INPROGRESS, unless the local user
// has changed the status meanwhile.
void World::answerAndHold(qint64 id)
{
    if (!remoteAnswer(id).ok())
        return;
    if (Call *call = findCall(id); call && call->status == Protocol::CallInProgress) {
        setCallStatus(*call, Protocol::CallRemoteHold);
        scheduleStep(now() + RemoteHoldMs, id, Protocol::CallRemoteHold, Protocol::CallInProgress);
    }
}

// Holding twice succeeds quietly. A call on remote hold may be held locally, which replaces
// REMOTEHOLD, so the scheduled return to INPROGRESS no longer matches and never fires.
Outcome World::holdCall(qint64 id)
{
    Call *call = findCall(id);
    if (!call)
        return unknownCall();
    if (call->status == Protocol::CallLocalHold)
        return Outcome::success();
    if (call->status != Protocol::CallInProgress && call->status != Protocol::CallRemoteHold)
        return Outcome::failure(Protocol::Error::CannotHold);
    setCallStatus(*call, Protocol::CallLocalHold);
    return Outcome::success();
}

// Only a local hold can be resumed here; REMOTEHOLD is the other side's and gives CANNOT_RESUME.
Outcome World::resumeCall(qint64 id)
{
    Call *call = findCall(id);
    if (!call)
        return unknownCall();
    if (call->status == Protocol::CallInProgress)
        return Outcome::success();
    if (call->status != Protocol::CallLocalHold)
        return Outcome::failure(Protocol::Error::CannotResume);
    setCallStatus(*call, Protocol::CallInProgress);
    return Outcome::success();
}

// Answering an already answered incoming call succeeds again. The cancel drops the ring-time
// MISSED step before the status changes.
Outcome World::answerCall(qint64 id)
{
    Call *call = findCall(id);
    if (!call)
        return unknownCall();
    if (call->direction == Call::Incoming && call->status == Protocol::CallInProgress)
        return Outcome::success();
    if (call->direction != Call::Incoming || call->status != Protocol::CallRinging)
        return Outcome::failure(Protocol::Error::CannotHangUpInactive, u"Cannot answer this call"_s);
    cancel(id);
    setCallStatus(*call, Protocol::CallInProgress);
    return Outcome::success();
}

// Ringing incoming becomes REFUSED, ringing outgoing becomes CANCELLED, and anything talking or
// held becomes FINISHED.
Outcome World::hangUpCall(qint64 id)
{
    return endCall(id, Protocol::CallRefused, Protocol::CallCancelled);
}

// A call ended while it still rings did not fail: it was refused, cancelled or missed,
// depending on who gave up on whom.
Outcome World::endCall(qint64 id, int ringingIncoming, int ringingOutgoing)
{
    // The callers choose the two ringing outcomes: hangUpCall (REFUSED, CANCELLED), remoteHangUp
    // (MISSED, REFUSED) and going offline (MISSED, CANCELLED). An already ended call gives
    // CANNOT_HANGUP_INACTIVE.
    Call *call = findCall(id);
    if (!call)
        return unknownCall();
    if (Protocol::isCallEnded(call->status))
        return Outcome::failure(Protocol::Error::CannotHangUpInactive);
    if (Protocol::isCallRinging(call->status))
        setCallStatus(*call, call->direction == Call::Incoming ? ringingIncoming : ringingOutgoing);
    else
        setCallStatus(*call, Protocol::CallFinished);
    return Outcome::success();
}

// The conference takes the held call's id unless it already has one. Members are both calls plus
// the live calls of the held call's conference and of the other call's old conference, so two
// conferences merge. For example, talking call 3 joined with held call 5 (neither in a conference)
// gives both CONF_ID 5, resumes 5, and returns 5.
Outcome World::joinCall(qint64 id, qint64 heldId)
{
    Call *call = findCall(id);
    if (!call)
        return unknownCall();
    Call *held = findCall(heldId);
    if (!held || heldId == id || !Protocol::isCallAnswered(call->status) ||
        !Protocol::isCallAnswered(held->status))
        return Outcome::failure(Protocol::Error::CannotCreateConference);
    const qint64 confId = held->confId ? held->confId : held->id;
    const qint64 oldConf = call->confId;
    QList<qint64> members;
    for (const Call &other : std::as_const(m_calls)) {
        const bool sameConference = other.confId == confId || (oldConf && other.confId == oldConf);
        // Ended calls are left with their old conference id, so they keep the participant count it
        // reached.
        if (other.id == id || other.id == heldId || (sameConference && !Protocol::isCallEnded(other.status)))
            members.append(other.id);
    }
    // Listeners may act on the world while they hear of each change, so go by id. Both calls of
    // the join are told their conference, as the client does; other members only if it changed.
    for (qint64 member : std::as_const(members)) {
        Call *c = findCall(member);
        if (!c)
            continue;
        const bool changed = c->confId != confId;
        c->confId = confId;
        if (changed)
            emit callChanged(member);
        if (changed || member == id || member == heldId)
            emit notification(u"CALL %1 CONF_ID %2"_s.arg(member).arg(confId));
    }
    // The conference goes on as a whole: whatever of it was held locally is resumed.
    for (qint64 member : std::as_const(members)) {
        if (Call *c = findCall(member); c && c->status == Protocol::CallLocalHold)
            setCallStatus(*c, Protocol::CallInProgress);
    }
    return Outcome::success(confId);
}

Outcome World::remoteAnswer(qint64 id)
{
    return endRingingAsCallee(id, Protocol::CallInProgress);
}
Outcome World::remoteRefuse(qint64 id)
{
    return endRingingAsCallee(id, Protocol::CallRefused);
}
Outcome World::remoteBusy(qint64 id)
{
    return endRingingAsCallee(id, Protocol::CallBusy);
}

// The contact's answers apply only to an outgoing call that still rings.
Outcome World::endRingingAsCallee(qint64 id, int status)
{
    Call *call = findCall(id);
    if (!call)
        return unknownCall();
    if (call->direction != Call::Outgoing || !Protocol::isCallRinging(call->status))
        return Outcome::failure(Protocol::Error::CannotHangUpInactive, u"The call is not ringing"_s);
    // The contact decided by hand, so its own scheduled decision must not fire later.
    cancel(id);
    setCallStatus(*call, status);
    return Outcome::success();
}

// If the caller gives up on a ringing incoming call, it is missed by the local user. If the
// contact drops a ringing outgoing call, it counts as refused.
Outcome World::remoteHangUp(qint64 id)
{
    return endCall(id, Protocol::CallMissed, Protocol::CallRefused);
}

// Any valid handle may call in, contact or not. The call starts at RINGING with no routing and no
// conference. It becomes MISSED after ringTimeMs unless answered; with 0 it rings until someone
// acts.
Outcome World::callLocalUser(const QString &fromHandle)
{
    if (!isValidHandle(fromHandle))
        return Outcome::failure(Protocol::Error::InvalidUserHandle);
    if (fromHandle == m_setup.account.handle)
        return Outcome::failure(Protocol::Error::CannotCallSelf);
    if (!isOnline())
        return Outcome::failure(Outcome::NotAClientError,
                                u"The local user is offline: no call reaches them"_s);
    Call call;
    call.id = nextId();
    call.partner = fromHandle;
    call.direction = Call::Incoming;
    call.status = Protocol::CallRinging;
    call.startedMs = now();
    call.placedAt = QDateTime::currentDateTimeUtc();
    m_calls.append(call);
    emit callAdded(call.id);
    emit notification(callNotification(call));
    const qint64 id = call.id;
    if (m_setup.ringTimeMs > 0) {
        schedule(now() + m_setup.ringTimeMs, id, [this, id] {
            if (Call *ringing = findCall(id); ringing && ringing->status == Protocol::CallRinging)
                setCallStatus(*ringing, Protocol::CallMissed);
        });
    }
    return Outcome::success(id);
}

// Only ended calls are candidates, filtered by partner when a handle is given. Unknown, or any
// value outside the enum, clears nothing. For example, Missed with "bob" removes bob's ended
// MISSED calls in either direction.
void World::clearCallHistory(int kind, const QString &handle)
{
    using ProtocolExtras::CallHistory;
    const auto cleared = [&](const Call &call) {
        if (!Protocol::isCallEnded(call.status) || (!handle.isEmpty() && call.partner != handle))
            return false;
        switch (CallHistory(kind)) {
        case CallHistory::All:
            return true;
        case CallHistory::Missed:
            return call.status == Protocol::CallMissed;
        case CallHistory::Incoming:
            return call.direction == Call::Incoming;
        case CallHistory::Outgoing:
            return call.direction == Call::Outgoing;
        case CallHistory::Unknown:
            break;
        }
        return false;
    };
    if (m_calls.removeIf(cleared) > 0)
        emit callHistoryCleared();
    // The client says so after every clear, whether or not anything went.
    emit notification(ProtocolExtras::Word::CallhistoryChanged.toString());
}

// The snapshot makes a switch to or from Offline announce the contact's ONLINESTATUS, unless the
// local user is offline and sees everyone offline anyway. Calls already scheduled keep the
// behaviour they were placed with.
bool World::setBehaviour(const QString &handle, const Behaviour &behaviour)
{
    const QHash<QString, QString> before = contactStatuses();
    for (Contact &contact : m_contacts) {
        if (contact.handle == handle) {
            contact.behaviour = behaviour;
            emit contactsChanged();
            notifyStatusChanges(before);
            return true;
        }
    }
    return false;
}
