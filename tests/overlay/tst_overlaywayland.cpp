// The overlay's layer surface on a real Wayland compositor: sway with its headless backend and
// software rendering, run as an unprivileged user (it refuses root), or KWin nested on an Xvfb
// (scripts/with-kwin.sh). A plain native window stands under the overlay and logs the clicks it
// gets. On sway a virtual pointer clicks and grim takes screenshots; KWin offers neither to an
// ordinary client, so there the Xvfb's pointer (xdotool) clicks into KWin's window and a
// screenshot of the Xvfb (ImageMagick's import) shows what KWin composited.
// Everything waits on what the compositor, the X server or the window says, never on a clock.

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <commentoverlayfactory.h>
#include <overlayswitch.h>
#include <waylandoverlay.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <wayland-client.h>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QColor Desk(0x30, 0x80, 0xc0);  // the click log's colour
constexpr quint32 LeftButton = 0x110; // BTN_LEFT of linux/input-event-codes.h
const char TestUser[] = "lumotalk-wayland";

// Started helpers end with the test, also when it crashes.
void endWithThisProcess()
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

QString artifactPath(const QString &name)
{
    QDir().mkpath(u"artifacts"_s);
    return QDir(u"artifacts"_s).absoluteFilePath(name + u".png"_s);
}

// The tool's exit status; its error output passes on to the test's.
int runTool(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(program, arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        return -1;
    return tool.exitCode();
}

// sway on its headless backend, one 1280x720 output, in a runtime folder of its own.
class Sway final
{
public:
    ~Sway()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(QString *error)
    {
        if (!m_dir.isValid())
            return fail(error, u"no temporary folder"_s);
        QFile config(m_dir.filePath(u"config"_s));
        if (!config.open(QIODevice::WriteOnly))
            return fail(error, u"cannot write the configuration"_s);
        config.write("output HEADLESS-1 resolution 1280x720\n"
                     "default_border none\nxwayland disable\n");
        config.close();
        QProcessEnvironment environment;
        environment.insert(u"PATH"_s, u"/usr/bin:/bin:/usr/sbin:/sbin"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, m_dir.path());
        environment.insert(u"WLR_BACKENDS"_s, u"headless"_s);
        environment.insert(u"WLR_RENDERER"_s, u"pixman"_s);
        environment.insert(u"WLR_LIBINPUT_NO_DEVICES"_s, u"1"_s);
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(u"sway"_s);
        m_process.setArguments({u"-V"_s, u"-c"_s, config.fileName()});
        if (geteuid() == 0) {
            // sway will not run as root: as a user of its own, in a folder it owns, which this
            // process (root) can still reach. Still this process's child, so it is reaped.
            if (!getpwnam(TestUser) &&
                QProcess::execute(u"useradd"_s, {u"--system"_s, u"--no-create-home"_s, u"--shell"_s,
                                                 u"/usr/sbin/nologin"_s, QString::fromLatin1(TestUser)}) != 0)
                return fail(error, u"cannot create the user for sway"_s);
            const passwd *user = getpwnam(TestUser);
            if (!user || chown(QFile::encodeName(m_dir.path()).constData(), user->pw_uid, user->pw_gid) != 0)
                return fail(error, u"cannot hand the runtime folder to sway's user"_s);
            const uid_t uid = user->pw_uid;
            const gid_t gid = user->pw_gid;
            m_process.setChildProcessModifier([uid, gid] {
                endWithThisProcess();
                if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                    _exit(127);
            });
        } else {
            m_process.setChildProcessModifier(endWithThisProcess);
        }
        chmod(QFile::encodeName(m_dir.path()).constData(), 0700);
        m_process.setWorkingDirectory(u"/"_s);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] {
            if (!m_socket.isEmpty()) {
                m_process.readAll(); // sway's verbose log is not needed once it runs
                return;
            }
            m_log += m_process.readAll();
            const int at = m_log.indexOf("Running compositor on wayland display '");
            if (at >= 0) {
                const int begin = m_log.indexOf('\'', at) + 1;
                const int end = m_log.indexOf('\'', begin);
                if (end > begin)
                    m_socket = m_dir.filePath(QString::fromUtf8(m_log.mid(begin, end - begin)));
            }
        });
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return fail(error, u"sway did not start"_s);
        (void)QTest::qWaitFor(
            [this] { return !m_socket.isEmpty() || m_process.state() == QProcess::NotRunning; }, 30000);
        if (m_socket.isEmpty())
            return fail(error, u"sway did not come up: "_s + QString::fromUtf8(m_log.right(2000)));
        const QStringList ipc = QDir(m_dir.path()).entryList({u"sway-ipc.*.sock"_s}, QDir::System);
        if (!ipc.isEmpty())
            m_ipc = m_dir.filePath(ipc.constFirst());
        return true;
    }

    QString socket() const { return m_socket; }

    QByteArray swaymsg(const QStringList &arguments) const
    {
        QProcess msg;
        msg.start(u"swaymsg"_s, QStringList{u"-s"_s, m_ipc} + arguments);
        msg.waitForFinished(10000);
        return msg.readAllStandardOutput();
    }

    QImage screenshot(const QString &name) const
    {
        const QString path = artifactPath(name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"WAYLAND_DISPLAY"_s, m_socket);
        runTool(u"grim"_s, {path}, environment);
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

private:
    static bool fail(QString *error, const QString &why)
    {
        *error = why;
        return false;
    }
    QTemporaryDir m_dir{QDir::tempPath() + u"/lumotalk-sway-XXXXXX"_s};
    QProcess m_process;
    QByteArray m_log; // until sway runs
    QString m_socket;
    QString m_ipc;
};

// A pointer device of the test's own, as the compositor sees a mouse.
class VirtualPointer final
{
public:
    explicit VirtualPointer(const QString &socket)
        : m_display(wl_display_connect(QFile::encodeName(socket).constData()))
    {
        if (!m_display)
            return;
        static const wl_registry_listener listener = {
            [](void *data, wl_registry *registry, quint32 name, const char *interface, quint32) {
                auto *self = static_cast<VirtualPointer *>(data);
                if (qstrcmp(interface, wl_seat_interface.name) == 0 && !self->m_seat)
                    self->m_seat =
                        static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
                if (qstrcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
                    self->m_manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
                        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
            },
            [](void *, wl_registry *, quint32) {}};
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &listener, this);
        wl_display_roundtrip(m_display);
        if (m_manager)
            m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_manager, m_seat);
        wl_display_roundtrip(m_display);
    }
    ~VirtualPointer()
    {
        if (m_pointer)
            zwlr_virtual_pointer_v1_destroy(m_pointer);
        if (m_manager)
            zwlr_virtual_pointer_manager_v1_destroy(m_manager);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_display)
            wl_display_disconnect(m_display);
    }
    bool isValid() const { return m_pointer; }

    // Points at a place of the 1280x720 output; returns once the compositor has taken it in.
    void moveTo(QPoint at)
    {
        zwlr_virtual_pointer_v1_motion_absolute(m_pointer, m_time++, quint32(at.x()), quint32(at.y()), 1280,
                                                720);
        zwlr_virtual_pointer_v1_frame(m_pointer);
        wl_display_roundtrip(m_display);
    }

    // A left click there.
    void click(QPoint at)
    {
        moveTo(at);
        zwlr_virtual_pointer_v1_button(m_pointer, m_time++, LeftButton, WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(m_pointer);
        zwlr_virtual_pointer_v1_button(m_pointer, m_time++, LeftButton, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(m_pointer);
        wl_display_roundtrip(m_display);
    }

private:
    wl_display *m_display;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *m_manager = nullptr;
    zwlr_virtual_pointer_v1 *m_pointer = nullptr;
    quint32 m_time = 1;
};

// The X display KWin runs on, as a window at 0,0 that fills it: its pointer is KWin's pointer
// and its root window shows what KWin composited.
class HostDisplay final
{
public:
    explicit HostDisplay(const QString &name)
        : m_environment(QProcessEnvironment::systemEnvironment())
    {
        m_environment.insert(u"DISPLAY"_s, name);
    }

    // The X server takes one client's requests in order, and KWin its window's events: the
    // motion comes before the click. (xdotool's "--sync" was seen to wait some 15 s when the
    // pointer was already where it was sent, with the test's event loop stopped meanwhile.)
    bool moveTo(QPoint at) const
    {
        return runTool(u"xdotool"_s, {u"mousemove"_s, QString::number(at.x()), QString::number(at.y())},
                       m_environment) == 0;
    }

    bool click(QPoint at) const
    {
        return runTool(u"xdotool"_s,
                       {u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s, u"1"_s},
                       m_environment) == 0;
    }

    QImage screenshot(const QString &name) const
    {
        const QString path = artifactPath(name);
        runTool(u"import"_s, {u"-window"_s, u"root"_s, path}, m_environment);
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

private:
    QProcessEnvironment m_environment;
};

bool isDesk(QRgb pixel)
{
    return qAbs(qRed(pixel) - Desk.red()) < 8 && qAbs(qGreen(pixel) - Desk.green()) < 8 &&
           qAbs(qBlue(pixel) - Desk.blue()) < 8;
}

} // namespace

class TestOverlayWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void commentsShowAboveTheWindow();
    void nothingLeftBehind();
    void clicksReachTheWindowBelow_data();
    void clicksReachTheWindowBelow();
    void noOverlayWithoutLayerShell();

private:
    const Comment *waitForCommentInView(const QString &text);
    bool moveTo(QPoint at);
    bool click(QPoint at);
    QImage screenshot(const QString &what);

    std::unique_ptr<Sway> m_sway;
    std::unique_ptr<HostDisplay> m_host; // on KWin
    QString m_compositor;
    QProcess m_clickLog;
    QByteArray m_clicks;
    std::unique_ptr<VirtualPointer> m_pointer;
    std::unique_ptr<CommentOverlay> m_overlay;
    WaylandOverlay *m_layer = nullptr;
    QStringList m_log;
    int m_speed = 400;
    bool m_onKWin = false;
};

void TestOverlayWayland::initTestCase()
{
    // Inside KWin (scripts/with-kwin.sh) its display is used; otherwise the test starts sway.
    m_onKWin = qgetenv("LUMOTALK_TEST_COMPOSITOR") == "kwin";
    m_compositor = m_onKWin ? u"kwin"_s : u"sway"_s;
    QString socket;
    if (m_onKWin) {
        socket = qEnvironmentVariable("WAYLAND_DISPLAY");
        const QString host = qEnvironmentVariable("LUMOTALK_KWIN_HOST_DISPLAY");
        QVERIFY2(!socket.isEmpty() && !host.isEmpty(), "runs inside KWin: scripts/with-kwin.sh");
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty() ||
            QStandardPaths::findExecutable(u"import"_s).isEmpty())
            QSKIP("needs xdotool and ImageMagick (scripts/deps.sh installs them)");
        m_host = std::make_unique<HostDisplay>(host);
    } else {
        if (QStandardPaths::findExecutable(u"sway"_s).isEmpty() ||
            QStandardPaths::findExecutable(u"grim"_s).isEmpty())
            QSKIP("needs sway and grim (scripts/deps.sh installs them)");
        m_sway = std::make_unique<Sway>();
        QString error;
        QVERIFY2(m_sway->start(&error), qPrintable(error));
        socket = m_sway->socket();
    }

    // The window below: a native Wayland client over the whole output.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
    environment.insert(u"WAYLAND_DISPLAY"_s, socket);
    environment.remove(u"DISPLAY"_s);
    m_clickLog.setProcessEnvironment(environment);
    connect(&m_clickLog, &QProcess::readyReadStandardOutput, this,
            [this] { m_clicks += m_clickLog.readAllStandardOutput(); });
    m_clickLog.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_clickLog.setChildProcessModifier(endWithThisProcess);
    m_clickLog.start(QCoreApplication::applicationDirPath() + u"/clicklog"_s, QStringList());
    QTRY_VERIFY2_WITH_TIMEOUT(m_clicks.contains("ready 1280 720\n"), m_clicks.constData(), 30000);

    if (!m_host) {
        m_pointer = std::make_unique<VirtualPointer>(socket);
        QVERIFY(m_pointer->isValid());
    }

    qputenv("WAYLAND_DISPLAY", QFile::encodeName(socket));
    switchOverlay(
        true, m_overlay, nullptr, [this] { return m_speed; }, [this](const QString &line) { m_log << line; });
    m_layer = dynamic_cast<WaylandOverlay *>(m_overlay.get());
    QVERIFY(m_layer);
    QCOMPARE(m_log, QStringList{WaylandOverlay::modeDescription()});
    QTRY_COMPARE_WITH_TIMEOUT(m_layer->size(), QSize(1280, 720), 10000);
    if (m_sway) {
        // The overlay is a layer surface: no window of sway's tree, so nothing was tiled beside
        // the click log and the focus stayed where it was.
        const QByteArray tree = m_sway->swaymsg({u"-t"_s, u"get_tree"_s});
        QCOMPARE(tree.count("\"app_id\""), 1);
    }
}

void TestOverlayWayland::cleanupTestCase()
{
    m_overlay.reset();
    m_pointer.reset();
    if (m_clickLog.state() != QProcess::NotRunning) {
        m_clickLog.kill();
        m_clickLog.waitForFinished(5000);
    }
    m_sway.reset();
}

bool TestOverlayWayland::moveTo(QPoint at)
{
    if (m_host)
        return m_host->moveTo(at);
    m_pointer->moveTo(at);
    return true;
}

bool TestOverlayWayland::click(QPoint at)
{
    if (m_host)
        return m_host->click(at);
    m_pointer->click(at);
    return true;
}

QImage TestOverlayWayland::screenshot(const QString &what)
{
    const QString name = u"overlay-"_s + m_compositor + what;
    const QImage shot = m_host ? m_host->screenshot(name) : m_sway->screenshot(name);
    qInfo("screenshot: %s", qPrintable(artifactPath(name)));
    return shot;
}

const Comment *TestOverlayWayland::waitForCommentInView(const QString &text)
{
    QSignalSpy frames(m_layer, &WaylandOverlay::framePresented);
    m_overlay->addComment(text);
    const int width = m_layer->size().width();
    auto inView = [&]() -> const Comment * {
        for (const Comment &comment : m_layer->comments().comments())
            if (comment.left + comment.width <= width - 40 && comment.left >= 40)
                return &comment;
        return nullptr;
    };
    // Frames come as the compositor asks for them; the comment moves with each.
    while (!inView() && frames.wait(5000)) {
    }
    return inView();
}

void TestOverlayWayland::commentsShowAboveTheWindow()
{
    // The pointer, which sway draws into screenshots, out of the way in a corner.
    const QRect pointerCorner(1200, 640, 80, 80);
    QVERIFY(moveTo(pointerCorner.topLeft() + QPoint(10, 10)));
    const Comment *comment = waitForCommentInView(
        u"Lumotalk on %1: comments above every window"_s.arg(m_onKWin ? u"KWin"_s : u"sway"_s));
    QVERIFY(comment);
    const QRect lane(0, comment->top, 1280, comment->height);
    // The compositor shows a buffer some time after it was handed over: the screen is taken
    // until the comment is there (it stays in its lane while it moves).
    QImage shot;
    int dark = 0, light = 0;
    auto laneShowsComment = [&] {
        shot = screenshot(QString());
        dark = light = 0;
        if (shot.size() != QSize(1280, 720))
            return false;
        for (int y = lane.top(); y <= lane.bottom(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb pixel = shot.pixel(x, y);
                dark += qGray(pixel) < 50;
                light += qGray(pixel) > 205;
            }
        return dark > 200 && light > 200;
    };
    // In the comment's lane, the text and its outline; the window shows through everywhere else.
    const bool shown = QTest::qWaitFor(laneShowsComment, 10000);
    QVERIFY2(shown, qPrintable(u"dark %1, light %2"_s.arg(dark).arg(light)));
    int notDesk = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            notDesk += !lane.contains(x, y) && !isDesk(shot.pixel(x, y)) && !pointerCorner.contains(x, y);
    QCOMPARE(notDesk, 0);
}

// Short comments move further in one frame than they are wide: every pixel they leave must be
// given back to the desk, also when a frame comes late.
void TestOverlayWayland::nothingLeftBehind()
{
    const QRect pointerCorner(1200, 640, 80, 80);
    QVERIFY(moveTo(pointerCorner.topLeft() + QPoint(10, 10)));
    QSignalSpy frames(m_layer, &WaylandOverlay::framePresented);
    m_speed = 20; // some 65 pixels a tick
    for (int i = 0; i < 12; ++i)
        m_overlay->addComment(i % 2 ? u"草"_s : u"."_s);
    m_speed = 400;
    while (!m_layer->comments().isEmpty() && frames.wait(5000)) {
    }
    QVERIFY(m_layer->comments().isEmpty()); // moved by the compositor's frames until all had left
    // The last, empty buffer asks for no frame, so nothing says when it is on screen: the screen
    // is taken until it is. A fragment left behind stays, and fails the test.
    int notDesk = -1;
    (void)QTest::qWaitFor(
        [&] {
            const QImage shot = screenshot(u"-after"_s);
            if (shot.size() != QSize(1280, 720))
                return false;
            notDesk = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    notDesk += !isDesk(shot.pixel(x, y)) && !pointerCorner.contains(x, y);
            return notDesk == 0;
        },
        5000);
    QCOMPARE(notDesk, 0);
}

void TestOverlayWayland::clicksReachTheWindowBelow_data()
{
    QTest::addColumn<bool>("onComment");
    QTest::newRow("where no comment is drawn") << false;
    QTest::newRow("on a comment") << true;
}

void TestOverlayWayland::clicksReachTheWindowBelow()
{
    QFETCH(bool, onComment);
    QPoint at(640, 600);
    if (onComment) {
        const Comment *comment = waitForCommentInView(u"a click on this comment passes through"_s);
        QVERIFY(comment);
        at = QPoint(comment->left + comment->width / 2, comment->top + comment->height / 2);
    }
    const QByteArray expected =
        "press " + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()) + '\n';
    m_clicks.clear();
    QVERIFY(click(at));
    QTRY_VERIFY_WITH_TIMEOUT(m_clicks.contains(expected), 10000);
}

void TestOverlayWayland::noOverlayWithoutLayerShell()
{
    // No compositor to ask: the overlay stays closed and says why, rather than opening a window
    // that would take the desktop's clicks.
    const QByteArray before = qgetenv("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", "/nonexistent/wayland-0");
    std::unique_ptr<CommentOverlay> overlay;
    QString what;
    try {
        switchOverlay(true, overlay, nullptr, {}, {});
    } catch (const std::runtime_error &error) {
        what = QString::fromUtf8(error.what());
    }
    qputenv("WAYLAND_DISPLAY", before);
    QVERIFY(!overlay);
    QVERIFY2(what.startsWith(u"The overlay stays closed: no connection to the Wayland display"_s),
             qPrintable(what));
}

QTEST_MAIN(TestOverlayWayland)
#include "tst_overlaywayland.moc"
