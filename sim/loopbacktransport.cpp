/*
 * Connects the client layer to an ApiServer in the same process, as one of that server's clients.
 * Commands go straight to ApiServer::invoke. Each result (a reply, a timeout or a service-gone
 * error) and each notification and availability change goes onto one queue. That queue is emptied
 * from the event loop, so nothing reaches a caller inside its own call, and things arrive in the
 * order they were queued. Taking the service away removes this client from the server; bringing it
 * back registers a fresh client id, so replies owed to the old id no longer match.
 */
#include "loopbacktransport.h"

#include "skypeerror.h"
#include "timesource.h"

#include <QPointer>

#include <memory>

using namespace Qt::StringLiterals;

LoopbackTransport::LoopbackTransport(ApiServer *server, QObject *parent)
    : Transport(parent)
    , m_server(server)
    , m_client(server->addClient())
{
    connect(m_server, &ApiServer::notify, this, [this](ApiServer::ClientId client, const QString &text) {
        // Notifications meant for another client of the same server, or arriving while the service
        // is away, are ignored.
        if (client != m_client || !m_available)
            return;
        enqueue([this, text] { emit notificationReceived(text); });
    });
}

LoopbackTransport::~LoopbackTransport()
{
    if (m_available && m_server)
        m_server->removeClient(m_client);
}

void LoopbackTransport::invokeAsync(const QString &command, int timeoutMs, ReplyHandler done)
{
    struct Pending
    {
        ReplyHandler done;
        // Set by whichever of reply, timeout or error comes first; anything after it is ignored,
        // so done runs at most once.
        bool finished = false;
    };
    // Shared by the reply callback and the timer, so whichever fires first wins and the other
    // finds finished set.
    auto pending = std::make_shared<Pending>(Pending{std::move(done)});
    const auto finish = [this, pending](const TransportResult &result) {
        if (pending->finished)
            return;
        pending->finished = true;
        enqueue([pending, result] { pending->done(result); });
    };

    // Fails without reaching the server, but still through the queue, so done is never called
    // before invokeAsync returns.
    if (!m_available || !m_server) {
        finish({SkypeError::clientGone(u"Skype is not running: its service is not available."_s), {}});
        return;
    }
    const QPointer<LoopbackTransport> self(this);
    // Copied because setServiceAvailable may give m_client a new id before the reply comes;
    // comparing against this copy tells a stale reply.
    const ApiServer::ClientId client = m_client;
    m_server->invoke(m_client, command, [self, client, finish](const QString &reply) {
        // A reply for a client that has since gone (transport destroyed, service restarted) is dropped.
        if (self && self->m_client == client && self->m_available)
            finish({std::nullopt, reply});
    });
    // An immediate reply has already set finished, so no timer is started; a negative timeout
    // starts none either, and the call waits as long as the server takes.
    if (!pending->finished && timeoutMs >= 0) {
        DueTimer::singleShot(timeoutMs, this, [finish, timeoutMs] {
            finish({SkypeError::timeout(u"Skype did not answer within %1 ms."_s.arg(timeoutMs)), {}});
        });
    }
}

void LoopbackTransport::setServiceAvailable(bool available)
{
    // Setting the same value again changes nothing and announces nothing.
    if (available == m_available)
        return;
    m_available = available;
    if (m_server) {
        // A new id each time, since the server has forgotten the old one; replies still owed to
        // the old id fail the check in invokeAsync.
        if (available)
            m_client = m_server->addClient();
        else
            m_server->removeClient(m_client);
    }
    enqueue([this, available] { emit serviceAvailabilityChanged(available); });
}

void LoopbackTransport::enqueue(std::function<void()> delivery)
{
    m_queue.append(std::move(delivery));
    // One posted delivery drains the whole queue, so later entries only need to append.
    if (m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(this, &LoopbackTransport::deliverQueued, Qt::QueuedConnection);
}

void LoopbackTransport::deliverQueued()
{
    // Cleared first, so whatever a receiver queues during this loop posts another delivery; if
    // this loop takes that entry, the later delivery finds the queue empty.
    m_deliveryPosted = false;
    const QPointer<LoopbackTransport> self(this);
    // One at a time, so whatever a receiver queues meanwhile stays behind what was there first,
    // and a receiver that destroys this transport ends the delivery.
    while (self && !m_queue.isEmpty()) {
        const std::function<void()> delivery = m_queue.takeFirst();
        delivery();
    }
}
