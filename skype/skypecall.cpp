// The call side of the client's objects: a call and the list of active calls. Each coroutine
// keeps its own reference to the connection, so a temporary handle may go while it waits.

#include "skypeobjects.h"

#include "protocol.h"
#include "replies.h"
#include "skypeconnection.h"

using namespace Qt::StringLiterals;

SkypeCall::SkypeCall(std::shared_ptr<SkypeConnection> connection, int id)
    : m_connection(std::move(connection))
    , m_id(id)
{}

namespace {

QCoro::Task<QString> callProperty(std::shared_ptr<SkypeConnection> connection, int id, QStringView property)
{
    SkypeConnection &c = SkypeConnection::of(connection);
    const QString command = u"GET CALL %1 %2"_s.arg(id).arg(property);
    const QString reply = co_await c.query(command);
    co_return Replies::value(command, reply, QStringView(command).mid(4));
}

QCoro::Task<> alterCall(std::shared_ptr<SkypeConnection> connection, QString command, int timeoutMs = 0)
{
    SkypeConnection &c = SkypeConnection::of(connection);
    const QString reply = co_await c.invoke(command, timeoutMs > 0 ? timeoutMs : c.commandTimeout());
    Replies::expectEcho(command, reply);
}

} // namespace

QCoro::Task<QString> SkypeCall::PartnerHandle() const
{
    return callProperty(m_connection, m_id, u"PARTNER_HANDLE");
}

QCoro::Task<int> SkypeCall::Status(int timeoutMs) const
{
    const std::shared_ptr<SkypeConnection> connection = m_connection;
    const int id = m_id;
    SkypeConnection &c = SkypeConnection::of(connection);
    const QString command = u"GET CALL %1 STATUS"_s.arg(id);
    const QString reply = co_await c.invoke(command, timeoutMs > 0 ? timeoutMs : c.commandTimeout());
    co_return Replies::callStatus(command, reply, id);
}

QCoro::Task<> SkypeCall::Hold() const
{
    return alterCall(m_connection, u"ALTER CALL %1 HOLD"_s.arg(m_id));
}
QCoro::Task<> SkypeCall::Resume(int timeoutMs) const
{
    return alterCall(m_connection, u"ALTER CALL %1 RESUME"_s.arg(m_id), timeoutMs);
}
QCoro::Task<> SkypeCall::Join(int otherCallId) const
{
    return alterCall(m_connection, u"ALTER CALL %1 JOIN_CONFERENCE %2"_s.arg(m_id).arg(otherCallId));
}
QCoro::Task<> SkypeCall::HangUp(int commandId, int timeoutMs) const
{
    const std::shared_ptr<SkypeConnection> connection = m_connection;
    co_await SkypeConnection::of(connection)
        .sendNumbered(commandId, u"ALTER CALL %1 HANGUP"_s.arg(m_id), true, timeoutMs);
}

// ---------------------------------------------------------------------------------------------

SkypeCallList::SkypeCallList(std::shared_ptr<SkypeConnection> connection)
    : m_connection(std::move(connection))
{}

namespace {
QCoro::Task<QList<int>> activeCalls(std::shared_ptr<SkypeConnection> connection)
{
    SkypeConnection &c = SkypeConnection::of(connection);
    const QString command = u"SEARCH ACTIVECALLS"_s;
    const QString reply = co_await c.query(command);
    co_return Replies::activeCallIds(command, reply);
}
} // namespace

QCoro::Task<int> SkypeCallList::Count() const
{
    const QList<int> ids = co_await activeCalls(m_connection);
    co_return int(ids.size());
}

QCoro::Task<QList<SkypeCall>> SkypeCallList::toList() const
{
    const std::shared_ptr<SkypeConnection> connection = m_connection;
    QList<SkypeCall> calls;
    const QList<int> ids = co_await activeCalls(connection);
    for (int id : ids)
        calls.append(SkypeCall(connection, id));
    co_return calls;
}

QCoro::Task<SkypeCall> SkypeCallList::Item(int position) const
{
    const std::shared_ptr<SkypeConnection> connection = m_connection;
    const QList<int> ids = co_await activeCalls(connection);
    if (position < 1 || position > ids.size()) {
        throw SkypeError::refusedInput(
            u"There is no active call at position %1: the client has %2 active calls."_s.arg(position).arg(
                ids.size()));
    }
    co_return SkypeCall(connection, ids.at(position - 1));
}

QString SkypeConversion::CallStatusToText(int status) const
{
    return Protocol::callStatusText(status);
}
