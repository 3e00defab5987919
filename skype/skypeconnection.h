#pragma once

// The one path from SkypeClient and all of its handles to the client. The handles share it by
// reference count; SkypeClient closes it when it goes, after which every use throws.

#include "transport.h"

#include <QCoroTask>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>

class SkypeConnection final
{
public:
    SkypeConnection(std::unique_ptr<Transport> transport, int commandTimeoutMs);
    ~SkypeConnection();
    SkypeConnection(const SkypeConnection &) = delete;
    SkypeConnection &operator=(const SkypeConnection &) = delete;

    // The connection a handle holds; throws for a handle that never had one.
    static SkypeConnection &of(const std::shared_ptr<SkypeConnection> &connection);

    // Null once closed.
    Transport *transport() const { return m_transport.get(); }
    bool isClosed() const { return !m_transport; }
    // Drops the transport, and every command still waiting for its reply fails as abandoned.
    // Inside one of the transport's own deliveries it is deleted later, so the transport never
    // runs on after its own destruction.
    void close();
    // Every command waiting for its reply fails now as abandoned; the client may still carry
    // them out. Used when the program ends and cannot wait for a client that may hang.
    void abandonPending(const QString &why);

    // Throws unless the connection is open and the handshake has completed.
    void requireAttached() const;

    // Sends one command and resumes with its reply text, "ERROR ..." included, after at most the
    // command time-out. Throws SkypeError (never a client error: the reply is not read here)
    // when not attached, on a transport failure or time-out, or when abandoned.
    QCoro::Task<QString> query(QString command);
    // The same with a wait of its own. Only a time-out of the full command wait counts as the
    // client not answering; a shorter one says nothing about it.
    QCoro::Task<QString> invoke(QString command, int timeoutMs);

    // After one command has timed out the client counts as not answering: every command then
    // fails at once, so a backlog costs one time-out, not one per command. Whoever probes the
    // client calls setAnswering(true) once it answers again.
    bool isAnswering() const { return m_answering; }
    void setAnswering(bool answering);
    // Told when the client stops or starts answering.
    std::function<void(bool answering)> answeringChanged;

    // Why the connection is not attached, for the error text of a command tried meanwhile.
    QString detachedBecause;
    // Told when a command finds the client gone, before the bus says so: what was waiting for
    // that client is stale from then on.
    std::function<void()> clientGone;
    // Sends one command without waiting; its reply is dropped.
    void post(const QString &command) const;
    // Sends "#<id> <command>": posted, or when blocking awaited for timeoutMs (0: the command
    // time-out). A blocking command that outlives its wait counts as sent while the client is
    // there and answering.
    QCoro::Task<> sendNumbered(int id, QString command, bool blocking, int timeoutMs);

    int commandTimeout() const { return m_commandTimeoutMs; }
    void setCommandTimeout(int ms) { m_commandTimeoutMs = ms; }

    // Attachment state, kept here so it lives exactly as long as the transport it is about.
    bool attached = false;
    bool handshaking = false;
    bool nameAnswered = false;
    quint64 handshakeGeneration = 0;
    int attachmentStatus = -1;
    int protocol = 0;

    // Marks a delivery from the transport (a notification, a reply, a change of the service),
    // during which the transport must not be deleted outright.
    class Delivery final
    {
    public:
        explicit Delivery(std::shared_ptr<SkypeConnection> connection);
        ~Delivery();
        Delivery(const Delivery &) = delete;
        Delivery &operator=(const Delivery &) = delete;

    private:
        std::shared_ptr<SkypeConnection> m_connection;
    };

private:
    class ReplyWait;
    // The transport's answer to one command, awaited; resumed from the transport's delivery or,
    // abandoned, from close() or abandonPending().
    QCoro::Task<TransportResult> send(const QString &command, int timeoutMs);

    std::unique_ptr<Transport> m_transport;
    int m_commandTimeoutMs;
    int m_deliveryDepth = 0;
    bool m_answering = true;
    QString m_silentCommand; // the command that went unanswered
    QList<std::shared_ptr<ReplyWait>> m_waiting;
};
