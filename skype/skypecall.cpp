// The call side of the client's objects: a call and the list of active calls.

#include "skypeobjects.h"

#include "protocol.h"
#include "replies.h"
#include "skypeconnection.h"

using namespace Qt::StringLiterals;

SkypeCall::SkypeCall(std::shared_ptr<SkypeConnection> connection, int id)
    : m_connection(std::move(connection))
    , m_id(id)
{}

QString SkypeCall::PartnerHandle() const
{
    SkypeConnection &c = SkypeConnection::of(m_connection);
    const QString command = u"GET CALL %1 PARTNER_HANDLE"_s.arg(m_id);
    return Replies::value(command, c.query(command), QStringView(command).mid(4));
}

int SkypeCall::Status() const
{
    SkypeConnection &c = SkypeConnection::of(m_connection);
    const QString command = u"GET CALL %1 STATUS"_s.arg(m_id);
    return Replies::callStatus(command, c.query(command), m_id);
}

namespace {
void alterCall(const std::shared_ptr<SkypeConnection> &connection, const QString &command)
{
    SkypeConnection &c = SkypeConnection::of(connection);
    Replies::expectEcho(command, c.query(command));
}

} // namespace

void SkypeCall::Hold() const
{
    alterCall(m_connection, u"ALTER CALL %1 HOLD"_s.arg(m_id));
}
void SkypeCall::Resume() const
{
    alterCall(m_connection, u"ALTER CALL %1 RESUME"_s.arg(m_id));
}
void SkypeCall::Join(int otherCallId) const
{
    alterCall(m_connection, u"ALTER CALL %1 JOIN_CONFERENCE %2"_s.arg(m_id).arg(otherCallId));
}
void SkypeCall::HangUp(int commandId, int timeoutMs) const
{
    SkypeConnection::of(m_connection)
        .sendNumbered(commandId, u"ALTER CALL %1 HANGUP"_s.arg(m_id), true, timeoutMs);
}

// ---------------------------------------------------------------------------------------------

SkypeCallList::SkypeCallList(std::shared_ptr<SkypeConnection> connection)
    : m_connection(std::move(connection))
{}

namespace {
QList<int> activeCalls(const std::shared_ptr<SkypeConnection> &connection)
{
    SkypeConnection &c = SkypeConnection::of(connection);
    const QString command = u"SEARCH ACTIVECALLS"_s;
    return Replies::activeCallIds(command, c.query(command));
}
} // namespace

int SkypeCallList::Count() const
{
    return int(activeCalls(m_connection).size());
}

QList<SkypeCall> SkypeCallList::toList() const
{
    QList<SkypeCall> calls;
    for (int id : activeCalls(m_connection))
        calls.append(SkypeCall(m_connection, id));
    return calls;
}

SkypeCall SkypeCallList::Item(int position) const
{
    const QList<int> ids = activeCalls(m_connection);
    if (position < 1 || position > ids.size()) {
        throw SkypeError::refusedInput(
            u"There is no active call at position %1: the client has %2 active calls."_s.arg(position).arg(
                ids.size()));
    }
    return SkypeCall(m_connection, ids.at(position - 1));
}

QString SkypeConversion::CallStatusToText(int status) const
{
    return Protocol::callStatusText(status);
}
