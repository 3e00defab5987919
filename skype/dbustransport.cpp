#include "dbustransport.h"

#include "dbusnames.h"
#include "replies.h"
#include "skypeerror.h"

#include <QAtomicInteger>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QMutex>
#include <QThread>

#include <climits>

using namespace Qt::StringLiterals;

// The object the client calls with every notification; it hands on what comes from the
// client's current owner of the API name. Anyone else on the bus cannot fake a notification.
// It lives on a thread of its own: the client gets its answer at once, even while the program's
// thread waits in a command or handles a burst, and taking the calls in costs that thread nothing.
class DBusNotifyReceiver final : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    using QObject::QObject;

    void setClient(const QString &client)
    {
        const QMutexLocker lock(&m_mutex);
        m_client = client;
    }

public slots:
    void Notify(const QString &text)
    {
        if (calledFromDBus()) {
            const QMutexLocker lock(&m_mutex);
            if (m_client.isEmpty() || message().service() != m_client)
                return;
        }
        emit received(text);
    }

signals:
    void received(const QString &text);

private:
    QMutex m_mutex;
    QString m_client; // the unique name now owning the API name
};

// Hears the bus's local "Disconnected" signal, which only the string-based connect can name.
class DBusLossWatch final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void disconnected() { emit lost(); }

signals:
    void lost();
};

namespace {

QString nextConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return u"lumotalk-transport-%1"_s.arg(counter.fetchAndAddRelaxed(1) + 1);
}

// Libdbus treats INT_MAX as "wait for ever"; the bus still answers with an error when the
// service leaves without replying, so such a wait ends when the client goes.
int busTimeout(int timeoutMs)
{
    if (timeoutMs < 0)
        return INT_MAX;
    return qMax(timeoutMs, 1);
}

const QString LocalPath = u"/org/freedesktop/DBus/Local"_s;
const QString LocalInterface = u"org.freedesktop.DBus.Local"_s;
const QString LocalDisconnected = u"Disconnected"_s;

SkypeError describe(const QDBusError &error, int timeoutMs)
{
    switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        if (error.message().contains(u"disconnected"_s, Qt::CaseInsensitive))
            return SkypeError::clientGone(u"Skype went away (it left the session bus) without answering."_s);
        return SkypeError::timeout(u"Skype did not answer within %1."_s.arg(Replies::duration(timeoutMs)));
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
        return SkypeError::clientGone(u"Skype is not running: it is not on the session bus."_s);
    case QDBusError::Disconnected:
        return SkypeError::clientGone(u"The connection to the session bus is lost."_s);
    default:
        return SkypeError::transportFailed(u"D-Bus error %1: %2"_s.arg(error.name(), error.message()));
    }
}

QDBusMessage invokeMessage(const QString &command)
{
    QDBusMessage message = QDBusMessage::createMethodCall(DBusNames::ApiService, DBusNames::ApiPath,
                                                          DBusNames::ApiInterface, DBusNames::ApiInvoke);
    message << command;
    return message;
}

// What an Invoke's answer says: the reply text, or what went wrong.
TransportResult readReply(const QDBusMessage &reply, int timeoutMs)
{
    if (reply.type() == QDBusMessage::ErrorMessage)
        return {describe(QDBusError(reply), timeoutMs), {}};
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.arguments().constFirst().metaType() != QMetaType::fromType<QString>()) {
        return {SkypeError::badReply(u"Skype's answer on the bus is not a single text."_s), {}};
    }
    return {std::nullopt, reply.arguments().constFirst().toString()};
}

} // namespace

DBusTransport::DBusTransport(QObject *parent)
    : Transport(parent)
    , m_connectionName(nextConnectionName())
    , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
{
    if (!m_connection.isConnected())
        return;

    m_receiverThread = new QThread(this);
    m_receiverThread->setObjectName(u"lumotalk-notify"_s);
    m_receiver = new DBusNotifyReceiver;
    m_receiver->moveToThread(m_receiverThread);
    m_receiverThread->start();
    connect(m_receiver, &DBusNotifyReceiver::received, this, &Transport::notificationReceived,
            Qt::QueuedConnection);
    m_connection.registerObject(DBusNames::ClientPath, DBusNames::ClientInterface, m_receiver,
                                QDBusConnection::ExportAllSlots);

    m_watcher = new QDBusServiceWatcher(DBusNames::ApiService, m_connection,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                onOwnerChanged(oldOwner, newOwner);
            });

    m_busLossWatch = new DBusLossWatch(this);
    connect(m_busLossWatch, &DBusLossWatch::lost, this, &DBusTransport::onBusDisconnected);
    m_connection.connect(QString(), LocalPath, LocalInterface, LocalDisconnected, m_busLossWatch,
                         SLOT(disconnected()));

    const QDBusReply<QString> owner = m_connection.interface()->serviceOwner(DBusNames::ApiService);
    if (owner.isValid() && !owner.value().isEmpty()) {
        m_receiver->setClient(owner.value());
        m_serviceKnownPresent = true;
    }
}

DBusTransport::~DBusTransport()
{
    // Everything the connection knows of goes while the connection is still alive: Qt tears a
    // connection down on its own thread, and must not meet objects this thread is freeing.
    const auto watchers = findChildren<QDBusPendingCallWatcher *>(Qt::FindDirectChildrenOnly);
    qDeleteAll(watchers);
    delete m_watcher;
    if (m_busLossWatch) {
        m_connection.disconnect(QString(), LocalPath, LocalInterface, LocalDisconnected, m_busLossWatch,
                                SLOT(disconnected()));
        delete m_busLossWatch;
    }
    if (m_receiver) {
        m_connection.unregisterObject(DBusNames::ClientPath);
        disconnect(m_receiver, nullptr, this, nullptr);
        m_receiverThread->quit();
        m_receiverThread->wait();
        delete m_receiver;
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QString DBusTransport::uniqueName() const
{
    return m_connection.isConnected() ? m_connection.baseService() : QString();
}

// Kept by the owner watch, so asking costs no round trip on the bus.
bool DBusTransport::isServiceAvailable() const
{
    return !m_busLost && m_connection.isConnected() && m_serviceKnownPresent;
}

bool DBusTransport::isReachable() const
{
    return !m_busLost && m_connection.isConnected();
}

QString DBusTransport::unreachableText() const
{
    if (isReachable())
        return {};
    const QString detail = m_connection.lastError().message();
    return detail.isEmpty() ? u"The session bus cannot be reached."_s
                            : u"The session bus cannot be reached: %1"_s.arg(detail);
}

void DBusTransport::invokeAsync(const QString &command, int timeoutMs, ReplyHandler done)
{
    if (m_busLost || !m_connection.isConnected()) {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done)] {
                done({SkypeError::clientGone(u"The session bus is not reachable."_s), {}});
            },
            Qt::QueuedConnection);
        return;
    }
    if (m_answerInPlace) {
        done(readReply(m_connection.call(invokeMessage(command), QDBus::Block, busTimeout(timeoutMs)),
                       timeoutMs));
        return;
    }
    const QDBusPendingCall call = m_connection.asyncCall(invokeMessage(command), busTimeout(timeoutMs));
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [timeoutMs, done = std::move(done)](QDBusPendingCallWatcher *finished) {
                // The handler may destroy this transport; the watcher must not die under it.
                finished->setParent(nullptr);
                finished->deleteLater();
                done(readReply(finished->reply(), timeoutMs));
            });
}

void DBusTransport::onOwnerChanged(const QString &oldOwner, const QString &newOwner)
{
    if (m_busLost)
        return;
    m_receiver->setClient(newOwner);
    if (!oldOwner.isEmpty() && m_serviceKnownPresent) {
        m_serviceKnownPresent = false;
        emit serviceAvailabilityChanged(false);
    }
    if (!newOwner.isEmpty()) {
        m_serviceKnownPresent = true;
        emit serviceAvailabilityChanged(true);
    }
}

void DBusTransport::onBusDisconnected()
{
    if (m_busLost)
        return;
    m_busLost = true;
    if (m_serviceKnownPresent) {
        m_serviceKnownPresent = false;
        emit serviceAvailabilityChanged(false);
    }
}

#include "dbustransport.moc"
