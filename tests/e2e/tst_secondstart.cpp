// One Lumotalk per session. The first program runs in this test (the main window, attached over
// the private session bus to the simulator program, serving org.freedesktop.Application as the
// program does); the second start is the real lumotalk binary on the same bus and X server. The
// second start must show the first one's window and end without attaching; a launcher, a dock or
// a script reach the first one over the bus.

#include <applicationnames.h>
#include <applicationproxy.h>
#include <applicationservice.h>
#include <dbustransport.h>
#include <mainwindow.h>
#include <recordingreporter.h>
#include <sessionapplication.h>
#include <simprocess.h>
#include <testdesktop.h>

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

const QString AlreadyRunning = u"Lumotalk is already running; showing its window."_s;

xcb_atom_t atomNamed(xcb_connection_t *connection, const char *name)
{
    xcb_atom_t atom = XCB_NONE;
    if (xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr)) {
        atom = reply->atom;
        std::free(reply);
    }
    return atom;
}

// A property of a window as the X server has it: its bytes, and its 32-bit values.
QByteArray xPropertyBytes(xcb_window_t window, const char *property)
{
    QByteArray bytes;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection)) {
        if (xcb_get_property_reply_t *reply = xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, window, atomNamed(connection, property),
                                 XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                nullptr)) {
            // The length is in bytes already, whatever the format.
            bytes = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
            std::free(reply);
        }
    }
    xcb_disconnect(connection);
    return bytes;
}

xcb_window_t rootWindow()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_disconnect(connection);
    return root;
}

quint32 xActiveWindow()
{
    const QByteArray value = xPropertyBytes(rootWindow(), "_NET_ACTIVE_WINDOW");
    return value.size() >= 4 ? *reinterpret_cast<const quint32 *>(value.constData()) : 0;
}

// The frame as the program sees it once it has taken in everything the X server sent so far.
QRect settledFrame(const QWidget &window)
{
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    return window.frameGeometry();
}

// The bounds of the frame the window manager put around a top-level window, as the X server has them.
QRect xFrameOf(WId window)
{
    QRect bounds;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    xcb_window_t current = xcb_window_t(window);
    for (;;) {
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, current), nullptr);
        if (!tree)
            break;
        const bool top = tree->parent == tree->root;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (top)
            break;
        current = parent;
    }
    if (xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, current), nullptr)) {
        bounds = QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                       geometry->height + 2 * geometry->border_width);
        std::free(geometry);
    }
    xcb_disconnect(connection);
    return bounds;
}

bool xViewable(WId window)
{
    bool viewable = false;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, xcb_window_t(window)), nullptr)) {
        viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
    }
    xcb_disconnect(connection);
    return viewable;
}

// The X server's time now, as a launcher puts it into a start-up id: the time of a property change.
quint32 xServerTime()
{
    quint32 time = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 4,
                        "time");
    xcb_flush(connection);
    while (xcb_generic_event_t *event = xcb_wait_for_event(connection)) {
        const bool property = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        if (property)
            time = reinterpret_cast<xcb_property_notify_event_t *>(event)->time;
        std::free(event);
        if (property)
            break;
    }
    xcb_destroy_window(connection, window);
    xcb_disconnect(connection);
    return time;
}

// Start-up messages (the freedesktop start-up notification) sent to the root window while it lives,
// reassembled from their 20-byte pieces.
class StartupMessages final
{
public:
    StartupMessages()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, &mask);
        m_begin = atomNamed(m_connection, "_NET_STARTUP_INFO_BEGIN");
        m_more = atomNamed(m_connection, "_NET_STARTUP_INFO");
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~StartupMessages() { xcb_disconnect(m_connection); }
    StartupMessages(const StartupMessages &) = delete;
    StartupMessages &operator=(const StartupMessages &) = delete;

    QStringList received()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (message->type == m_begin)
                    m_pending[message->window].clear();
                if (message->type == m_begin || message->type == m_more) {
                    QByteArray &text = m_pending[message->window];
                    text.append(reinterpret_cast<const char *>(message->data.data8), 20);
                    if (const qsizetype end = text.indexOf('\0'); end >= 0) {
                        m_messages.append(QString::fromUtf8(text.left(end)));
                        m_pending.remove(message->window);
                    }
                }
            }
            std::free(event);
        }
        return m_messages;
    }

private:
    xcb_connection_t *m_connection;
    xcb_atom_t m_begin = XCB_NONE;
    xcb_atom_t m_more = XCB_NONE;
    QHash<xcb_window_t, QByteArray> m_pending;
    QStringList m_messages;
};

// The bus names of the connections that asked the client to let them attach.
QSet<QString> namesThatAttached(SimProcess &sim)
{
    QSet<QString> clients;
    for (const QJsonValue &entry : jsonArray(sim.control().Traffic())) {
        const QJsonObject object = entry.toObject();
        if (object.value(u"kind"_s).toString() == u"command" &&
            object.value(u"text"_s).toString().startsWith(u"NAME "_s))
            clients.insert(object.value(u"client"_s).toString());
    }
    return clients;
}

// A start of the real program, followed here with the event loop running, so the first program
// in this process answers meanwhile.
struct Run
{
    int exitCode = -1;
    bool finished = false;
    qint64 elapsedMs = 0;
    QStringList stderrLines;
};

Run runProgram(const QProcessEnvironment &environment, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    QSignalSpy finished(&process, &QProcess::finished);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(LUMOTALK_PATH), {});
    Run run;
    run.finished = process.waitForStarted(5000) && finished.wait(timeoutMs);
    run.elapsedMs = clock.elapsed();
    if (!run.finished) {
        process.kill();
        process.waitForFinished(3000);
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    for (const QString &line : QString::fromLocal8Bit(process.readAllStandardError()).split(u'\n')) {
        // Qt's own notes about the test machine's environment are not the program's.
        if (!line.isEmpty() && !line.startsWith(u"QStandardPaths:"_s))
            run.stderrLines.append(line);
    }
    return run;
}

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.remove(u"DESKTOP_STARTUP_ID"_s);
    environment.remove(u"XDG_ACTIVATION_TOKEN"_s);
    return environment;
}

} // namespace

class TestSecondStart final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void secondStartShowsTheRunningWindow_data();
    void secondStartShowsTheRunningWindow();
    void requestsOverTheBus_data();
    void requestsOverTheBus();
    void holderThatNeverAnswers();

private:
    bool startFirst();
    void hideToTray();

    TestDesktop m_desktop;
    SimProcess m_sim;
    std::unique_ptr<ApplicationService> m_service;
    std::unique_ptr<MainWindow> m_window;
    std::shared_ptr<RecordingReporter> m_reporter;
};

void TestSecondStart::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != u"xcb")
        QSKIP("needs an X display");
    QVERIFY(m_desktop.startWindowManager());
    QVERIFY(m_desktop.startTray());
    QVERIFY2(m_sim.start(), qPrintable(m_sim.errorText()));
}

void TestSecondStart::init()
{
    m_sim.control().ClearTraffic().waitForFinished();
    QVERIFY(startFirst());
}

void TestSecondStart::cleanup()
{
    if (QTest::currentTestFailed() && m_window)
        TestDesktop::screenshot(u"secondstart-failed-"_s + QString::fromLatin1(QTest::currentTestFunction()));
    m_window.reset();
    m_service.reset();
    QDBusConnection::sessionBus().interface()->unregisterService(ApplicationNames::LumotalkService);
    if (m_reporter)
        QVERIFY2(m_reporter->reports.isEmpty(), qPrintable(m_reporter->reports.join(u'\n')));
}

// The program's start, as main() does it, with the window attached.
bool TestSecondStart::startFirst()
{
    m_service = std::make_unique<ApplicationService>(lumotalkActions());
    if (claimSessionOrShowRunning(*m_service, {}))
        return false;
    m_reporter = std::make_shared<RecordingReporter>();
    MainWindow::Environment environment;
    environment.transportFactory = [] { return std::make_unique<DBusTransport>(); };
    environment.errorReporter = m_reporter;
    m_window = std::make_unique<MainWindow>(std::move(environment));
    serveApplicationRequests(*m_service, *m_window);
    QSignalSpy attached(m_window.get(), &MainWindow::attached);
    m_window->start();
    return attached.wait(10000) && QTest::qWaitForWindowExposed(m_window.get());
}

void TestSecondStart::hideToTray()
{
    const WId window = m_window->winId();
    m_window->findChild<QPushButton *>(u"minimumButton"_s)->click();
    QVERIFY(m_window->isHiddenAway());
    QTRY_VERIFY(!xViewable(window));
}

void TestSecondStart::secondStartShowsTheRunningWindow_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("fromLauncher");
    QTest::newRow("window shown, started from a terminal") << false << false;
    QTest::newRow("hidden to the tray, started from a terminal") << true << false;
    QTest::newRow("window shown, started by a launcher") << false << true;
    QTest::newRow("hidden to the tray, started by a launcher") << true << true;
}

void TestSecondStart::secondStartShowsTheRunningWindow()
{
    QFETCH(bool, hidden);
    QFETCH(bool, fromLauncher);
    const WId window = m_window->winId();
    const QRect place(300, 250, 700, 260);
    m_window->setOuterBounds(place);
    QTRY_COMPARE(xFrameOf(window), place);
    // The program's own view too, once it has taken in what the X server sent: hiding saves that.
    QTRY_COMPARE(settledFrame(*m_window), place);
    const QSet<QString> attachedBefore = namesThatAttached(m_sim);
    QCOMPARE(attachedBefore.size(), 1);
    if (hidden)
        hideToTray();

    QProcessEnvironment environment = programEnvironment();
    const QString startupId =
        u"launcher-%1_TIME%2"_s.arg(QCoreApplication::applicationPid()).arg(xServerTime());
    if (fromLauncher)
        environment.insert(u"DESKTOP_STARTUP_ID"_s, startupId);
    StartupMessages startupMessages;
    const Run second = runProgram(environment, 10000);
    qInfo("the second start ended after %lld ms", second.elapsedMs);
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.stderrLines, QStringList{AlreadyRunning});

    // The window is back where it was, and the one program attached is the first.
    QTRY_VERIFY(xViewable(window));
    QVERIFY(!m_window->isHiddenAway());
    QTRY_COMPARE(xFrameOf(window), place);
    QCOMPARE(namesThatAttached(m_sim), attachedBefore);
    if (fromLauncher) {
        // The launch's id and time stamp let the window take the focus.
        QCOMPARE(xPropertyBytes(xcb_window_t(window), "_NET_STARTUP_ID"), startupId.toUtf8());
        QTRY_COMPARE(xActiveWindow(), quint32(window));
        // The launcher's busy feedback ends.
        QTRY_VERIFY(startupMessages.received().contains(u"remove: ID="_s + startupId));
    }
    QCOMPARE(startupMessages.received().size(), fromLauncher ? 1 : 0);
}

void TestSecondStart::requestsOverTheBus_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QVariantList>("parameter");
    QTest::addColumn<QStringList>("uris");
    QTest::addColumn<bool>("hideFirst");
    QTest::addColumn<QString>("error");   // the D-Bus error's name, or empty
    QTest::addColumn<bool>("shown");      // the window is in sight afterwards
    QTest::addColumn<bool>("overlayBox"); // the "Lumotalk" box afterwards
    const QString invalidArgs = u"org.freedesktop.DBus.Error.InvalidArgs"_s;
    QTest::newRow("Activate, hidden") << u"Activate"_s << QString() << QVariantList() << QStringList() << true
                                      << QString() << true << false;
    QTest::newRow("Open, no files, hidden")
        << u"Open"_s << QString() << QVariantList() << QStringList() << true << QString() << true << false;
    QTest::newRow("Open with files") << u"Open"_s << QString() << QVariantList()
                                     << QStringList{u"file:///tmp/x"_s} << true
                                     << u"org.freedesktop.DBus.Error.NotSupported"_s << false << false;
    QTest::newRow("show, hidden") << u"ActivateAction"_s << u"show"_s << QVariantList() << QStringList()
                                  << true << QString() << true << false;
    // The overlay brings the main window above it, as ticking the box does.
    QTest::newRow("overlay-on, hidden") << u"ActivateAction"_s << u"overlay-on"_s << QVariantList()
                                        << QStringList() << true << QString() << true << true;
    QTest::newRow("overlay-off, hidden") << u"ActivateAction"_s << u"overlay-off"_s << QVariantList()
                                         << QStringList() << true << QString() << false << false;
    QTest::newRow("overlay-off") << u"ActivateAction"_s << u"overlay-off"_s << QVariantList() << QStringList()
                                 << false << QString() << true << false;
    QTest::newRow("unknown action") << u"ActivateAction"_s << u"reboot"_s << QVariantList() << QStringList()
                                    << true << invalidArgs << false << false;
    QTest::newRow("action with a parameter")
        << u"ActivateAction"_s << u"overlay-on"_s << QVariantList{QVariant::fromValue(QDBusVariant(true))}
        << QStringList() << false << invalidArgs << true << false;
}

void TestSecondStart::requestsOverTheBus()
{
    QFETCH(QString, method);
    QFETCH(QString, action);
    QFETCH(QVariantList, parameter);
    QFETCH(QStringList, uris);
    QFETCH(bool, hideFirst);
    QFETCH(QString, error);
    QFETCH(bool, shown);
    QFETCH(bool, overlayBox);
    auto *box = m_window->findChild<QCheckBox *>(u"overlayModeBox"_s);
    if (action == u"overlay-off") {
        box->setChecked(true);
        QVERIFY(box->isChecked());
    }
    if (hideFirst)
        hideToTray();

    // A caller of its own on the bus, as a launcher or a script is.
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"caller"_s);
    const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(u"caller"_s); });
    ApplicationProxy application(ApplicationNames::LumotalkService, ApplicationNames::LumotalkPath, caller);
    QDBusPendingCall call = method == u"Activate" ? application.Activate({})
                            : method == u"Open"   ? application.Open(uris, {})
                                                  : application.ActivateAction(action, parameter, {});
    QDBusPendingCallWatcher watcher(call);
    QSignalSpy answered(&watcher, &QDBusPendingCallWatcher::finished);
    QVERIFY(answered.wait(5000));
    QCOMPARE(call.isError() ? call.error().name() : QString(), error);

    if (shown)
        QTRY_VERIFY(xViewable(m_window->winId()));
    QCoreApplication::processEvents();
    QCOMPARE(xViewable(m_window->winId()), shown);
    QCOMPARE(!m_window->isHiddenAway(), shown);
    QCOMPARE(box->isChecked(), overlayBox);
    box->setChecked(false);
}

// A first program that has stopped (here: SIGSTOP) holds the name but cannot answer: the second
// start gives up after its wait, says so and fails, and attaches nowhere either.
void TestSecondStart::holderThatNeverAnswers()
{
    // The first program is the real one this time, so it can be stopped.
    m_window.reset();
    m_service.reset();
    QDBusConnection::sessionBus().interface()->unregisterService(ApplicationNames::LumotalkService);
    m_sim.control().ClearTraffic().waitForFinished();
    QProcess first;
    first.setProcessEnvironment(programEnvironment());
    first.setStandardOutputFile(QProcess::nullDevice());
    first.setStandardErrorFile(QProcess::nullDevice());
    first.start(QStringLiteral(LUMOTALK_PATH), {});
    QVERIFY(first.waitForStarted(5000));
    const auto end = qScopeGuard([&first] {
        ::kill(pid_t(first.processId()), SIGCONT);
        first.terminate();
        if (!first.waitForFinished(5000))
            first.kill();
    });
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QTRY_VERIFY_WITH_TIMEOUT(bus->servicePid(ApplicationNames::LumotalkService).value() == first.processId(),
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(namesThatAttached(m_sim).size(), 1, 10000);
    const QSet<QString> attachedBefore = namesThatAttached(m_sim);
    ::kill(pid_t(first.processId()), SIGSTOP);

    const Run second = runProgram(programEnvironment(), 10000);
    qInfo("the second start ended after %lld ms", second.elapsedMs);
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(second.stderrLines.size(), 1);
    QVERIFY2(second.stderrLines.constFirst().contains(u"did not answer within 2 seconds"_s),
             qPrintable(second.stderrLines.constFirst()));
    // It waited for the answer rather than giving up at once; the bus's timer may fire a little early.
    QVERIFY(second.elapsedMs >= 1500);
    QCOMPARE(namesThatAttached(m_sim), attachedBefore);

    // Going on, the first program is still the one.
    ::kill(pid_t(first.processId()), SIGCONT);
    QCOMPARE(bus->servicePid(ApplicationNames::LumotalkService).value(), quint32(first.processId()));
    QVERIFY(first.state() == QProcess::Running);
}

LUMOTALK_X11_TEST_MAIN(TestSecondStart)

#include "tst_secondstart.moc"
