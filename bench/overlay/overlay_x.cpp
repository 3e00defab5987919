// Tools for measuring the overlay on a real X server (scripts/bench-overlay-x.sh runs them):
//   feed   RATE SECONDS   chat messages through skypesim's control interface at RATE per second
//   labels RATE SECONDS   the plain design as a real window: one label per comment, never dropped
//   shape  STYLE RATE SECONDS XPID   what reshaping a window to the comments costs the X server per
//                          tick, STYLE "rects" (one rectangle a comment) or "pixels" (the drawn text)
//   overlay RATE SECONDS XPID   the overlay fed directly (no bus): its CPU time and the X server's
// Each prints one line of key=value figures and ends.

#include "commentfield.h"
#include "commenttext.h"
#include "dbusnames.h"
#include "overlaywindow.h"
#include "simcontrolproxy.h"

#include <QApplication>
#include <QBitmap>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QStringList Texts = {u"こんにちは、会議に参加します"_s,
                           u"/join"_s,
                           u"Tom & Jerry"_s,
                           u"lol"_s,
                           u"The quick brown fox jumps over the lazy dog"_s,
                           u"日本語のコメント"_s,
                           u"二行目のある\nコメント"_s,
                           u"草"_s};

double ownCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// utime + stime of a process, in seconds.
double cpuSecondsOf(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Calls due at `rate` per second since start, for `seconds`; then quits.
class Pacer final : public QObject
{
public:
    Pacer(double rate, double seconds, std::function<void(int)> each)
        : m_rate(rate)
        , m_seconds(seconds)
        , m_each(std::move(each))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &Pacer::step);
        m_clock.start();
        m_timer.start();
    }
    int ticks() const { return m_ticks; }

private:
    void step()
    {
        ++m_ticks;
        const double elapsed = double(m_clock.nsecsElapsed()) / 1e9;
        if (elapsed >= m_seconds) {
            m_timer.stop();
            QCoreApplication::quit();
            return;
        }
        const int due = int(elapsed * m_rate) + 1;
        while (m_done < due)
            m_each(m_done++);
    }
    double m_rate;
    double m_seconds;
    std::function<void(int)> m_each;
    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_done = 0;
    int m_ticks = 0;
};

int feed(double rate, double seconds)
{
    SimControlProxy control(DBusNames::SimControlService, DBusNames::SimControlPath,
                            QDBusConnection::sessionBus());
    Pacer pacer(rate, seconds, [&](int i) {
        // Not waited for: the rate must not depend on how fast the simulator answers.
        control.Say(u"alice"_s, u"Lumotalk demo conference"_s, Texts[i % Texts.size()]);
    });
    QCoreApplication::exec();
    std::printf("fed=%d rate=%g seconds=%g\n", int(rate * seconds), rate, seconds);
    return 0;
}

// The plain reading of the overlay: a translucent window with one QLabel per comment, a single lane
// pass over every label ever made, the step kept as text and parsed at every tick, nothing dropped.
int labels(double rate, double seconds)
{
    QWidget window(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                                Qt::WindowDoesNotAcceptFocus);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window.show();
    QFont font = QApplication::font();
    font.setPointSize(20);
    std::vector<QLabel *> made;
    std::vector<int> lanes;
    std::vector<QString> hints;
    const int width = window.width();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, &window, [&] {
        ++ticks;
        for (size_t i = 0; i < made.size(); ++i)
            made[i]->move(made[i]->x() - CommentField::roundHalfEven(hints[i].toDouble()), made[i]->y());
    });
    ticker.start();
    const double cpuBefore = ownCpuSeconds();
    Pacer pacer(rate, seconds, [&](int i) {
        auto *label = new QLabel(&window);
        label->setFont(font);
        label->setText(Texts[i % Texts.size()]);
        label->adjustSize();
        int lane = 0;
        for (size_t k = 0; k < made.size(); ++k)
            if (lanes[k] == lane && made[k]->x() + made[k]->width() + 20 > width)
                ++lane;
        label->move(width, label->height() * lane);
        hints.push_back(QString::number((double(width) + label->width()) / 150.0, 'g', 15));
        lanes.push_back(lane);
        made.push_back(label);
        label->show();
    });
    QCoreApplication::exec();
    // Ticks actually run: the window falls behind its 100 a second as labels pile up.
    std::printf("labels_cpu_s=%.3f labels=%zu ticks_per_s=%.0f\n", ownCpuSeconds() - cpuBefore, made.size(),
                ticks / seconds);
    return 0;
}

// A window shaped at every tick to the comments in flight, nothing painted: only the reshaping.
int shape(bool pixels, double rate, double seconds, qint64 xPid)
{
    QWidget window(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                                Qt::WindowDoesNotAcceptFocus);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    const QRegion nothing(-1, -1, 1, 1);
    window.setMask(nothing);
    window.show();
    QFont font = QApplication::font();
    font.setPointSize(20);
    const int lineHeight = CommentText::lineHeight(font);
    const QColor ink = window.palette().color(QPalette::WindowText);

    CommentField field;
    std::unordered_map<quint64, QRegion> drawn; // per comment, its text and outline at (0, 0)
    qint64 rects = 0;
    int ticks = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, &window, [&] {
        const QRect bounds = window.rect();
        QRegion region;
        field.tick(
            [&](const Comment &c, int) {
                const QRect r(c.left, c.top, c.width, c.height);
                if (!r.intersects(bounds))
                    return;
                if (pixels)
                    region += drawn[c.id].translated(c.left, c.top) & bounds;
                else
                    region += r & bounds;
            },
            [&](const Comment &c) { drawn.erase(c.id); });
        rects += region.rectCount();
        ++ticks;
        window.setMask(region.isEmpty() ? nothing : region);
    });
    ticker.start();
    double xBefore = 0;
    double ownBefore = 0;
    // Measured from the first second on, once the stream is spread over the screen.
    QTimer::singleShot(3000, &window, [&] {
        xBefore = cpuSecondsOf(xPid);
        ownBefore = ownCpuSeconds();
        rects = 0;
        ticks = 0;
    });
    Pacer pacer(rate, seconds + 3, [&](int i) {
        const CommentText text(Texts[i % Texts.size()], font);
        const Comment &c =
            field.add(text.size().width(), text.size().height(), window.width(), 150, lineHeight);
        if (pixels)
            drawn[c.id] =
                QRegion(QBitmap::fromImage(text.render(ink, CommentText::outlineFor(ink), 1.0)
                                               .createAlphaMask(Qt::MonoOnly | Qt::ThresholdDither)));
    });
    QCoreApplication::exec();
    const double xCpu = cpuSecondsOf(xPid) - xBefore;
    const double own = ownCpuSeconds() - ownBefore;
    std::printf("style=%s rate=%g ticks=%d rects_per_tick=%.0f xserver_us_per_tick=%.1f "
                "client_us_per_tick=%.1f xserver_pct=%.1f\n",
                pixels ? "pixels" : "rects", rate, ticks, ticks ? double(rects) / ticks : 0.0,
                ticks ? xCpu * 1e6 / ticks : 0.0, ticks ? own * 1e6 / ticks : 0.0, 100.0 * xCpu / seconds);
    return 0;
}

// The overlay itself, fed directly at the rate, to compare with labels without the bus in between.
int overlay(double rate, double seconds, qint64 xPid)
{
    OverlayWindow window([] { return 150; }, {});
    window.show();
    const double xBefore = cpuSecondsOf(xPid);
    const double ownBefore = ownCpuSeconds();
    Pacer pacer(rate, seconds, [&](int i) { window.addComment(Texts[i % Texts.size()]); });
    QCoreApplication::exec();
    std::printf("overlay_cpu_s=%.3f xserver_cpu_s=%.3f\n", ownCpuSeconds() - ownBefore,
                cpuSecondsOf(xPid) - xBefore);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    if (mode == u"feed"_s && args.size() == 4)
        return feed(args[2].toDouble(), args[3].toDouble());
    if (mode == u"labels"_s && args.size() == 4)
        return labels(args[2].toDouble(), args[3].toDouble());
    if (mode == u"overlay"_s && args.size() == 5)
        return overlay(args[2].toDouble(), args[3].toDouble(), args[4].toLongLong());
    if (mode == u"shape"_s && args.size() == 6)
        return shape(args[2] == u"pixels"_s, args[3].toDouble(), args[4].toDouble(), args[5].toLongLong());
    std::fprintf(stderr, "usage: overlay_x feed RATE SECONDS | labels RATE SECONDS | "
                         "shape rects|pixels RATE SECONDS XSERVER_PID\n");
    return 1;
}
