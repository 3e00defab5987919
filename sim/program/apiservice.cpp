/*
 * Puts an ApiServer on the bus. Each sender that calls Invoke gets an ApiServer client on first
 * use. That client is keyed by the sender's unique bus name in two hashes kept in step, and is
 * dropped when the bus reports the name gone. Replies are sent by hand whenever the server calls
 * back, and notifications go out as one-way method calls to the client's own object. Commands,
 * replies, per-client notifications and connection events are logged to the traffic log.
 * leaveBus() and comeBack() take the API name and object off the bus and put them back; a
 * generation counter voids replies owed from before leaving.
 */
#include "apiservice.h"

#include "dbusnames.h"
#include "trafficlog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>

using namespace Qt::StringLiterals;

ApiService::ApiService(ApiServer *server, TrafficLog *traffic, const QDBusConnection &connection,
                       QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_traffic(traffic)
    , m_connection(connection)
    , m_watcher(new QDBusServiceWatcher(this))
{
    m_watcher->setConnection(m_connection);
    // Only departures matter here; a client's name is added to the watch when it first calls.
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &ApiService::dropClient);
    connect(m_server, &ApiServer::notify, this, &ApiService::sendNotification);
    connect(m_server, &ApiServer::notified, this, [this](const QString &text, ApiServer::ClientId to) {
        // Only notifications meant for one client known here are logged, under its bus name; a
        // notification sent to all clients (to 0) is not logged here.
        if (const QString busName = m_nameByClient.value(to); to != 0 && !busName.isEmpty())
            m_traffic->add(TrafficLog::Kind::Notification, busName, text);
    });
}

ApiService::~ApiService()
{
    m_connection.unregisterObject(DBusNames::ApiPath);
}

bool ApiService::exportObject()
{
    // ExportAllSlots makes every public slot a bus method, which here is only Invoke.
    return m_connection.registerObject(DBusNames::ApiPath, DBusNames::ApiInterface, this,
                                       QDBusConnection::ExportAllSlots);
}

QStringList ApiService::clientNames() const
{
    // Sorted for a steady display, since the hash has no order.
    QStringList names = m_clientByName.keys();
    names.sort();
    return names;
}

QString ApiService::Invoke(const QString &command)
{
    // A direct call from inside this process has no bus message to answer, so it does nothing.
    if (!calledFromDBus())
        return {};
    // The caller's unique bus name, which keys the client map.
    const QString sender = message().service();
    const ApiServer::ClientId client = clientFor(sender);
    m_traffic->add(TrafficLog::Kind::Command, sender, command);

    // The reply may come much later (an attach the person has to allow), so it is always sent
    // by hand; the bus, not this program, holds the caller's wait.
    setDelayedReply(true);
    QDBusMessage call = message();
    QDBusConnection bus = connection();
    QPointer<TrafficLog> traffic = m_traffic;
    QPointer<ApiService> self = this;
    // Recorded now: if leaveBus() runs before the server answers, the generation no longer matches
    // and the reply is dropped.
    const quint64 generation = m_generation;
    m_server->invoke(client, command,
                     [call, bus, traffic, sender, self, generation](const QString &reply) mutable {
                         if (!self || self->m_generation != generation)
                             return;
                         // The stored call message addresses the reply to the caller waiting on
                         // it, even after other calls have been served meanwhile.
                         bus.send(call.createReply(reply));
                         if (traffic)
                             traffic->add(TrafficLog::Kind::Reply, sender, reply);
                     });
    // Not sent: with setDelayedReply(true), Qt does not reply with the return value.
    return {};
}

void ApiService::leaveBus()
{
    // Leaving twice does nothing; m_onBus guards comeBack() the same way.
    if (!m_onBus)
        return;
    m_onBus = false;
    // Voids every reply the server still owes from before, including attach requests still waiting
    // for the person.
    ++m_generation;
    m_connection.unregisterObject(DBusNames::ApiPath);
    m_connection.interface()->asyncCall(u"ReleaseName"_s, DBusNames::ApiService);
    // Copied first, because dropClient removes entries from the hash being walked.
    const QStringList names = m_clientByName.keys();
    for (const QString &name : names)
        dropClient(name);
    m_traffic->add(TrafficLog::Kind::Event, {}, u"the client left the bus"_s);
}

void ApiService::comeBack()
{
    if (m_onBus)
        return;
    m_onBus = true;
    // Object before name, as exportObject requires.
    exportObject();
    // The bus's do-not-queue flag: if another owner holds the name, the request fails at once
    // instead of waiting in line.
    const uint doNotQueue = 4;
    auto *watcher = new QDBusPendingCallWatcher(
        m_connection.interface()->asyncCall(u"RequestName"_s, DBusNames::ApiService, doNotQueue), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        // RequestName's answer for having become the primary owner; any other answer, or an error,
        // is logged as a failure.
        const uint primaryOwner = 1;
        m_traffic->add(TrafficLog::Kind::Event, {},
                       reply.isValid() && reply.value() == primaryOwner
                           ? u"the client is back on the bus"_s
                           : u"the client could not take its bus name back"_s);
    });
}

ApiServer::ClientId ApiService::clientFor(const QString &busName)
{
    // A known sender keeps its id; the first call from a name creates its client.
    const auto found = m_clientByName.constFind(busName);
    if (found != m_clientByName.constEnd())
        return found.value();

    const ApiServer::ClientId client = m_server->addClient();
    m_clientByName.insert(busName, client);
    m_nameByClient.insert(client, busName);
    // Watching the name makes dropClient run when it leaves the bus.
    m_watcher->addWatchedService(busName);

    // The name may have left between its call and the watch; ask the bus, without waiting.
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus"_s, u"NameHasOwner"_s);
    hasOwner << busName;
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(hasOwner), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, busName](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                const QDBusPendingReply<bool> reply = *done;
                // Only a definite "no owner" drops the client; a failed query keeps it until the
                // watcher reports the name gone.
                if (reply.isValid() && !reply.value())
                    dropClient(busName);
            });

    m_traffic->add(TrafficLog::Kind::Event, busName, u"connected"_s);
    emit clientsChanged();
    return client;
}

void ApiService::dropClient(const QString &busName)
{
    const auto found = m_clientByName.constFind(busName);
    // Unknown names are ignored, so a watcher report and a NameHasOwner answer for the same name
    // drop it only once.
    if (found == m_clientByName.constEnd())
        return;
    const ApiServer::ClientId client = found.value();
    m_clientByName.erase(found);
    m_nameByClient.remove(client);
    m_watcher->removeWatchedService(busName);
    // Both hashes, the watch and the server's client are removed together, so the two maps stay in
    // step.
    m_server->removeClient(client);
    m_traffic->add(TrafficLog::Kind::Event, busName, u"left the bus"_s);
    emit clientsChanged();
}

void ApiService::sendNotification(ApiServer::ClientId client, const QString &text)
{
    const QString busName = m_nameByClient.value(client);
    // A client not in this map, such as one added through another transport, gets nothing from
    // here.
    if (busName.isEmpty())
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(busName, DBusNames::ClientPath,
                                                         DBusNames::ClientInterface, DBusNames::ClientNotify);
    notify << text;
    // Keeps the bus from starting a service just to deliver a notification to a client that has
    // gone.
    notify.setAutoStartService(false);
    // send() marks a method call as expecting no reply: a stuck client cannot hold us up.
    m_connection.send(notify);
}
