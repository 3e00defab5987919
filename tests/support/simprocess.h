#pragma once

// The simulator program for end-to-end tests: SimProcess starts `skypesim --headless` on the
// test's own session bus (tests run under dbus-run-session), waits until it owns the client's API
// name, and stops it again (also when the object goes). Through control(), the proxy generated
// from the simulator's own interface description, a test plays the remote side; SimProcess keeps
// what the simulator announced, so a test can wait for what the program under test did:
//
//     SimProcess sim;
//     QVERIFY2(sim.start(), qPrintable(sim.errorText()));
//     ... attach a SkypeClient over a DBusTransport ...
//     const int call = ...;                         // e.g. from jsonArray(sim.control().Calls())
//     QCOMPARE(controlError(sim.control().Answer(call)), QString()); // the contact answers
//     QVERIFY(sim.waitServed([](const QString &command, const QString &) {
//         return command.startsWith(u"ALTER CALL");
//     }));
//
// Every control call is bounded (a few seconds); a failed one carries the simulator's D-Bus error.

#include "simcontrolproxy.h"

#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// Re-runs this test executable once under its own dbus-run-session, so every test executable has
// a private session bus: no test meets another test's simulator, nor the desktop's own client.
// Call first thing in main(); without dbus-run-session it warns and carries on.
void runOnPrivateSessionBus(int argc, char *argv[]);

// QTEST_GUILESS_MAIN / QTEST_MAIN on a private session bus.
#define LUMOTALK_PRIVATE_BUS_MAIN(TestObject, Application)                                                   \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        runOnPrivateSessionBus(argc, argv);                                                                  \
        QStandardPaths::setTestModeEnabled(true);                                                            \
        Application app(argc, argv);                                                                         \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }

// A test that needs an X display, on a private session bus. Without a display it starts
// offscreen, so the test case can still run and skip.
#define LUMOTALK_X11_TEST_MAIN(TestObject)                                                                   \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        runOnPrivateSessionBus(argc, argv);                                                                  \
        if (qEnvironmentVariableIsEmpty("DISPLAY"))                                                          \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                         \
        QStandardPaths::setTestModeEnabled(true);                                                            \
        QApplication app(argc, argv);                                                                        \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }

class SimProcess final : public QObject
{
    Q_OBJECT
public:
    using ServedPredicate = std::function<bool(const QString &command, const QString &reply)>;
    using NotifiedPredicate = std::function<bool(const QString &text)>;

    explicit SimProcess(QObject *parent = nullptr);
    ~SimProcess() override;

    // The skypesim binary of this build.
    static QString programPath();

    // Starts skypesim --headless with extra arguments and waits, at most timeoutMs, until it
    // owns the API name. False (with errorText()) if it exits or does not get there in time.
    bool start(const QStringList &arguments = {}, int timeoutMs = 10000);
    // Ends it with SIGTERM (SIGKILL if that is not enough) and waits until it is gone.
    void stop();
    // The process dies at once (SIGKILL) / stands still (SIGSTOP) / goes on (SIGCONT).
    void kill();
    void pause();
    void unpause();
    // Sends a signal; waitFinished then waits, at most timeoutMs, for the process to end.
    void sendSignal(int signalNumber);
    bool waitFinished(int timeoutMs = 5000);
    // How it ended: an exit code, or killed by a signal (crashed).
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    int exitCode() const { return m_process.exitCode(); }
    bool isRunning() const;
    qint64 pid() const;
    // What went wrong in start(), with what skypesim wrote to stderr.
    QString errorText() const;

    // The simulator's control interface.
    SimControlProxy &control() { return m_control; }

    // Every Served(command, reply) and Notified(text) seen since start() or clearSeen().
    QList<std::pair<QString, QString>> served() const { return m_served; }
    QStringList notified() const { return m_notified; }
    void clearSeen();
    // Waits, running the event loop, until a served command (already seen ones count) matches.
    bool waitServed(const ServedPredicate &predicate, int timeoutMs = 5000);
    bool waitNotified(const NotifiedPredicate &predicate, int timeoutMs = 5000);

signals:
    void servedSeen(const QString &command, const QString &reply);
    void notifiedSeen(const QString &text);

private:
    void onServed(const QString &command, const QString &reply);
    void onNotified(const QString &text);
    bool waitFor(const std::function<bool()> &done, int timeoutMs);

    mutable QProcess m_process;
    QString m_startError;
    mutable QByteArray m_stderr; // what skypesim wrote to stderr since start()
    SimControlProxy m_control;
    QList<std::pair<QString, QString>> m_served;
    QStringList m_notified;
};

// Waits for a control call's reply: empty if it succeeded, else the D-Bus error's name and text,
// so QCOMPARE(controlError(...), QString()) shows what the simulator said.
QString controlError(QDBusPendingCall call);
// The array a listing (Chats, Messages, Calls, Contacts, Traffic) returned; empty if it failed.
QJsonArray jsonArray(QDBusPendingReply<QString> reply);
