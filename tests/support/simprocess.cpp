#include "simprocess.h"

#include "dbusnames.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int ControlTimeoutMs = 5000;

bool ownsApiName(qint64 pid)
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    const QDBusReply<uint> owner = bus->servicePid(DBusNames::ApiService);
    return owner.isValid() && qint64(owner.value()) == pid;
}

} // namespace

void runOnPrivateSessionBus(int argc, char *argv[])
{
    static const char marker[] = "LUMOTALK_PRIVATE_SESSION_BUS";
    if (qEnvironmentVariableIsSet(marker))
        return;
    qputenv(marker, "1");
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::vector<char *> arguments;
    arguments.push_back(const_cast<char *>("dbus-run-session"));
    arguments.push_back(const_cast<char *>("--"));
    arguments.push_back(length > 0 ? self : argv[0]);
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execvp("dbus-run-session", arguments.data());
    std::fprintf(stderr, "warning: cannot run dbus-run-session (%s); the tests use the current session bus\n",
                 std::strerror(errno));
}

SimProcess::SimProcess(QObject *parent)
    : QObject(parent)
    , m_control(DBusNames::SimControlService, DBusNames::SimControlPath, QDBusConnection::sessionBus())
{
    connect(&m_process, &QProcess::readyReadStandardError, this,
            [this] { m_stderr += m_process.readAllStandardError(); });
    m_control.setTimeout(ControlTimeoutMs);
    // The proxy follows the name to whichever process owns it, so a simulator restarted within one
    // test is heard too. The simulator takes that name before the API name start() waits for.
    connect(&m_control, &SimControlProxy::Served, this, &SimProcess::onServed);
    connect(&m_control, &SimControlProxy::Notified, this, &SimProcess::onNotified);
}

SimProcess::~SimProcess()
{
    stop();
}

QString SimProcess::programPath()
{
    return QStringLiteral(SKYPESIM_PATH);
}

bool SimProcess::start(const QStringList &arguments, int timeoutMs)
{
    stop();
    m_startError.clear();
    m_stderr.clear();
    clearSeen();
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(programPath(), QStringList{u"--headless"_s} + arguments);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_startError = u"skypesim did not start: %1"_s.arg(m_process.errorString());
        return false;
    }

    QDBusServiceWatcher watcher(DBusNames::ApiService, QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    while (deadline.isActive() && m_process.state() == QProcess::Running &&
           !ownsApiName(m_process.processId()))
        loop.exec();

    if (m_process.state() != QProcess::Running) {
        m_startError = u"skypesim exited with code %1"_s.arg(m_process.exitCode());
        return false;
    }
    if (!ownsApiName(m_process.processId())) {
        m_startError = u"skypesim did not take %1 within %2 ms"_s.arg(DBusNames::ApiService).arg(timeoutMs);
        return false;
    }
    // What a simulator stopped just before announced may still be on its way here. It came before
    // the new one's answer to this call on the same connection, so once that answer is back it is
    // all queued: handled now and forgotten, it cannot pass for what the new one served.
    m_control.Chats().waitForFinished();
    QCoreApplication::processEvents();
    clearSeen();
    return true;
}

void SimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    unpause();
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void SimProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(3000);
}

void SimProcess::pause()
{
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void SimProcess::unpause()
{
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

void SimProcess::sendSignal(int signalNumber)
{
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), signalNumber);
}

bool SimProcess::waitFinished(int timeoutMs)
{
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
}

bool SimProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

qint64 SimProcess::pid() const
{
    return m_process.processId();
}

QString SimProcess::errorText() const
{
    m_stderr += m_process.readAllStandardError();
    const QString stderrText = QString::fromLocal8Bit(m_stderr).trimmed();
    if (stderrText.isEmpty())
        return m_startError;
    return u"%1; stderr: %2"_s.arg(m_startError, stderrText);
}

void SimProcess::clearSeen()
{
    m_served.clear();
    m_notified.clear();
}

void SimProcess::onServed(const QString &command, const QString &reply)
{
    m_served.append({command, reply});
    emit servedSeen(command, reply);
}

void SimProcess::onNotified(const QString &text)
{
    m_notified.append(text);
    emit notifiedSeen(text);
}

bool SimProcess::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto check = [&] {
        if (done())
            loop.quit();
    };
    connect(this, &SimProcess::servedSeen, &loop, check);
    connect(this, &SimProcess::notifiedSeen, &loop, check);
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}

bool SimProcess::waitServed(const ServedPredicate &predicate, int timeoutMs)
{
    return waitFor(
        [&] {
            for (const auto &[command, reply] : std::as_const(m_served)) {
                if (predicate(command, reply))
                    return true;
            }
            return false;
        },
        timeoutMs);
}

bool SimProcess::waitNotified(const NotifiedPredicate &predicate, int timeoutMs)
{
    return waitFor(
        [&] {
            for (const QString &text : std::as_const(m_notified)) {
                if (predicate(text))
                    return true;
            }
            return false;
        },
        timeoutMs);
}

QString controlError(QDBusPendingCall call)
{
    call.waitForFinished();
    if (!call.isError())
        return {};
    return u"%1: %2"_s.arg(call.error().name(), call.error().message());
}

QJsonArray jsonArray(QDBusPendingReply<QString> reply)
{
    return QJsonDocument::fromJson(reply.value().toUtf8()).array();
}
