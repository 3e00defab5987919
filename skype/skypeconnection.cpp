#include "skypeconnection.h"

#include "replies.h"
#include "skypeerror.h"

using namespace Qt::StringLiterals;

SkypeConnection::SkypeConnection(std::unique_ptr<Transport> transport, int commandTimeoutMs)
    : m_transport(std::move(transport))
    , m_commandTimeoutMs(commandTimeoutMs)
{
    if (!m_transport)
        throw SkypeError::notConnected(u"No transport to the client was given."_s);
}

SkypeConnection &SkypeConnection::of(const std::shared_ptr<SkypeConnection> &connection)
{
    if (!connection)
        throw SkypeError::notConnected(u"This object is not connected to a client."_s);
    return *connection;
}

SkypeConnection::~SkypeConnection()
{
    close();
}

void SkypeConnection::close()
{
    attached = false;
    handshaking = false;
    ++handshakeGeneration;
    answeringChanged = nullptr;
    clientGone = nullptr;
    if (!m_transport)
        return;
    m_transport->disconnect();
    if (m_deliveryDepth > 0)
        m_transport.release()->deleteLater();
    else
        m_transport.reset();
    abandonPending(u"The connection to Skype was closed before it answered."_s);
}

void SkypeConnection::requireAttached() const
{
    if (!m_transport)
        throw SkypeError::notConnected(u"The connection to Skype has been closed."_s);
    if (!attached) {
        throw SkypeError::notConnected(detachedBecause.isEmpty()
                                           ? u"Not attached to Skype: the handshake has not completed."_s
                                           : detachedBecause);
    }
}

// One command's answer from the transport. Whoever completes it first wins: the transport's
// delivery, or the connection abandoning it; the other finds it done and does nothing.
class SkypeConnection::ReplyWait final
{
public:
    void complete(TransportResult result)
    {
        if (m_result)
            return;
        m_result = std::move(result);
        if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

    // Trivially destructible on purpose: the coroutine's own local keeps the wait alive.
    struct Awaiter
    {
        ReplyWait *wait;
        bool await_ready() const noexcept { return wait->m_result.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { wait->m_waiter = waiter; }
        TransportResult await_resume() { return std::move(*wait->m_result); }
    };

private:
    std::optional<TransportResult> m_result;
    std::coroutine_handle<> m_waiter;
};

QCoro::Task<TransportResult> SkypeConnection::send(const QString &command, int timeoutMs)
{
    auto wait = std::make_shared<ReplyWait>();
    m_waiting.append(wait);
    // The transport calls back only while it lives, and it never outlives this connection.
    try {
        m_transport->invokeAsync(
            command, timeoutMs, [this, weak = std::weak_ptr<ReplyWait>(wait)](const TransportResult &result) {
                if (const std::shared_ptr<ReplyWait> w = weak.lock()) {
                    m_waiting.removeOne(w);
                    w->complete(result);
                }
            });
    } catch (...) {
        // Never sent, so nothing will answer it: not one of the commands waiting.
        m_waiting.removeOne(wait);
        throw;
    }
    TransportResult result = co_await ReplyWait::Awaiter{wait.get()};
    co_return result;
}

void SkypeConnection::abandonPending(const QString &why)
{
    // Each resumed waiter may send again; what it sends waits for the client as usual.
    const QList<std::shared_ptr<ReplyWait>> waiting = std::exchange(m_waiting, {});
    for (const std::shared_ptr<ReplyWait> &wait : waiting)
        wait->complete({SkypeError::abandoned(why), {}});
}

QCoro::Task<QString> SkypeConnection::query(QString command)
{
    return invoke(std::move(command), m_commandTimeoutMs);
}

QCoro::Task<QString> SkypeConnection::invoke(QString command, int timeoutMs)
{
    requireAttached();
    if (!m_answering) {
        throw SkypeError::timeout(u"Skype is not answering (%1 went unanswered for %2), so %3 was not sent. "
                                  "Commands fail at once until it answers again."_s.arg(
                                      Replies::excerpt(m_silentCommand),
                                      Replies::duration(m_commandTimeoutMs), Replies::excerpt(command)));
    }
    TransportResult result;
    try {
        result = co_await send(command, timeoutMs);
    } catch (const std::exception &e) {
        throw SkypeError::transportFailed(u"Sending %1 to Skype failed: %2"_s.arg(
            Replies::excerpt(command), QString::fromLocal8Bit(e.what())));
    }
    if (result.ok())
        co_return result.reply;
    const SkypeError &error = *result.failure;
    // Abandoned by a closing connection: nothing of it may be touched any more.
    if (error.kind() == SkypeError::Kind::Abandoned)
        throw error;
    if (error.kind() == SkypeError::Kind::ClientGone && attached) {
        attached = false;
        detachedBecause = error.text();
        if (clientGone)
            clientGone();
    }
    if (error.kind() != SkypeError::Kind::Timeout || timeoutMs < m_commandTimeoutMs)
        throw error;
    m_silentCommand = command;
    setAnswering(false);
    throw SkypeError::timeout(u"Skype did not answer %1 within %2. Commands fail at once until it answers "
                              "again."_s.arg(Replies::excerpt(command), Replies::duration(timeoutMs)));
}

void SkypeConnection::setAnswering(bool answering)
{
    if (answering == m_answering)
        return;
    m_answering = answering;
    if (answeringChanged)
        answeringChanged(answering);
}

void SkypeConnection::post(const QString &command) const
{
    requireAttached();
    m_transport->invokeAsync(command, m_commandTimeoutMs, [](const TransportResult &) {});
}

SkypeConnection::Delivery::Delivery(std::shared_ptr<SkypeConnection> connection)
    : m_connection(std::move(connection))
{
    ++m_connection->m_deliveryDepth;
}

SkypeConnection::Delivery::~Delivery()
{
    --m_connection->m_deliveryDepth;
}

QCoro::Task<> SkypeConnection::sendNumbered(int id, QString command, bool blocking, int timeoutMs)
{
    const QString text = u"#%1 %2"_s.arg(id).arg(command);
    if (!blocking) {
        post(text);
        co_return;
    }
    requireAttached();
    QString reply;
    try {
        reply = co_await invoke(text, timeoutMs > 0 ? timeoutMs : m_commandTimeoutMs);
    } catch (const SkypeError &error) {
        // A time-out cannot tell a late reply from a lost one: while the service is still there
        // and answering, the command has gone out and the client carries it out. A client that
        // has stopped answering was not sent it at all; any other failure is passed on.
        if (error.kind() == SkypeError::Kind::Timeout && m_answering && m_transport &&
            m_transport->isServiceAvailable())
            co_return;
        throw;
    }
    Replies::commandReply(text, reply, id);
}
