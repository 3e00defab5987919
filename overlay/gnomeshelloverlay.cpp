#include "gnomeshelloverlay.h"

#include "commenttext.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace GnomeShellExtension;

namespace {

// The extension's bounds on a comment's time to cross.
constexpr qint64 MinCrossingMs = 100;
constexpr qint64 MaxCrossingMs = 600'000;

QDBusMessage layerCall(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(LayerService, LayerPath, LayerInterface, method);
    // The layer comes and goes with the extension; the bus has nothing to start in its place.
    call.setAutoStartService(false);
    return call;
}

} // namespace

GnomeShellOverlay::GnomeShellOverlay(SpeedSource speed, LogSink log, RefusalSink refused, QString noShellWhy,
                                     QDBusConnection bus)
    : m_speed(std::move(speed))
    , m_log(std::move(log))
    , m_refused(std::move(refused))
    , m_noShellWhy(std::move(noShellWhy))
    , m_bus(std::move(bus))
{
    setObjectName(u"gnomeShellOverlay"_s);
    m_font = QGuiApplication::font();
    m_font.setPointSize(20);
    m_lineHeight = CommentText::lineHeight(m_font);
    // The pixel size, so the shell's text scaling does not make its comments outgrow their lanes;
    // the comma keeps a family name ending in a style word from being read as a style.
    m_fontDescription = u"%1, %2px"_s.arg(QFontInfo(m_font).family()).arg(QFontInfo(m_font).pixelSize());
    // From the event loop: the bus may answer before the constructor returns, and a refusal may
    // free this overlay, which its opener holds only once it has it.
    QMetaObject::invokeMethod(
        this, [this] { start(); }, Qt::QueuedConnection);
}

GnomeShellOverlay::~GnomeShellOverlay()
{
    // Sent without waiting: the extension also clears when this program leaves the bus.
    if (m_flown)
        m_bus.send(layerCall(u"Clear"_s));
}

QString GnomeShellOverlay::modeDescription()
{
    return u"Overlay: GNOME Shell's own layer above every window, drawn by the Lumotalk overlay extension; every click passes through."_s;
}

QCoro::Task<> GnomeShellOverlay::start()
{
    QPointer<GnomeShellOverlay> self(this);
    const Readiness readiness = co_await makeReady(m_bus);
    if (!self)
        co_return;
    if (readiness.outcome != Readiness::Ready) {
        refuse(readiness.outcome == Readiness::NoShell ? m_noShellWhy : readiness.whyNot);
        co_return;
    }
    m_bus.connect(LayerService, LayerPath, LayerInterface, u"AreaChanged"_s, this,
                  SLOT(onAreaChanged(int, int)));
    const QDBusMessage area = co_await m_bus.asyncCall(layerCall(u"Area"_s), CallTimeoutMs);
    if (!self)
        co_return;
    if (area.type() != QDBusMessage::ReplyMessage) {
        refuse(u"The overlay stays closed: the Lumotalk overlay extension did not answer (%1)."_s.arg(
            area.errorMessage()));
        co_return;
    }
    m_area = QSize(area.arguments().value(0).toInt(), area.arguments().value(1).toInt());

    // Locking the screen switches the extension off for a while; say so once, not at each comment.
    m_layerWatch =
        new QDBusServiceWatcher(LayerService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_layerWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        m_layerGone = true;
        if (m_log)
            m_log(
                u"Overlay: GNOME Shell's layer is away (the screen is locked or the extension was switched off); comments show again when it is back."_s);
    });
    connect(m_layerWatch, &QDBusServiceWatcher::serviceRegistered, this, [this] { m_layerGone = false; });

    m_ready = true;
    if (m_log)
        m_log(modeDescription());
    const QStringList waiting = std::exchange(m_waiting, {});
    for (const QString &text : waiting)
        fly(text);
    emit ready();
}

void GnomeShellOverlay::refuse(QString why)
{
    // The callee may free this overlay; nothing of it is touched afterwards.
    const RefusalSink refused = m_refused;
    if (refused)
        refused(why);
}

void GnomeShellOverlay::onAreaChanged(int width, int height)
{
    m_area = QSize(width, height);
}

qint64 GnomeShellOverlay::now() const
{
    if (m_clock)
        return m_clock();
    return m_elapsed.isValid() ? m_elapsed.nsecsElapsed() : 0;
}

void GnomeShellOverlay::addComment(const QString &text)
{
    if (!m_ready) {
        if (m_waiting.size() == MaxWaiting)
            m_waiting.removeFirst();
        m_waiting.append(text);
        return;
    }
    fly(text);
}

QCoro::Task<> GnomeShellOverlay::fly(QString text)
{
    if (m_area.isEmpty() || m_layerGone)
        co_return;
    if (!m_clock && !m_elapsed.isValid())
        m_elapsed.start();
    // The lanes move on only when a comment comes: nothing runs in between.
    m_field.advanceTo(
        now(), [](const Comment &, int) {}, [](const Comment &) {});

    // The shell gets the lines the other overlays would draw, and no more of them.
    QStringList lines = CommentText::splitLines(text);
    if (lines.size() > CommentText::MaxLines)
        lines.resize(CommentText::MaxLines);
    const QString shown = lines.join(u'\n');
    const QSize size = CommentText(shown, m_font).size();
    const int speed = m_speed ? m_speed() : 150;
    const Comment &comment = m_field.add(size.width(), size.height(), m_area.width(), speed, m_lineHeight);
    if (comment.top >= m_area.height())
        co_return; // below the screen: it holds its lanes, as everywhere, but nobody could see it
    const quint64 id = comment.id;
    const qint64 ticks =
        (qint64(m_area.width()) + comment.width + comment.pixelsPerTick - 1) / comment.pixelsPerTick;
    const qint64 crossingMs =
        std::clamp(ticks * CommentField::TickNanoseconds / 1'000'000, MinCrossingMs, MaxCrossingMs);
    const QColor colour = QGuiApplication::palette().color(QPalette::WindowText);

    QDBusMessage call = layerCall(u"Fly"_s);
    call << shown << comment.top << uint(crossingMs) << colour.name(QColor::HexRgb)
         << CommentText::outlineFor(colour).name(QColor::HexRgb) << m_fontDescription;
    m_flown = true;
    QPointer<GnomeShellOverlay> self(this);
    const QDBusMessage reply = co_await m_bus.asyncCall(call, CallTimeoutMs);
    if (!self || reply.type() != QDBusMessage::ReplyMessage)
        co_return; // a comment the shell could not take (too many in flight, the layer away) is let go
    // The shell's text may come out a little wider than ours: its lane stays blocked for all of it.
    m_field.widen(id, reply.arguments().value(0).toInt());
}
