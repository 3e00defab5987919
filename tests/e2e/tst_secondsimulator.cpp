// A second skypesim on the same session bus cannot be the client too: a plain second start (as
// from the desktop menu) shows the running simulator's window; one that asks for something the
// running one cannot give (no window), or one against a simulator without a window, says that the
// name is taken and fails. Either way the first keeps the client's name.

#include <dbusnames.h>
#include <simprocess.h>
#include <testdesktop.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The simulator's main window, as the window manager lists it; 0 while it has none in sight.
QString visibleWindowOf(qint64 pid)
{
    QProcess search;
    search.start(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(pid),
                                u"--name"_s, u"skypesim"_s});
    search.waitForFinished(5000);
    return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
}

QStringList programLines(const QByteArray &text)
{
    QStringList lines;
    for (const QString &line : QString::fromLocal8Bit(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u"QStandardPaths:"_s)) // the test machine's, not the program's
            lines.append(line);
    }
    return lines;
}

} // namespace

class TestSecondSimulator final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondStart_data();
    void secondStart();

private:
    TestDesktop m_desktop;
};

void TestSecondSimulator::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != u"xcb")
        QSKIP("needs an X display");
    QVERIFY(m_desktop.startWindowManager());
}

void TestSecondSimulator::secondStart_data()
{
    QTest::addColumn<bool>("firstWindowed");
    QTest::addColumn<QStringList>("secondArguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    const QString taken =
        u"skypesim: the bus name org.lumotalk.SkypeSim is already taken: another skypesim runs "
        u"on this session bus"_s;
    QTest::newRow("plain, a simulator with a window runs")
        << true << QStringList() << 0 << u"skypesim is already running; showing its window."_s;
    QTest::newRow("headless, a simulator with a window runs")
        << true << QStringList{u"--headless"_s} << 4 << taken;
    QTest::newRow("another setting, a simulator with a window runs")
        << true << QStringList{u"--no-auto-allow"_s} << 4 << taken;
    QTest::newRow("plain, a headless simulator runs") << false << QStringList() << 4 << taken;
}

void TestSecondSimulator::secondStart()
{
    QFETCH(bool, firstWindowed);
    QFETCH(QStringList, secondArguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setStandardOutputFile(QProcess::nullDevice());
    first.setStandardErrorFile(QProcess::nullDevice());
    first.start(SimProcess::programPath(), firstWindowed ? QStringList() : QStringList{u"--headless"_s});
    QVERIFY(first.waitForStarted(5000));
    const auto end = qScopeGuard([&first] {
        first.terminate();
        if (!first.waitForFinished(5000))
            first.kill();
    });
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QTRY_VERIFY_WITH_TIMEOUT(bus->servicePid(DBusNames::ApiService).value() == first.processId(), 10000);
    QString window;
    if (firstWindowed) {
        QTRY_VERIFY_WITH_TIMEOUT(!(window = visibleWindowOf(first.processId())).isEmpty(), 10000);
        // Out of the way, as a user may leave it.
        QCOMPARE(QProcess::execute(u"xdotool"_s, {u"windowminimize"_s, u"--sync"_s, window}), 0);
        QVERIFY(visibleWindowOf(first.processId()).isEmpty());
    }

    QProcess second;
    second.setProcessEnvironment(environment);
    second.setStandardOutputFile(QProcess::nullDevice());
    second.start(SimProcess::programPath(), secondArguments);
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), exitCode);
    QCOMPARE(programLines(second.readAllStandardError()), QStringList{said});

    QCOMPARE(bus->servicePid(DBusNames::ApiService).value(), quint32(first.processId()));
    QCOMPARE(bus->servicePid(DBusNames::SimControlService).value(), quint32(first.processId()));
    if (firstWindowed && exitCode == 0)
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindowOf(first.processId()), window, 5000);
}

LUMOTALK_X11_TEST_MAIN(TestSecondSimulator)

#include "tst_secondsimulator.moc"
