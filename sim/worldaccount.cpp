// The signed-in user as the client keeps them: status (and what going offline does to calls,
// contacts and sending), mood, microphone, and the people waiting for authorisation.

#include "protocolextras.h"
#include "world.h"

using namespace Qt::StringLiterals;

// Every status but OFFLINE counts as on the network; routing an outgoing call, accepting an
// incoming one and re-sending waiting messages all check this.
bool World::isOnline() const
{
    return m_userStatus != ProtocolExtras::UserOffline;
}

// The account's own word follows its USERSTATUS; a handle that is no contact shows UNKNOWN. A
// contact shows ONLINE only if both sides are reachable. For example, while the local status is
// OFFLINE, alice shows OFFLINE even though she would answer.
QString World::onlineStatusWord(const QString &handle) const
{
    if (handle == m_setup.account.handle)
        return ProtocolExtras::ownOnlineStatusWord(m_userStatus);
    const Contact *contact = findContact(handle);
    if (!contact)
        return Protocol::onlineStatusWord(Protocol::OnlineUnknown);
    // Offline, the client cannot see anyone.
    const bool reachable = isOnline() && contact->behaviour.kind != Behaviour::Offline;
    return Protocol::onlineStatusWord(reachable ? Protocol::OnlineOnline : Protocol::OnlineOffline);
}

// Returns the first entry with that handle. requestAuthorization replaces a repeated request in
// place rather than appending, so this is the request it last stored.
std::optional<AuthorizationRequest> World::authorizationRequest(const QString &handle) const
{
    for (const AuthorizationRequest &request : m_authorizationRequests) {
        if (request.handle == handle)
            return request;
    }
    return std::nullopt;
}

// A snapshot of every contact's ONLINESTATUS word. Callers take it before a change so that
// notifyStatusChanges can compare against it afterwards.
QHash<QString, QString> World::contactStatuses() const
{
    QHash<QString, QString> statuses;
    for (const Contact &contact : m_contacts)
        statuses.insert(contact.handle, onlineStatusWord(contact.handle));
    return statuses;
}

void World::notifyStatusChanges(const QHash<QString, QString> &before)
{
    // Only those the programs knew before: another world's contacts are new, not changed.
    for (const Contact &contact : std::as_const(m_contacts)) {
        const QString now = onlineStatusWord(contact.handle);
        if (before.contains(contact.handle) && before.value(contact.handle) != now)
            emit notification(u"USER %1 ONLINESTATUS %2"_s.arg(contact.handle, now));
    }
}

// The order matters. All snapshots come first, then the new status. Then USERSTATUS, CONNSTATUS
// (only when crossing the online/offline line), the own ONLINESTATUS (only if its word changed)
// and each changed contact. Calls and messages react last. For example, ONLINE to OFFLINE emits
// USERSTATUS, CONNSTATUS offline, each reachable contact going OFFLINE, and then ends every active
// call.
Outcome World::setUserStatus(int status)
{
    if (!ProtocolExtras::isSettableUserStatus(status))
        return Outcome::failure(ProtocolExtras::Error::UnknownUserStatus,
                                ProtocolExtras::errorText(ProtocolExtras::Error::UnknownUserStatus));
    // These three must be read before m_userStatus changes, or nothing would compare as changed.
    const bool wasOnline = isOnline();
    const QString ownBefore = onlineStatusWord(m_setup.account.handle);
    const QHash<QString, QString> before = contactStatuses();
    m_userStatus = status;
    emit accountChanged();
    emit notification(u"USERSTATUS "_s + ProtocolExtras::userStatusWord(status));
    if (wasOnline != isOnline())
        emit notification(u"CONNSTATUS "_s +
                          (isOnline() ? Protocol::Word::ConnOnline : ProtocolExtras::ConnOffline).toString());
    const QString ownNow = onlineStatusWord(m_setup.account.handle);
    if (ownNow != ownBefore)
        emit notification(u"USER %1 ONLINESTATUS %2"_s.arg(m_setup.account.handle, ownNow));
    notifyStatusChanges(before);

    if (wasOnline && !isOnline()) {
        // Off the network no call goes on: one ringing in is missed, one ringing out cancelled.
        // By id: a listener may act on the world meanwhile.
        for (const Call &call : activeCalls())
            endCall(call.id, Protocol::CallMissed, Protocol::CallCancelled);
    } else if (!wasOnline && isOnline()) {
        // What the local user wrote while offline goes out now.
        for (const Message &message : std::as_const(m_messages)) {
            // A message written while offline stayed SENDING with no timer. It now gets a fresh
            // sendMs step from the current time, keyed by its id.
            if (message.status == Protocol::MessageSending) {
                const qint64 id = message.id;
                schedule(now() + m_setup.sendMs, id,
                         [this, id] { setMessageStatus(id, Protocol::MessageSent); });
            }
        }
    }
    return Outcome::success();
}

// Setting the same text emits nothing. Otherwise the client hears it twice: as its own profile's
// mood and as the account user's MOOD_TEXT.
void World::setMoodText(const QString &text)
{
    if (m_moodText == text)
        return;
    m_moodText = text;
    emit accountChanged();
    emit notification(u"PROFILE MOOD_TEXT "_s + text);
    emit notification(u"USER %1 MOOD_TEXT %2"_s.arg(m_setup.account.handle, text));
}

// The microphone can be muted only while some call in m_calls has an answered status.
// setMuted(true) with no such call leaves or turns it off and returns false. MUTE is emitted only
// when the state actually flips.
bool World::setMuted(bool on)
{
    bool talking = false;
    for (const Call &call : std::as_const(m_calls))
        talking = talking || Protocol::isCallAnswered(call.status);
    const bool muted = on && talking;
    if (muted != m_muted) {
        m_muted = muted;
        emit accountChanged();
        emit notification(u"MUTE "_s + (muted ? Protocol::Word::On : Protocol::Word::Off).toString());
    }
    return m_muted;
}

// Runs after each call ends. Asking for mute again recomputes it: it drops to off once no call
// talks, and stays on while another call still does.
void World::unmuteWithoutCall()
{
    if (m_muted)
        setMuted(true); // stays on only while a call talks
}

// Checks run in order: a valid handle, then not the account, then not a contact. A repeat keeps
// its place in the list with the new text, and RECEIVEDAUTHREQUEST is emitted for new and repeated
// requests alike.
Outcome World::requestAuthorization(const AuthorizationRequest &request)
{
    if (!isValidHandle(request.handle))
        return Outcome::failure(Protocol::Error::InvalidUserHandle);
    if (request.handle == m_setup.account.handle || findContact(request.handle))
        return Outcome::failure(Outcome::NotAClientError,
                                u"\"%1\" is the local user or a contact already"_s.arg(request.handle));
    bool replaced = false;
    for (AuthorizationRequest &waiting : m_authorizationRequests) {
        if (waiting.handle == request.handle) {
            waiting = request;
            replaced = true;
        }
    }
    if (!replaced)
        m_authorizationRequests.append(request);
    emit accountChanged();
    emit notification(u"USER %1 RECEIVEDAUTHREQUEST %2"_s.arg(request.handle, request.text));
    return Outcome::success();
}
