#include "skypeconnection.h"

#include "replies.h"
#include "skype.h"
#include "skypeerror.h"

using namespace Qt::StringLiterals;

SkypeConnection::SkypeConnection(std::unique_ptr<Transport> transport)
    : m_transport(std::move(transport))
    , m_commandTimeoutMs(TSkype::DefaultCommandTimeoutMs)
{
    if (!m_transport)
        throw SkypeError::notConnected(u"No transport to the client was given."_s);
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
