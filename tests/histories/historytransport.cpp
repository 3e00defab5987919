/*
 * Puts the shared fault state in front of each loopback connection. Faults decides, per command,
 * how long a reply is held back or whether it is lost, and switches every live transport's
 * availability when the client goes away and when it comes back. HistoryTransport passes each
 * command to the loopback at once, so the world acts on it, then delivers the reply through a
 * timer after the chosen delay, or never. Each reply handler runs at most once, and timePassed
 * must be called as simulated time moves on for an away client to return.
 */
#include "historytransport.h"

#include <skypeerror.h>

#include <memory>

using namespace Qt::StringLiterals;

void Faults::goAway(qint64 now, int forMs, const std::vector<QPointer<HistoryTransport>> &transports)
{
    away = true;
    m_backAt = now + forMs;
    // Counts the return as a late moment, so quietSince is never before the client is back.
    note(m_backAt);
    for (const QPointer<HistoryTransport> &transport : transports) {
        if (transport)
            transport->setServiceAvailable(false);
    }
}

void Faults::heal(qint64 now, const std::vector<QPointer<HistoryTransport>> &transports)
{
    m_slowUntil = -1;
    m_silentUntil = -1;
    m_dropNext = 0;
    // Pulls the planned return forward to now, so the timePassed call below brings an away client
    // back at once.
    if (away)
        m_backAt = now;
    timePassed(now, transports);
}

void Faults::timePassed(qint64 now, const std::vector<QPointer<HistoryTransport>> &transports)
{
    if (!away || now < m_backAt)
        return;
    away = false;
    for (const QPointer<HistoryTransport> &transport : transports) {
        if (transport)
            transport->setServiceAvailable(true);
    }
}

HistoryTransport::HistoryTransport(ApiServer *server, Faults *faults)
    : m_inner(new LoopbackTransport(server, this))
    , m_faults(faults)
{
    // A connection made while the client is away finds no client, as on the bus.
    if (faults->away)
        m_inner->setServiceAvailable(false);
    connect(m_inner, &Transport::notificationReceived, this, &Transport::notificationReceived);
    connect(m_inner, &Transport::serviceAvailabilityChanged, this, &Transport::serviceAvailabilityChanged);
}

void HistoryTransport::cutOff()
{
    m_dead = true;
    disconnect(m_inner, nullptr, this, nullptr);
    m_inner->setServiceAvailable(false);
}

void HistoryTransport::invokeAsync(const QString &command, int timeoutMs, ReplyHandler done)
{
    struct Pending
    {
        ReplyHandler done;
        bool finished = false;
    };
    auto pending = std::make_shared<Pending>(Pending{std::move(done)});
    const auto finish = [pending](const TransportResult &result) {
        if (std::exchange(pending->finished, true))
            return;
        pending->done(result);
    };
    if (m_dead) {
        QMetaObject::invokeMethod(
            this,
            [finish] {
                finish({SkypeError::clientGone(u"The program has died."_s), {}});
            },
            Qt::QueuedConnection);
        return;
    }
    const bool available = m_inner->isServiceAvailable();
    // While the client is away no delay is drawn, so the command uses up no dropNext count and
    // does not move quietSince.
    const std::optional<qint64> delay = available ? m_faults->replyDelay(TimeSource::now()) : qint64(0);
    // -1 gives the loopback no timeout of its own; only the caller's timeoutMs, armed below, can
    // end the wait early.
    m_inner->invokeAsync(command, -1, [this, finish, delay](const TransportResult &result) {
        if (m_dead || !delay)
            return;
        // A timer even when due at once: it may then come before or after another timer due now.
        DueTimer::singleShot(int(*delay), this, [finish, result] { finish(result); });
    });
    if (timeoutMs >= 0) {
        DueTimer::singleShot(timeoutMs, this, [finish, timeoutMs] {
            finish({SkypeError::timeout(u"Skype did not answer within %1 ms."_s.arg(timeoutMs)), {}});
        });
    }
}
