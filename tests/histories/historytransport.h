#pragma once

// The loopback to the simulator with the client's misbehaviour in front: replies that come late,
// replies that never come, a client that answers nothing for a while, a client that quits and
// comes back, and a program that dies. The world carries out every command at once, as a client
// does whether or not its reply arrives; only the reply is held back or lost.

#include <loopbacktransport.h>
#include <timesource.h>

#include <QPointer>

#include <vector>

class HistoryTransport;

// What the client does to replies now; shared by every connection the program makes.
class Faults final
{
public:
    void slowFor(qint64 now, int delayMs, int forMs)
    {
        m_slowMs = delayMs;
        m_slowUntil = now + forMs;
        note(m_slowUntil + delayMs);
    }
    void silentFor(qint64 now, int forMs)
    {
        m_silentUntil = std::max(m_silentUntil, now + forMs);
        note(m_silentUntil);
    }
    void dropNext(int count) { m_dropNext += count; }
    void goAway(qint64 now, int forMs, const std::vector<QPointer<HistoryTransport>> &transports);
    // Back to a client that answers at once and is there.
    void heal(qint64 now, const std::vector<QPointer<HistoryTransport>> &transports);
    void timePassed(qint64 now, const std::vector<QPointer<HistoryTransport>> &transports);

    bool away = false;
    // The moment from which no reply is late or lost any more.
    qint64 quietSince() const { return m_lateUntil; }

    // How long the reply to a command sent now is held back; nullopt: it is lost.
    std::optional<qint64> replyDelay(qint64 now)
    {
        if (m_dropNext > 0) {
            --m_dropNext;
            note(now + SkypeClientCommandTimeoutMs);
            return std::nullopt;
        }
        qint64 delay = 0;
        if (now < m_silentUntil)
            delay = m_silentUntil - now;
        if (now < m_slowUntil)
            delay = std::max<qint64>(delay, m_slowMs);
        note(now + delay);
        return delay;
    }

private:
    static constexpr int SkypeClientCommandTimeoutMs = 5000;
    void note(qint64 lateUntil) { m_lateUntil = std::max(m_lateUntil, lateUntil); }

    int m_slowMs = 0;
    qint64 m_slowUntil = -1;
    qint64 m_silentUntil = -1;
    int m_dropNext = 0;
    qint64 m_backAt = -1;
    qint64 m_lateUntil = 0;
};

class HistoryTransport final : public Transport
{
    Q_OBJECT
public:
    HistoryTransport(ApiServer *server, Faults *faults);

    bool isServiceAvailable() const override { return !m_dead && m_inner->isServiceAvailable(); }
    void invokeAsync(const QString &command, int timeoutMs, ReplyHandler done) override;

    void setServiceAvailable(bool available)
    {
        if (!m_dead)
            m_inner->setServiceAvailable(available);
    }
    // The program died: nothing it sends reaches the client, nothing reaches it.
    void cutOff();

private:
    LoopbackTransport *m_inner;
    Faults *m_faults;
    bool m_dead = false;
};
