#include "scriptedclient.h"

#include <dbusnames.h>

#include <QAtomicInteger>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMutex>
#include <QMutexLocker>

using namespace Qt::StringLiterals;

class ScriptedClientService final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.Skype.API")
public:
    ScriptedClientService(QDBusConnection connection, ScriptedClient::Replier replier)
        : m_connection(std::move(connection))
        , m_replier(std::move(replier))
    {}

    QAtomicInteger<bool> answering = true;
    QAtomicInteger<int> notifyAnswers = 0;
    QAtomicInteger<int> replyDelayMs = 0;

    QStringList commands() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_commands;
    }

    // Runs on the service's thread.
    void sendNotifications(const QStringList &texts)
    {
        QString program;
        {
            const QMutexLocker lock(&m_mutex);
            program = m_program;
        }
        for (const QString &text : texts) {
            QDBusMessage message = QDBusMessage::createMethodCall(
                program, DBusNames::ClientPath, DBusNames::ClientInterface, DBusNames::ClientNotify);
            message << text;
            auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message, 600000), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
                ++notifyAnswers;
                w->deleteLater();
            });
        }
    }

public slots:
    QString Invoke(const QString &command)
    {
        {
            const QMutexLocker lock(&m_mutex);
            m_commands.append(command);
            if (command.startsWith(u"NAME "_s))
                m_program = message().service();
        }
        if (!answering) {
            // Never answered: the caller's own time-out ends its wait.
            setDelayedReply(true);
            return {};
        }
        // The client's own thread, serving one command at a time as a busy client does.
        if (const int delay = replyDelayMs; delay > 0)
            QThread::msleep(delay);
        return m_replier ? m_replier(command) : ScriptedClient::defaultReply(command);
    }

private:
    QDBusConnection m_connection;
    ScriptedClient::Replier m_replier;
    mutable QMutex m_mutex;
    QStringList m_commands;
    QString m_program;
};

ScriptedClient::ScriptedClient(Replier replier)
    : m_connectionName(u"scripted-client"_s)
{
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    m_service = new ScriptedClientService(connection, std::move(replier));
    m_service->moveToThread(&m_thread);
    m_thread.start();
}

ScriptedClient::~ScriptedClient()
{
    QDBusConnection connection(m_connectionName);
    connection.unregisterObject(DBusNames::ApiPath);
    connection.unregisterService(DBusNames::ApiService);
    QMetaObject::invokeMethod(m_service, &QObject::deleteLater, Qt::QueuedConnection);
    m_thread.quit();
    m_thread.wait();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool ScriptedClient::start()
{
    QDBusConnection connection(m_connectionName);
    if (!connection.isConnected())
        return false;
    if (!connection.registerObject(DBusNames::ApiPath, m_service, QDBusConnection::ExportAllSlots))
        return false;
    return connection.registerService(DBusNames::ApiService);
}

void ScriptedClient::setAnswering(bool answering)
{
    m_service->answering = answering;
}

void ScriptedClient::setReplyDelay(int ms)
{
    m_service->replyDelayMs = ms;
}

void ScriptedClient::notify(const QStringList &texts)
{
    QMetaObject::invokeMethod(
        m_service, [service = m_service, texts] { service->sendNotifications(texts); }, Qt::QueuedConnection);
}

int ScriptedClient::notificationsAnswered() const
{
    return m_service->notifyAnswers;
}

QStringList ScriptedClient::commands() const
{
    return m_service->commands();
}

QString ScriptedClient::defaultReply(const QString &command)
{
    if (command.startsWith(u"NAME "_s))
        return u"OK"_s;
    if (command.startsWith(u"PROTOCOL "_s))
        return u"PROTOCOL 8"_s;
    if (command == u"PING"_s)
        return u"PONG"_s;
    return u"ERROR 2 Unknown command"_s;
}

#include "scriptedclient.moc"
