// The overlay's layer surface on a real Wayland compositor: sway with its headless backend and
// software rendering, run as an unprivileged user (it refuses root), or KWin nested on an Xvfb
// (scripts/with-kwin.sh). A plain native window stands under the overlay and logs the clicks it
// gets. On sway a virtual pointer clicks and grim takes screenshots; KWin offers neither to an
// ordinary client, so there the Xvfb's pointer (xdotool) clicks into KWin's window and a
// screenshot of the Xvfb (ImageMagick's import) shows what KWin composited. ctest runs it at output
// scales 1 and 2 on sway and 1 and 1.5 in KWin, each with the overlay's subsurfaces and with its
// painted fallback.
// Everything waits on what the compositor, the X server or the window says, never on a clock.

#include "outputdamage.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <commentoverlayfactory.h>
#include <overlayswitch.h>
#include <waylandoverlay.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegion>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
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

// sway on its headless backend, one output of 1280x720 logical pixels at the given scale, in a
// runtime folder of its own.
class Sway final
{
public:
    explicit Sway(int scale)
        : m_scale(scale)
    {}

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
        config.write(QStringLiteral("output HEADLESS-1 resolution %1x%2 scale %3\n"
                                    "default_border none\nxwayland disable\n")
                         .arg(1280 * m_scale)
                         .arg(720 * m_scale)
                         .arg(m_scale)
                         .toUtf8());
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

    // The output's scale; sway tells its clients, whose logical size changes with it.
    bool setScale(int scale) const
    {
        return swaymsg({u"output"_s, u"HEADLESS-1"_s, u"scale"_s, QString::number(scale)}).contains("true");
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
    int m_scale;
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
    HostDisplay(const QString &name, qreal scale)
        : m_environment(QProcessEnvironment::systemEnvironment())
        , m_scale(scale)
    {
        m_environment.insert(u"DISPLAY"_s, name);
    }

    // The X server takes one client's requests in order, and KWin its window's events: the
    // motion comes before the click. (xdotool's "--sync" was seen to wait some 15 s when the
    // pointer was already where it was sent, with the test's event loop stopped meanwhile.)
    // Places in the output's logical pixels, as the Wayland clients see them.
    bool moveTo(QPoint at) const
    {
        return runTool(u"xdotool"_s, QStringList{u"mousemove"_s} + onHost(at), m_environment) == 0;
    }

    bool click(QPoint at) const
    {
        return runTool(u"xdotool"_s,
                       QStringList{u"mousemove"_s} + onHost(at) + QStringList{u"click"_s, u"1"_s},
                       m_environment) == 0;
    }

    QImage screenshot(const QString &name) const
    {
        const QString path = artifactPath(name);
        runTool(u"import"_s, {u"-window"_s, u"root"_s, path}, m_environment);
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

private:
    QStringList onHost(QPoint at) const
    {
        return {QString::number(qRound(at.x() * m_scale)), QString::number(qRound(at.y() * m_scale))};
    }

    QProcessEnvironment m_environment;
    qreal m_scale;
};

bool isDesk(QRgb pixel)
{
    return qAbs(qRed(pixel) - Desk.red()) < 8 && qAbs(qGreen(pixel) - Desk.green()) < 8 &&
           qAbs(qBlue(pixel) - Desk.blue()) < 8;
}

QRect scaled(const QRect &r, qreal scale)
{
    return QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale).toAlignedRect();
}

// Pixels of a screenshot that are not the desk's, outside the given rectangles.
int notDeskOutside(const QImage &shot, const QList<QRect> &allowed)
{
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            count += !isDesk(line[x]) && std::none_of(allowed.begin(), allowed.end(),
                                                      [x, y](const QRect &r) { return r.contains(x, y); });
    }
    return count;
}

// The bounds of what is not the desk within a band of a screenshot.
QRect inkWithin(const QImage &shot, const QRect &band)
{
    QRect ink;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            if (!isDesk(shot.pixel(x, y)))
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// Steps in grey between horizontal neighbours of a comment on screen. A picture drawn at the
// output's scale keeps the steps of text against outline steep, one device pixel wide, wherever
// they fall; one drawn at scale 1 and enlarged either smears each step over two pixels or
// doubles every pixel, so that no step falls between the two columns of an enlarged pixel.
struct Edges
{
    int steps = 0;   // grey changes by at least 32
    int steep = 0;   // of them, by at least 160
    int inPairs = 0; // of the steps, those between columns 2k and 2k+1
    double steepShare() const { return steps ? double(steep) / steps : 0; }
    double inPairsShare() const { return steps ? double(inPairs) / steps : 0; }
};

Edges edgesOf(const QImage &shot, const QRect &box)
{
    Edges edges;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x < box.right(); ++x) {
            const int step = qAbs(qGray(shot.pixel(x, y)) - qGray(shot.pixel(x + 1, y)));
            if (step < 32)
                continue;
            ++edges.steps;
            edges.steep += step >= 160;
            edges.inPairs += x % 2 == 0;
        }
    return edges;
}

} // namespace

class TestOverlayWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void commentsShowAboveTheWindow();
    void nothingLeftBehind_data();
    void nothingLeftBehind();
    void clicksReachTheWindowBelow_data();
    void clicksReachTheWindowBelow();
    void sharpAtTheOutputScale();
    void leavesByItsEnd();
    void repaintsOnlyWhatMoved_data();
    void repaintsOnlyWhatMoved();
    void blankMarginsAreNotRepainted();
    void noOverlayWithoutLayerShell();

private:
    const Comment *waitForCommentInView(const QString &text);
    // Sends count comments taken in turn from texts, all at once (intervalMs 0) or one every
    // intervalMs; true once every one of them has crossed and left.
    bool flyAll(const QStringList &texts, int count, int intervalMs);
    bool moveTo(QPoint at);
    bool click(QPoint at);
    QImage screenshot(const QString &what);
    bool waitForLogicalSize(QSize size, qreal scale);
    struct WatchedDamage
    {
        explicit WatchedDamage(const QByteArray &socket)
            : damage(socket)
        {}
        OutputDamage damage;
        std::unique_ptr<QSocketNotifier> readable;
        qint64 begin = 0; // when the first report's frame was shown
    };
    // With the pointer parked and no comment in flight, reads what sway repaints from then on;
    // null unless the first report (the whole output, all before the first copy) came.
    std::unique_ptr<WatchedDamage> watchDamage();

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
    qreal m_outputScale = 1;  // device pixels per logical pixel of the output, as started
    qreal m_overlayScale = 1; // what the overlay draws its pictures at there
    bool m_onKWin = false;
};

bool TestOverlayWayland::flyAll(const QStringList &texts, int count, int intervalMs)
{
    int added = 0;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    connect(&feed, &QTimer::timeout, this, [&] {
        m_overlay->addComment(texts.at(added % texts.size()));
        if (++added == count)
            feed.stop();
    });
    if (intervalMs == 0) {
        while (added < count)
            m_overlay->addComment(texts.at(added++ % texts.size()));
    } else {
        feed.start(intervalMs);
    }
    return QTest::qWaitFor([&] { return added == count && m_layer->comments().isEmpty(); }, 60000);
}

void TestOverlayWayland::initTestCase()
{
    // Inside KWin (scripts/with-kwin.sh, at the scale LUMOTALK_KWIN_SCALE gives it) its display is
    // used; otherwise the test starts sway, at the output scale LUMOTALK_TEST_SCALE asks for (1 or
    // 2). LUMOTALK_OVERLAY_DRAWING=painted checks the overlay's painted drawing instead of its
    // subsurfaces.
    m_onKWin = qgetenv("LUMOTALK_TEST_COMPOSITOR") == "kwin";
    m_outputScale = m_onKWin ? qMax(1.0, qEnvironmentVariable("LUMOTALK_KWIN_SCALE").toDouble())
                             : qBound(1, qEnvironmentVariableIntValue("LUMOTALK_TEST_SCALE"), 2);
    const bool painted = qgetenv("LUMOTALK_OVERLAY_DRAWING") == "painted";
    // A fractional scale needs viewports, which the painted drawing does without: it draws at the
    // output's integer scale (the next one up) and the compositor shrinks that.
    m_overlayScale = painted ? std::ceil(m_outputScale) : m_outputScale;
    m_compositor = (m_onKWin ? u"kwin"_s : u"sway"_s) + (painted ? u"-painted"_s : QString()) +
                   (m_outputScale > 1 ? u"-scale%1"_s.arg(m_outputScale) : QString());
    QString socket;
    if (m_onKWin) {
        socket = qEnvironmentVariable("WAYLAND_DISPLAY");
        const QString host = qEnvironmentVariable("LUMOTALK_KWIN_HOST_DISPLAY");
        QVERIFY2(!socket.isEmpty() && !host.isEmpty(), "runs inside KWin: scripts/with-kwin.sh");
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty() ||
            QStandardPaths::findExecutable(u"import"_s).isEmpty())
            QSKIP("needs xdotool and ImageMagick (scripts/deps.sh installs them)");
        m_host = std::make_unique<HostDisplay>(host, m_outputScale);
    } else {
        if (QStandardPaths::findExecutable(u"sway"_s).isEmpty() ||
            QStandardPaths::findExecutable(u"grim"_s).isEmpty())
            QSKIP("needs sway and grim (scripts/deps.sh installs them)");
        m_sway = std::make_unique<Sway>(int(m_outputScale));
        QString error;
        QVERIFY2(m_sway->start(&error), qPrintable(error));
        socket = m_sway->socket();
    }

    // The window below: a native Wayland client over the whole output.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
    environment.insert(u"WAYLAND_DISPLAY"_s, socket);
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"LUMOTALK_OVERLAY_DRAWING"_s);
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
    const auto drawing = painted ? WaylandOverlay::Drawing::Painted : WaylandOverlay::Drawing::Subsurfaces;
    QCOMPARE(m_layer->drawing(), drawing);
    QCOMPARE(m_log, QStringList{WaylandOverlay::modeDescription(drawing)});
    QVERIFY(waitForLogicalSize(QSize(1280, 720), m_overlayScale));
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

bool TestOverlayWayland::waitForLogicalSize(QSize size, qreal scale)
{
    return QTest::qWaitFor([&] { return m_layer->size() == size && qFuzzyCompare(m_layer->scale(), scale); },
                           10000);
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
    const QRect lane = scaled(QRect(0, comment->top, 1280, comment->height), m_outputScale);
    // The compositor shows a buffer some time after it was handed over: the screen is taken
    // until the comment is there (it stays in its lane while it moves).
    QImage shot;
    int dark = 0, light = 0;
    auto laneShowsComment = [&] {
        shot = screenshot(QString());
        dark = light = 0;
        if (shot.size() != QSize(1280, 720) * m_outputScale)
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
    QCOMPARE(notDeskOutside(shot, {lane, scaled(pointerCorner, m_outputScale)}), 0);
}

void TestOverlayWayland::nothingLeftBehind_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("intervalMs"); // between two comments; 0: all at once
    QTest::addColumn<int>("speed");
    QTest::addColumn<QStringList>("texts");
    // Short comments move further in one frame than they are wide.
    QTest::newRow("short fast comments") << 12 << 0 << 20 << QStringList{u"."_s, u"草"_s};
    // Lanes fill, comments enter below the screen and leave while others come.
    QTest::newRow("a stream of 50 a second")
        << 150 << 20 << 150
        << QStringList{u"hello everyone"_s, u"草"_s, u"a longer chat message that takes a while to pass"_s,
                       u"two\nlines"_s,     u"!"_s,  u"Lumotalk"_s};
}

// Every pixel a comment leaves must be given back to the desk, also when a frame comes late.
void TestOverlayWayland::nothingLeftBehind()
{
    QFETCH(int, count);
    QFETCH(int, intervalMs);
    QFETCH(int, speed);
    QFETCH(QStringList, texts);
    const QRect pointerCorner(1200, 640, 80, 80);
    QVERIFY(moveTo(pointerCorner.topLeft() + QPoint(10, 10)));
    m_speed = speed;
    // Moved by the compositor's frames until all had left.
    QVERIFY(flyAll(texts, count, intervalMs));
    m_speed = 400;
    // The last frame asks for no callback, so nothing says when it is on screen: the screen is
    // taken until it is. A fragment left behind stays, and fails the test.
    int notDesk = -1;
    (void)QTest::qWaitFor(
        [&] {
            const QImage shot = screenshot(u"-after"_s);
            if (shot.size() != QSize(1280, 720) * m_outputScale)
                return false;
            notDesk = notDeskOutside(shot, {scaled(pointerCorner, m_outputScale)});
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
        // Even, so that it is a whole device pixel at a scale of 1.5 too.
        at = QPoint(comment->left + comment->width / 2, comment->top + comment->height / 2) / 2 * 2;
    }
    const QByteArray expected =
        "press " + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()) + '\n';
    m_clicks.clear();
    QVERIFY(click(at));
    QTRY_VERIFY_WITH_TIMEOUT(m_clicks.contains(expected), 10000);
}

// The same comment on the same output at scale 1 and at scale 2: at 2 its edges are as steep as
// at 1, not those of a picture drawn at 1 and enlarged. The overlay follows the change of scale.
void TestOverlayWayland::sharpAtTheOutputScale()
{
    if (!m_sway)
        QSKIP("the output's scale is changed through sway's IPC");
    const QRect pointerCorner(1200, 640, 80, 80);
    QVERIFY(moveTo(pointerCorner.topLeft() + QPoint(10, 10)));
    Edges edges[3];
    for (int scale : {1, 2}) {
        QVERIFY(m_sway->setScale(scale));
        const QSize logical = QSize(1280, 720) * int(m_outputScale) / scale;
        QVERIFY2(waitForLogicalSize(logical, scale), qPrintable(u"at scale %1"_s.arg(scale)));
        // Alone on screen, and drawn since the scale changed.
        QTRY_VERIFY_WITH_TIMEOUT(m_layer->comments().isEmpty(), 30000);
        const Comment *comment = waitForCommentInView(u"Sharp at every scale: Wg 42"_s);
        QVERIFY(comment);
        const QRect band = scaled(QRect(0, comment->top, logical.width(), comment->height), scale);
        QRect ink;
        const bool shown = QTest::qWaitFor(
            [&] {
                const QImage shot = screenshot(u"-sharp-at-%1"_s.arg(scale));
                if (shot.size() != logical * scale)
                    return false;
                ink = inkWithin(shot, band);
                if (ink.width() < 150 * scale || ink.left() == 0 || ink.right() == shot.width() - 1)
                    return false; // not yet drawn, or not wholly in view
                edges[scale] = edgesOf(shot, ink);
                return true;
            },
            10000);
        QVERIFY2(shown, qPrintable(u"at scale %1"_s.arg(scale)));
        qInfo("scale %d: %d steps, %.2f steep, %.2f within pairs of columns", scale, edges[scale].steps,
              edges[scale].steepShare(), edges[scale].inPairsShare());
    }
    QVERIFY(m_sway->setScale(int(m_outputScale)));
    QVERIFY(waitForLogicalSize(QSize(1280, 720), m_overlayScale));
    QVERIFY(edges[1].steps > 100 && edges[2].steps > 3 * edges[1].steps / 2); // twice the edge length
    QVERIFY2(edges[2].steepShare() >= 0.75 * edges[1].steepShare(), "smeared: an enlarged picture");
    QVERIFY2(edges[2].inPairsShare() >= 0.3, "pixels doubled: an enlarged picture");
}

// A comment leaving at the left edge slides out: what is left of it is its end, never its
// beginning cut short (which a compositor that ignores a viewport's source offset would show).
void TestOverlayWayland::leavesByItsEnd()
{
    const QRect pointerCorner(1200, 640, 80, 80);
    QVERIFY(moveTo(pointerCorner.topLeft() + QPoint(10, 10)));
    QTRY_VERIFY_WITH_TIMEOUT(m_layer->comments().isEmpty(), 30000);
    m_speed = CommentField::MaxSpeed; // the slowest, some 5 s across
    // Ink at its beginning (an eighth of it), then blanks, then a little ink at its very end.
    m_overlay->addComment(u"WWW"_s + QString(60, u' ') + u"..."_s);
    QVERIFY(!m_layer->comments().isEmpty());
    const Comment comment = m_layer->comments().comments().front();
    int shots = 0;
    QRect ink;
    // Once its beginning is out, a screenshot's ink in its lane is the dots at the right of what
    // is left, for more than a second; until it has gone.
    while (!m_layer->comments().isEmpty() && ink.isEmpty()) {
        QTest::qWait(10);
        const auto &flying = m_layer->comments().comments();
        if (flying.empty() || flying.front().left + comment.width > comment.width * 8 / 10)
            continue;
        const QImage shot = screenshot(u"-leaving"_s);
        ++shots;
        if (shot.size() != QSize(1280, 720) * m_outputScale)
            continue;
        ink = inkWithin(shot, scaled(QRect(0, comment.top, comment.width, comment.height), m_outputScale));
    }
    m_speed = 400;
    QVERIFY2(!ink.isEmpty(), qPrintable(u"the comment was gone before a screenshot (%1 taken)"_s.arg(shots)));
    QVERIFY2(ink.left() >= 20 * m_outputScale,
             qPrintable(u"ink from x %1: the comment's beginning is shown"_s.arg(ink.left())));
}

void TestOverlayWayland::repaintsOnlyWhatMoved_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("intervalMs"); // between two comments; 0: all at once
    QTest::addColumn<QStringList>("texts");
    // Enters at the right edge, crosses, leaves at the left one.
    QTest::newRow("one comment across the output") << 1 << 0 << QStringList{u"from edge to edge"_s};
    QTest::newRow("a comment of sixteen lines")
        << 1 << 0 << QStringList{u"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16"_s};
    QTest::newRow("a stream in several lanes")
        << 24 << 80
        << QStringList{u"hello everyone"_s, u"草"_s, u"a longer chat message that takes a while"_s};
}

// What the compositor repaints, frame by frame, lies within the places the comments had in the
// frames that went to it meanwhile: comments entering and leaving at the edges make it repaint
// no more than their own old and new boxes. (sway repaints all of the overlay's surfaces, up to
// the whole output, whenever their extent changes.) wlroots' screen copy reports the bounding box
// of what was repainted, so that is what is compared: within the box around the comments' places.
void TestOverlayWayland::repaintsOnlyWhatMoved()
{
    QFETCH(int, count);
    QFETCH(int, intervalMs);
    QFETCH(QStringList, texts);
    if (!m_sway)
        QSKIP("KWin offers an ordinary client no screen copy to learn what it repainted");
    if (m_layer->drawing() == WaylandOverlay::Drawing::Painted)
        QSKIP("the painted drawing damages the whole surface at each new buffer's first frame");
    const auto watched = watchDamage();
    QVERIFY(watched);
    OutputDamage &damage = watched->damage;
    const qint64 begin = watched->begin;

    // Where the comments were at each frame handed to the compositor, in device pixels.
    struct Frame
    {
        qint64 atMs;
        QRegion boxes;
    };
    std::vector<Frame> frames{{begin, QRegion()}};
    const QRect output(QPoint(0, 0), m_layer->size());
    connect(m_layer, &WaylandOverlay::framePresented, this, [&] {
        QRegion boxes;
        for (const Comment &comment : m_layer->comments().comments())
            boxes += scaled(QRect(comment.left, comment.top, comment.width, comment.height) & output,
                            m_outputScale);
        frames.push_back({OutputDamage::monotonicMs(), boxes});
    });
    m_speed = 150;
    QVERIFY(flyAll(texts, count, intervalMs));
    m_speed = 400;
    // The last frames reach the screen copy a frame or two later.
    const qint64 end = damage.elapsedMs() + 200;
    QTRY_VERIFY(damage.elapsedMs() >= end);
    disconnect(m_layer, &WaylandOverlay::framePresented, this, nullptr);

    // A report covers the compositor's frames since the one before; those show what the overlay
    // committed up to then, from the frame that was on screen before. Both are stamped on the
    // same monotonic clock, the compositor's when it showed the frame; 50 ms is leeway for a
    // commit on its way while the compositor drew.
    constexpr qint64 Leeway = 50;
    const auto &reports = damage.reports();
    qint64 previous = begin;
    int checked = 0;
    qint64 repainted = 0;
    for (const OutputDamage::Report &report : reports) {
        if (report.presentedMs <= begin)
            continue;
        QRegion allowed;
        size_t first = 0;
        while (first + 1 < frames.size() && frames[first + 1].atMs < previous - Leeway)
            ++first;
        for (size_t i = first; i < frames.size() && frames[i].atMs <= report.presentedMs + Leeway; ++i)
            allowed += frames[i].boxes;
        // sway widens damage by a device pixel where it enlarges a surface.
        const QRect around = allowed.boundingRect().adjusted(-2, -2, 2, 2);
        for (const QRect &r : report.rects)
            QVERIFY2(around.contains(r),
                     qPrintable(u"repainted %1,%2 %3x%4 at %5 ms, where no comment was"_s.arg(r.x())
                                    .arg(r.y())
                                    .arg(r.width())
                                    .arg(r.height())
                                    .arg(report.presentedMs - begin)));
        repainted += report.area();
        previous = report.presentedMs;
        ++checked;
    }
    qInfo("%d frames repainted, %.2f %% of the output each on average", checked,
          checked ? 100.0 * double(repainted) / checked /
                        (double(damage.outputPixels().width()) * damage.outputPixels().height())
                  : 0.0);
    QVERIFY(checked > 10);
}

// A comment's surface holds only its ink: dots, low in their line, make the compositor repaint
// only the rows about them, never the blank rest of the lane above them.
void TestOverlayWayland::blankMarginsAreNotRepainted()
{
    if (!m_sway)
        QSKIP("KWin offers an ordinary client no screen copy to learn what it repainted");
    if (m_layer->drawing() == WaylandOverlay::Drawing::Painted)
        QSKIP("the painted drawing repaints whole comments");
    const auto watched = watchDamage();
    QVERIFY(watched);
    const qint64 begin = watched->begin;

    const Comment *comment = waitForCommentInView(u"......"_s);
    QVERIFY(comment);
    const QRect lane = scaled(QRect(0, comment->top, 1280, comment->height), m_outputScale);
    QRect ink;
    QVERIFY(QTest::qWaitFor(
        [&] {
            ink = inkWithin(screenshot(u"-dots"_s), lane);
            return !ink.isEmpty();
        },
        10000));
    QVERIFY2(ink.top() > lane.top() + lane.height() / 3, "the dots are not low in their line");
    QTRY_VERIFY_WITH_TIMEOUT(m_layer->comments().isEmpty(), 30000);

    // sway widens damage by a device pixel where it enlarges a surface; ink fainter than the
    // screenshot tells from the desk may lie a pixel or two beyond what it shows.
    const int leeway = 2 + int(m_outputScale);
    int checked = 0;
    for (const OutputDamage::Report &report : watched->damage.reports()) {
        if (report.presentedMs <= begin)
            continue;
        for (const QRect &r : report.rects)
            QVERIFY2(r.top() >= ink.top() - leeway && r.bottom() <= ink.bottom() + leeway,
                     qPrintable(u"rows %1 to %2 repainted; the dots are on rows %3 to %4"_s.arg(r.top())
                                    .arg(r.bottom())
                                    .arg(ink.top())
                                    .arg(ink.bottom())));
        ++checked;
    }
    QVERIFY(checked > 10);
}

std::unique_ptr<TestOverlayWayland::WatchedDamage> TestOverlayWayland::watchDamage()
{
    const QRect pointerCorner(1200, 640, 80, 80);
    if (!moveTo(pointerCorner.topLeft() + QPoint(10, 10)) ||
        !QTest::qWaitFor([&] { return m_layer->comments().isEmpty(); }, 30000))
        return nullptr;
    auto watched = std::make_unique<WatchedDamage>(QFile::encodeName(m_sway->socket()));
    if (!watched->damage.isValid())
        return nullptr;
    OutputDamage *damage = &watched->damage;
    watched->readable = std::make_unique<QSocketNotifier>(damage->fd(), QSocketNotifier::Read);
    connect(watched->readable.get(), &QSocketNotifier::activated, this, [damage] {
        damage->dispatch();
        damage->flush();
    });
    damage->start();
    if (!QTest::qWaitFor([&] { return !damage->reports().empty(); }, 10000))
        return nullptr;
    watched->begin = damage->last()->presentedMs;
    return watched;
}

void TestOverlayWayland::noOverlayWithoutLayerShell()
{
    // No compositor to ask, and no GNOME Shell on the bus to draw instead: the overlay stays
    // closed and says why, rather than opening a window that would take the desktop's clicks.
    // Without a session bus it says so at once, with one once the bus has said no shell is there.
    const QByteArray before = qgetenv("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", "/nonexistent/wayland-0");
    std::unique_ptr<CommentOverlay> overlay;
    QString what;
    try {
        switchOverlay(true, overlay, nullptr, {}, {}, [&](const QString &why) {
            what = why;
            overlay.reset();
        });
    } catch (const std::runtime_error &error) {
        what = QString::fromUtf8(error.what());
    }
    qputenv("WAYLAND_DISPLAY", before);
    QTRY_VERIFY(!what.isEmpty());
    QVERIFY(!overlay);
    QVERIFY2(what.startsWith(u"The overlay stays closed: no connection to the Wayland display"_s),
             qPrintable(what));
}

QTEST_MAIN(TestOverlayWayland)
#include "tst_overlaywayland.moc"
