// The program's window on a real X server with a window manager, a compositor and a tray host,
// attached over the session bus to the simulator program: where the window sits, hiding and
// restoring it, the tray icon, and what the log and the list show as the client's state changes.

#include "banner.h"
#include <dbustransport.h>
#include <mainwindow.h>
#include <protocol.h>
#include <recordingreporter.h>
#include <simprocess.h>
#include <testdesktop.h>

#include <QAction>
#include <QApplication>
#include <QJsonObject>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <xcb/xcb.h>

#include <apiserver.h>
#include <loopbacktransport.h>
#include <world.h>

#include <cstdlib>
#include <cstring>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// What the X server itself says about a top-level window: the bounds of the frame the window
// manager put around it, and whether it is mapped.
struct XFrame
{
    QRect bounds;
    bool viewable = false;
};

XFrame xFrameOf(WId window)
{
    XFrame result;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return result;
    }
    xcb_window_t current = xcb_window_t(window);
    // Climb to the child of the root: the window manager's frame.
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
        result.bounds = QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                              geometry->height + 2 * geometry->border_width);
        std::free(geometry);
    }
    if (xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, xcb_window_t(window)), nullptr)) {
        result.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
    }
    xcb_disconnect(connection);
    return result;
}

// The size of the window itself (inside the frame), as the X server has it.
QSize xClientSize(WId window)
{
    QSize size;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection)) {
        if (xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(
                connection, xcb_get_geometry(connection, xcb_window_t(window)), nullptr)) {
            size = QSize(geometry->width, geometry->height);
            std::free(geometry);
        }
    }
    xcb_disconnect(connection);
    return size;
}

// What a window manager sends a window it has moved (ICCCM 4.1.5): a synthetic ConfigureNotify
// with the window's place on the root. One sent before it saw the window's last resize carries
// the size the window had before.
void sendWindowManagerConfigure(WId window, const QRect &rootBounds)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection)) {
        xcb_configure_notify_event_t event = {};
        event.response_type = XCB_CONFIGURE_NOTIFY;
        event.event = xcb_window_t(window);
        event.window = xcb_window_t(window);
        event.x = int16_t(rootBounds.x());
        event.y = int16_t(rootBounds.y());
        event.width = uint16_t(rootBounds.width());
        event.height = uint16_t(rootBounds.height());
        xcb_send_event(connection, 0, xcb_window_t(window), XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        // Once this round trip is back, the event is on its way to the window's client ahead of
        // anything that client asks for next.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    xcb_disconnect(connection);
}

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

// The 32-bit values of a window's property, as the window manager keeps them.
QList<quint32> xProperty(xcb_window_t window, const char *property)
{
    QList<quint32> values;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection)) {
        const xcb_atom_t atom = atomNamed(connection, property);
        if (xcb_get_property_reply_t *reply = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                nullptr)) {
            if (reply->format == 32) {
                const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
                for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
                    values.append(data[i]);
            }
            std::free(reply);
        }
    }
    xcb_disconnect(connection);
    return values;
}

xcb_window_t rootWindow()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_disconnect(connection);
    return root;
}

// Iconic in the ICCCM's WM_STATE: minimised by the window manager.
bool xIconic(WId window)
{
    const QList<quint32> state = xProperty(xcb_window_t(window), "WM_STATE");
    return !state.isEmpty() && state.constFirst() == 3;
}

bool xStaysAbove(WId window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const xcb_atom_t above = atomNamed(connection, "_NET_WM_STATE_ABOVE");
    xcb_disconnect(connection);
    return xProperty(xcb_window_t(window), "_NET_WM_STATE").contains(above);
}

quint32 xActiveWindow()
{
    return xProperty(rootWindow(), "_NET_ACTIVE_WINDOW").value(0);
}

// What a task bar or window list does to bring a window back.
bool activateThroughWindowManager(WId window)
{
    return QProcess::execute(u"xdotool"_s, {u"windowactivate"_s, QString::number(window)}) == 0;
}

// The simulator in this process, with a look at the X server while the silent-mode command is
// under way.
class WatchedLoopback final : public Transport
{
public:
    WatchedLoopback(ApiServer *server, std::function<void()> duringSilentMode)
        : m_inner(new LoopbackTransport(server, this))
        , m_duringSilentMode(std::move(duringSilentMode))
    {
        connect(m_inner, &Transport::notificationReceived, this, &Transport::notificationReceived);
        connect(m_inner, &Transport::serviceAvailabilityChanged, this,
                &Transport::serviceAvailabilityChanged);
    }
    bool isServiceAvailable() const override { return m_inner->isServiceAvailable(); }
    void invokeAsync(const QString &command, int timeoutMs, ReplyHandler done) override
    {
        if (command.contains(u"SET SILENT_MODE ON"_s))
            m_duringSilentMode();
        m_inner->invokeAsync(command, timeoutMs, std::move(done));
    }

private:
    LoopbackTransport *m_inner;
    std::function<void()> m_duringSilentMode;
};

} // namespace

class TestMainWindowX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void noTrayMinimisesUntilTrayAppears();
    void windowPlacedAtItsInitialFrame();
    void trayIconPresent();
    void bannerAndCallListOverTheBus();
    void reattachWhenSimulatorRestarts();
    void restartShowsNewCaptionAndBanner();
    void hideAndRestoreExactlyAcrossRestart();
    void silentModeDropsStayOnTopForTheCommand();

private:
    void makeWindow();
    bool waitAttached(int timeoutMs = 10000);
    QStringList log() const
    {
        return m_window->findChild<QPlainTextEdit *>(u"log"_s)->toPlainText().split(u'\n');
    }
    QStringList calls() const;
    QRect settledFrame() const;
    QString shoot(const QString &name);

    TestDesktop m_desktop;
    SimProcess m_sim;
    std::unique_ptr<MainWindow> m_window;
    std::shared_ptr<RecordingReporter> m_reporter;
};

void TestMainWindowX11::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != u"xcb")
        QSKIP("needs an X display");
    QVERIFY(m_desktop.startWindowManager());
    QVERIFY(m_desktop.startCompositor());
    QVERIFY2(m_sim.start(), qPrintable(m_sim.errorText()));
}

void TestMainWindowX11::init()
{
    makeWindow();
}

void TestMainWindowX11::cleanup()
{
    if (QTest::currentTestFailed() && m_window)
        shoot(u"failed-"_s + QString::fromLatin1(QTest::currentTestFunction()));
    m_window.reset();
    QVERIFY2(m_reporter->reports.isEmpty(), qPrintable(m_reporter->reports.join(u'\n')));
}

void TestMainWindowX11::makeWindow()
{
    m_window.reset();
    m_reporter = std::make_shared<RecordingReporter>();
    MainWindow::Environment environment;
    environment.transportFactory = [] { return std::make_unique<DBusTransport>(); };
    environment.errorReporter = m_reporter;
    m_window = std::make_unique<MainWindow>(std::move(environment));
}

bool TestMainWindowX11::waitAttached(int timeoutMs)
{
    QSignalSpy attached(m_window.get(), &MainWindow::attached);
    if (!m_window->isVisible())
        m_window->start();
    return attached.wait(timeoutMs);
}

QStringList TestMainWindowX11::calls() const
{
    QStringList lines;
    const auto *list = m_window->findChild<QListWidget *>(u"callList"_s);
    for (int row = 0; row < list->count(); ++row)
        lines.append(list->item(row)->text());
    return lines;
}

// The frame as this program sees it once it has taken in everything the X server sent so far:
// what the X server says can be ahead of the events still queued for the program.
QRect TestMainWindowX11::settledFrame() const
{
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    return m_window->frameGeometry();
}

QString TestMainWindowX11::shoot(const QString &name)
{
    QCoreApplication::processEvents();
    const QString path = TestDesktop::screenshot(u"lumotalk-"_s + name);
    qInfo("screenshot: %s", qPrintable(path));
    return path;
}

void TestMainWindowX11::noTrayMinimisesUntilTrayAppears()
{
    QVERIFY(!TestDesktop::selectionOwned(u"_NET_SYSTEM_TRAY_S0"_s));
    QVERIFY(waitAttached());
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(log().constLast().startsWith(u"No notification area"_s)); // still there after the banner
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const WId window = m_window->winId();
    QTRY_COMPARE(xFrameOf(window).bounds, MainWindow::InitialFrame);
    QCOMPARE(settledFrame(), MainWindow::InitialFrame);
    shoot(u"no-tray-notice"_s);
    // What mutter needs to minimise it and task bars to list it: a normal window, offered to be
    // minimised, not skipping the task bar.
    {
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        const xcb_atom_t normal = atomNamed(connection, "_NET_WM_WINDOW_TYPE_NORMAL");
        const xcb_atom_t minimise = atomNamed(connection, "_NET_WM_ACTION_MINIMIZE");
        const xcb_atom_t skipTaskbar = atomNamed(connection, "_NET_WM_STATE_SKIP_TASKBAR");
        xcb_disconnect(connection);
        QCOMPARE(xProperty(xcb_window_t(window), "_NET_WM_WINDOW_TYPE"), QList<quint32>{normal});
        QTRY_VERIFY(xProperty(xcb_window_t(window), "_NET_WM_ALLOWED_ACTIONS").contains(minimise));
        QVERIFY(!xProperty(xcb_window_t(window), "_NET_WM_STATE").contains(skipTaskbar));
    }

    // Nothing could bring back a window out of sight: the window manager minimises it instead,
    // and its window list brings it back.
    auto *minimum = m_window->findChild<QPushButton *>(u"minimumButton"_s);
    minimum->click();
    QVERIFY(m_window->isHiddenAway());
    QTRY_VERIFY(xIconic(window));
    QVERIFY(!xFrameOf(window).viewable);
    QVERIFY(activateThroughWindowManager(window));
    QTRY_VERIFY(xFrameOf(window).viewable);
    QTRY_VERIFY(!m_window->isHiddenAway());
    QTRY_COMPARE(xFrameOf(window).bounds, MainWindow::InitialFrame);

    // A tray host starts: from now on the icon hides and brings back the window.
    QVERIFY(m_desktop.startTray());
    auto *tray = m_window->findChild<QSystemTrayIcon *>(u"trayIcon"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!tray->geometry().isEmpty(), 10000);
    minimum->click();
    QVERIFY(m_window->isHiddenAway());
    QTRY_VERIFY(!xFrameOf(window).viewable);
    QVERIFY(!xIconic(window));
    // The double-click itself: pointer events synthesised for this test process do not reach the
    // icon on Xvfb, so the icon's own activation stands in for them here.
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(!m_window->isHiddenAway());
    QTRY_VERIFY(xFrameOf(window).viewable);
    QTRY_COMPARE(xFrameOf(window).bounds, MainWindow::InitialFrame);
    QCOMPARE(settledFrame(), MainWindow::InitialFrame);
}

void TestMainWindowX11::windowPlacedAtItsInitialFrame()
{
    QVERIFY(waitAttached());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const WId window = m_window->winId();
    QTRY_COMPARE(xFrameOf(window).bounds, QRect(220, 129, 805, 297));
    QCOMPARE(settledFrame(), QRect(220, 129, 805, 297));
    QCOMPARE(m_window->size(), xClientSize(window));
    QVERIFY(m_window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));

    // The window manager's word on the window's place, sent before it saw the last resize, does
    // not make the window lay itself out for the size it had before.
    const QRect inside = m_window->geometry();
    sendWindowManagerConfigure(window, QRect(inside.topLeft(), QSize(805, 297)));
    QCOMPARE(settledFrame(), QRect(220, 129, 805, 297));
    QCOMPARE(m_window->size(), xClientSize(window));
    const QString shot = shoot(u"main-window"_s);
    QVERIFY(QFile::exists(shot));
}

void TestMainWindowX11::trayIconPresent()
{
    QVERIFY(m_desktop.startTray());
    QVERIFY(waitAttached());
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    auto *tray = m_window->findChild<QSystemTrayIcon *>(u"trayIcon"_s);
    QVERIFY(tray->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!tray->geometry().isEmpty(), 10000);
    QCOMPARE(tray->toolTip(), u"Lumotalk"_s);
    QVERIFY(!log().constFirst().startsWith(u"No notification area"_s));
}

void TestMainWindowX11::bannerAndCallListOverTheBus()
{
    m_window->start();
    m_window->logLine(u"written before the attach"_s);
    QSignalSpy attached(m_window.get(), &MainWindow::attached);
    QVERIFY(attached.wait(10000) || attached.count() == 1);
    QCOMPARE(log(), Banner);
    QCOMPARE(calls(), QStringList{u"No active calls."_s});

    const int call = m_sim.control().CallMe(u"alice"_s).value();
    QVERIFY(call > 0);
    QTRY_COMPARE(calls(), QStringList{u"alice "_s + Protocol::callStatusText(Protocol::CallRinging)});
    QCOMPARE(controlError(m_sim.control().LocalAnswer(call)), QString());
    QTRY_COMPARE(calls(), QStringList{u"alice "_s + Protocol::callStatusText(Protocol::CallInProgress)});
    shoot(u"call-in-progress"_s);

    QCOMPARE(controlError(m_sim.control().HangUp(call)), QString());
    QTRY_COMPARE(calls(), QStringList{u"No active calls."_s});
    QCOMPARE(log().mid(Banner.size()),
             (QStringList{u"alice dropped (from the conference)."_s, u"All active calls are now finished."_s,
                          u"To start hosting again, type /host in Skype chat."_s}));
}

void TestMainWindowX11::reattachWhenSimulatorRestarts()
{
    QVERIFY(waitAttached());
    m_window->logLine(u"a line of the first session"_s);
    QSignalSpy attached(m_window.get(), &MainWindow::attached);
    m_sim.stop();
    QVERIFY2(m_sim.start(), qPrintable(m_sim.errorText()));
    QVERIFY(attached.wait(10000));
    QCOMPARE(log(), Banner);
}

void TestMainWindowX11::restartShowsNewCaptionAndBanner()
{
    QVERIFY(waitAttached());
    m_window->conference().hosting = true;
    m_window->logLine(u"before the restart"_s);
    QSignalSpy attached(m_window.get(), &MainWindow::attached);
    m_window->armRestartTimer();
    QVERIFY(attached.wait(10000));
    QCOMPARE(m_window->windowTitle(), u"ぬむぬむ☆"_s);
    QCOMPARE(log(), Banner);
    QCOMPARE(m_window->conference().hosting, false);
    shoot(u"after-restart"_s);
}

void TestMainWindowX11::hideAndRestoreExactlyAcrossRestart()
{
    QVERIFY(m_desktop.startTray());
    QVERIFY(waitAttached());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const WId window = m_window->winId();
    // Moved and resized by the user first, so that the design place proves nothing.
    const QRect before(300, 250, 700, 260);
    m_window->setOuterBounds(before);
    QTRY_COMPARE(xFrameOf(window).bounds, before);
    QCOMPARE(settledFrame(), before);

    m_window->findChild<QPushButton *>(u"minimumButton"_s)->click();
    QVERIFY(m_window->isHiddenAway());
    // Window managers pull windows back from beyond the screens: it is unmapped instead.
    QTRY_VERIFY(!xFrameOf(window).viewable);
    shoot(u"hidden"_s);

    QSignalSpy attached(m_window.get(), &MainWindow::attached);
    m_window->findChild<QPushButton *>(u"restartButton"_s)->click();
    QVERIFY(attached.wait(10000));
    QVERIFY(m_window->isHiddenAway());
    QVERIFY(!xFrameOf(window).viewable);

    // The user works in another window meanwhile; bringing this one back does not take the focus.
    QWidget other;
    other.setWindowTitle(u"another program"_s);
    other.setGeometry(1200, 600, 300, 200);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_COMPARE(xActiveWindow(), quint32(other.winId()));

    m_window->findChild<QAction *>(u"showAction"_s)->trigger();
    QTRY_VERIFY(xFrameOf(window).viewable);
    QTRY_COMPARE(xFrameOf(window).bounds, before);
    QCOMPARE(settledFrame(), before);
    QCOMPARE(xActiveWindow(), quint32(other.winId()));
    QVERIFY(other.isActiveWindow());
    // A user time of 0 on the window is what asks the window manager not to focus it.
    QCOMPARE(xProperty(xcb_window_t(window), "_NET_WM_USER_TIME"), QList<quint32>{0});
    shoot(u"restored"_s);
}

void TestMainWindowX11::silentModeDropsStayOnTopForTheCommand()
{
    World world;
    ApiServer server(&world);
    bool aboveDuringCommand = true;
    int commands = 0;
    const auto dropWindow = qScopeGuard([this] { m_window.reset(); }); // before the simulator goes
    m_window.reset();
    MainWindow::Environment environment;
    environment.transportFactory = [&]() -> std::unique_ptr<Transport> {
        return std::make_unique<WatchedLoopback>(&server, [&] {
            ++commands;
            const WId window = m_window->winId();
            // The window manager has taken the window off the top before the command goes out.
            QTRY_VERIFY(!xStaysAbove(window));
            aboveDuringCommand = xStaysAbove(window);
        });
    };
    environment.errorReporter = m_reporter;
    m_window = std::make_unique<MainWindow>(std::move(environment));
    QVERIFY(waitAttached());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const WId window = m_window->winId();
    QTRY_VERIFY(xStaysAbove(window));

    m_window->findChild<QPushButton *>(u"silentButton"_s)->click();
    QCOMPARE(commands, 1);
    QVERIFY(!aboveDuringCommand);
    QTRY_VERIFY(xStaysAbove(window));
    QTRY_COMPARE(xFrameOf(window).bounds, MainWindow::InitialFrame);
}

LUMOTALK_X11_TEST_MAIN(TestMainWindowX11)
#include "tst_appwindow_x11.moc"
