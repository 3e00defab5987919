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

QString SkypeConnection::query(const QString &command)
{
    return invoke(command, m_commandTimeoutMs);
}

QString SkypeConnection::invoke(const QString &command, int timeoutMs)
{
    requireAttached();
    if (!m_answering) {
        throw SkypeError::timeout(u"Skype is not answering (%1 went unanswered for %2), so %3 was not sent. "
                                  "Commands fail at once until it answers again."_s.arg(
                                      Replies::excerpt(m_silentCommand),
                                      Replies::duration(m_commandTimeoutMs), Replies::excerpt(command)));
    }
    try {
        return m_transport->invoke(command, timeoutMs);
    } catch (const SkypeError &error) {
        if (error.kind() == SkypeError::Kind::ClientGone && attached) {
            attached = false;
            detachedBecause = error.text();
            if (clientGone)
                clientGone();
        }
        if (error.kind() != SkypeError::Kind::Timeout || timeoutMs < m_commandTimeoutMs)
            throw;
        m_silentCommand = command;
        setAnswering(false);
        throw SkypeError::timeout(
            u"Skype did not answer %1 within %2. Commands fail at once until it answers "
            "again."_s.arg(Replies::excerpt(command), Replies::duration(timeoutMs)));
    } catch (const std::exception &e) {
        throw SkypeError::transportFailed(u"Sending %1 to Skype failed: %2"_s.arg(
            Replies::excerpt(command), QString::fromLocal8Bit(e.what())));
    }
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
    m_transport->invokeAsync(command, m_commandTimeoutMs, [](bool, const QString &) {});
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

void SkypeConnection::sendNumbered(int id, const QString &command, bool blocking, int timeoutMs)
{
    const QString text = u"#%1 %2"_s.arg(id).arg(command);
    if (!blocking) {
        post(text);
        return;
    }
    requireAttached();
    QString reply;
    try {
        reply = invoke(text, timeoutMs > 0 ? timeoutMs : m_commandTimeoutMs);
    } catch (const SkypeError &error) {
        // A time-out cannot tell a late reply from a lost one: while the service is still there
        // and answering, the command has gone out and the client carries it out. A client that
        // has stopped answering was not sent it at all; any other failure is passed on.
        if (error.kind() == SkypeError::Kind::Timeout && m_answering && m_transport &&
            m_transport->isServiceAvailable())
            return;
        throw;
    }
    Replies::commandReply(text, reply, id);
}
