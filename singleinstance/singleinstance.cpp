#include "singleinstance.h"

#include "applicationproxy.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace {

// A holder that ends just as a later start asks it leaves the name free again: that start takes
// it after all, a few times at most.
constexpr int ClaimAttempts = 3;

} // namespace

SingleInstance::Result SingleInstance::start(QDBusConnection bus, const QString &name, const QString &path,
                                             QObject *service, const QVariantMap &platformData,
                                             int answerTimeoutMs)
{
    if (!bus.isConnected() || !bus.interface())
        return {Outcome::NoBus, bus.lastError().message()};
    // The object first: a launcher's Activate, queued by the bus while it started this process,
    // is delivered as soon as the name is taken, and must find it.
    if (!bus.registerObject(path, service, QDBusConnection::ExportAdaptors))
        return {Outcome::NoBus, u"the object %1 is already served on this connection"_s.arg(path)};
    Result result;
    for (int attempt = 0; attempt < ClaimAttempts; ++attempt) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claim =
            bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        if (!claim.isValid()) {
            result = {Outcome::NoBus, claim.error().message()};
            break;
        }
        if (claim.value() == QDBusConnectionInterface::ServiceRegistered)
            return {Outcome::Owner, {}};
        result = activateHolder(bus, name, path, platformData, answerTimeoutMs);
        if (result.outcome != Outcome::NoBus)
            return result;
    }
    bus.unregisterObject(path);
    return result;
}

SingleInstance::Result SingleInstance::activateHolder(QDBusConnection bus, const QString &name,
                                                      const QString &path, const QVariantMap &platformData,
                                                      int answerTimeoutMs)
{
    ApplicationProxy holder(name, path, bus);
    holder.setTimeout(answerTimeoutMs);
    QDBusPendingReply<> reply = holder.Activate(platformData);
    reply.waitForFinished();
    if (!reply.isError())
        return {Outcome::ShownOther, {}};
    const QDBusError error = reply.error();
    switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return {Outcome::NoAnswer, error.message()};
    case QDBusError::ServiceUnknown:
        return {Outcome::NoBus, error.message()};
    default:
        return {Outcome::Refused, u"%1: %2"_s.arg(error.name(), error.message())};
    }
}
