// The program's windows on the XWayland of a real Wayland compositor, headless, as in a Wayland
// session: GNOME's mutter (scripts/with-mutter.sh) or sway (scripts/with-sway.sh), named by
// LUMOTALK_TEST_COMPOSITOR. Without a tray, "Minimum" must minimise through mutter and the window
// must come back from where mutter lists windows; sway minimises nothing, so there the window
// stays and the log says why. mutter has no layer shell, so the overlay must stay closed rather
// than take the desktop's clicks; on sway it opens as a layer surface.

#include <mainwindow.h>
#include <overlayswitch.h>
#include <recordingreporter.h>
#include <waylandoverlay.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// A connection of the test's own, so what it reads is what mutter has set, not Qt's view.
class XConnection final
{
public:
    XConnection()
        : m_connection(xcb_connect(nullptr, nullptr))
    {}
    ~XConnection() { xcb_disconnect(m_connection); }

    xcb_atom_t atom(const char *name) const
    {
        xcb_atom_t found = XCB_NONE;
        if (auto *reply = xcb_intern_atom_reply(
                m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr)) {
            found = reply->atom;
            std::free(reply);
        }
        return found;
    }
    QList<quint32> property(xcb_window_t window, const char *name) const
    {
        QList<quint32> values;
        if (auto *reply = xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                nullptr)) {
            if (reply->format == 32) {
                const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
                for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
                    values.append(data[i]);
            }
            std::free(reply);
        }
        return values;
    }
    bool iconic(xcb_window_t window) const { return property(window, "WM_STATE").value(0) == 3; }
    // What an overview or window list does to bring a window back (EWMH, source: a pager).
    void activate(xcb_window_t window) const
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t *m_connection;
};

} // namespace

class TestDesktopWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void minimumWithoutTrayComesBackFromTheWindowList();
    void minimumWhereNothingMinimises();
    void overlayStaysClosedWithoutLayerShell();
    void overlayOnTheLayerShell();

private:
    QByteArray m_compositor;
};

void TestDesktopWayland::initTestCase()
{
    m_compositor = qgetenv("LUMOTALK_TEST_COMPOSITOR");
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || QGuiApplication::platformName() != u"xcb" ||
        m_compositor.isEmpty())
        QSKIP("runs inside a compositor: scripts/with-mutter.sh or scripts/with-sway.sh");
}

void TestDesktopWayland::minimumWithoutTrayComesBackFromTheWindowList()
{
    if (m_compositor != "mutter")
        QSKIP("mutter's");
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    // mutter runs on software rendering on a machine that may be busy: its answers get time.
    constexpr int Patience = 20000;
    auto reporter = std::make_shared<RecordingReporter>();
    MainWindow::Environment environment;
    environment.errorReporter = reporter; // no client to attach to: that error is expected
    MainWindow window(std::move(environment));
    window.start();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto id = xcb_window_t(window.winId());
    XConnection x;
    // What mutter goes by: a window it offers to minimise and lists.
    QTRY_VERIFY_WITH_TIMEOUT(
        x.property(id, "_NET_WM_ALLOWED_ACTIONS").contains(x.atom("_NET_WM_ACTION_MINIMIZE")), Patience);
    QVERIFY(!x.property(id, "_NET_WM_STATE").contains(x.atom("_NET_WM_STATE_SKIP_TASKBAR")));

    auto state = [&] {
        return u"WM_STATE %1, _NET_WM_STATE %2 atoms, Qt state %3, hidden away %4"_s
            .arg(x.property(id, "WM_STATE").value(0))
            .arg(x.property(id, "_NET_WM_STATE").size())
            .arg(int(window.windowState()))
            .arg(window.isHiddenAway())
            .toLocal8Bit();
    };
    auto *minimum = window.findChild<QPushButton *>(u"minimumButton"_s);
    minimum->click();
    QVERIFY(window.isHiddenAway());
    // mutter keeps it mapped, for its overview's pictures.
    QTRY_VERIFY2_WITH_TIMEOUT(x.iconic(id), state().constData(), Patience);

    x.activate(id);
    QTRY_VERIFY2_WITH_TIMEOUT(!x.iconic(id), state().constData(), Patience);
    QTRY_VERIFY2_WITH_TIMEOUT(!window.isHiddenAway(), state().constData(), Patience);
    // And once more: the mark was cleared, so the next press hides it again.
    minimum->click();
    QTRY_VERIFY2_WITH_TIMEOUT(x.iconic(id), state().constData(), Patience);
}

// sway's X11 window manager says nothing of minimising, and ignores the request.
void TestDesktopWayland::minimumWhereNothingMinimises()
{
    if (m_compositor != "sway")
        QSKIP("sway's");
    auto reporter = std::make_shared<RecordingReporter>();
    MainWindow::Environment environment;
    environment.errorReporter = reporter;
    MainWindow window(std::move(environment));
    window.start();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto id = xcb_window_t(window.winId());
    XConnection x;
    // Still a tool window, which sway floats where a normal one would be tiled over the screen.
    QVERIFY(x.property(id, "_NET_WM_WINDOW_TYPE").contains(x.atom("_NET_WM_WINDOW_TYPE_UTILITY")));
    const QString notice = u"This desktop does not minimise the window"_s;
    auto log = [&] { return window.findChild<QPlainTextEdit *>(u"log"_s)->toPlainText(); };
    auto *minimum = window.findChild<QPushButton *>(u"minimumButton"_s);
    minimum->click(); // asked; sway does nothing
    minimum->click(); // finds the window still in sight
    QVERIFY(!window.isHiddenAway());
    QVERIFY(!x.iconic(id));
    QCOMPARE(log().count(notice), 1);
    minimum->click();
    minimum->click();
    QVERIFY(!window.isHiddenAway());
    QCOMPARE(log().count(notice), 1); // said once
}

void TestDesktopWayland::overlayStaysClosedWithoutLayerShell()
{
    if (m_compositor != "mutter")
        QSKIP("mutter has no layer shell");
    // mutter alone is no GNOME Shell: asked on the bus, nobody answers for an extension's layer.
    std::unique_ptr<CommentOverlay> overlay;
    QString what;
    switchOverlay(true, overlay, nullptr, {}, {}, [&](const QString &why) {
        what = why;
        overlay.reset();
    });
    QTRY_VERIFY(!what.isEmpty());
    QVERIFY(!overlay);
    QVERIFY2(what.startsWith(u"The overlay stays closed: the desktop offers no overlay layer"_s),
             qPrintable(what));
}

void TestDesktopWayland::overlayOnTheLayerShell()
{
    if (m_compositor != "sway")
        QSKIP("sway has a layer shell");
    std::unique_ptr<CommentOverlay> overlay;
    QStringList lines;
    switchOverlay(true, overlay, nullptr, {}, [&](const QString &line) { lines << line; });
    QVERIFY(dynamic_cast<WaylandOverlay *>(overlay.get()));
    QCOMPARE(lines, QStringList{WaylandOverlay::modeDescription()});
}

QTEST_MAIN(TestDesktopWayland)
#include "tst_desktopwayland.moc"
