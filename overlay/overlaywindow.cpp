/*
 * Shows flying comments in a frameless, always-on-top window that passes every click through and
 * covers the primary screen's available area. A CommentField holds where each comment is, and
 * m_pictures holds each comment's text until its image is first needed. When the platform supplies
 * a CommentDrawing, advance sends it a list of moves each frame. Otherwise advance asks the widget
 * to repaint the swept areas, setting a mask when shaped, and paintEvent copies the pictures. A
 * precise timer, started by addComment and stopped once the field empties, drives frame at the
 * screen's refresh period, and followMode reacts to platform mode changes.
 */
#include "overlaywindow.h"

#include "commenttext.h"
#include "overlayplatform.h"
#include "overlayplatformfactory.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A shape of nothing: an empty region would remove the shape and show the whole window.
const QRegion NothingShown(-1, -1, 1, 1);

// The comment's box in widget coordinates; callers clip it to rect() themselves.
QRect rectOf(const Comment &comment)
{
    return {comment.left, comment.top, comment.width, comment.height};
}

} // namespace

OverlayWindow::OverlayWindow(SpeedSource speed, LogSink log, QWidget *parent)
    : OverlayWindow(std::move(speed), std::move(log), overlayPlatformForRunningApplication(), parent)
{}

OverlayWindow::OverlayWindow(SpeedSource speed, LogSink log, std::unique_ptr<OverlayPlatform> platform,
                             QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                          Qt::NoDropShadowWindowHint)
    , m_speed(std::move(speed))
    , m_log(std::move(log))
    , m_platform(std::move(platform))
    , m_motionTimer(new QTimer(this))
{
    setObjectName(u"overlayWindow"_s);
    setWindowTitle(u"Lumotalk overlay"_s);
    // The platform's flags are added to the tool, frameless, on-top and input-transparent flags
    // given above, never put in their place.
    setWindowFlags(windowFlags() | m_platform->windowFlags());
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);

    m_font = QApplication::font();
    m_font.setPointSize(20);
    // Lane height from the 20-point font; freeLane divides a comment's height by it to count the
    // lanes the comment fills.
    m_lineHeight = CommentText::lineHeight(m_font);

    // A shaped window starts masked to show nothing and is unmasked only where comments are.
    m_shaped = m_platform->needsShape();
    if (m_shaped)
        setMask(NothingShown);
    if (m_log)
        m_log(m_platform->modeDescription());
    // The platform calls back on a mode change; the platform is owned by m_platform, so it goes
    // with the window.
    m_platform->watch([this] { followMode(); });

    m_motionTimer->setObjectName(u"motionTimer"_s);
    // A precise timer keeps frames near the refresh period instead of letting them drift by coarse
    // timer slack.
    m_motionTimer->setTimerType(Qt::PreciseTimer);
    connect(m_motionTimer, &QTimer::timeout, this, &OverlayWindow::frame);

    // Only the screen that is primary now is followed for work-area changes.
    placeOnPrimaryScreen();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        connect(screen, &QScreen::availableGeometryChanged, this, &OverlayWindow::placeOnPrimaryScreen);
}

// The drawing goes before Qt's window, whose child it draws into.
OverlayWindow::~OverlayWindow()
{
    // Reset in the body, so the drawing is destroyed while the widget and its native window are
    // still whole.
    m_drawing.reset();
}

int OverlayWindow::framePeriod() const
{
    // A widget not yet placed on a screen uses the primary screen's rate.
    const QScreen *on = screen() ? screen() : QGuiApplication::primaryScreen();
    const qreal hertz = on ? on->refreshRate() : 0;
    // Example: 60 Hz gives qRound(16.67) = 17 ms, 144 Hz gives 7 ms, and 5 Hz gives 200, clamped
    // to 100; an unknown or sub-1 Hz rate gives 16.
    return hertz >= 1 ? std::clamp(qRound(1000.0 / hertz), 1, 100) : 16;
}

QColor OverlayWindow::boxColour() const
{
    // The same box colour paintEvent fills under each comment in shaped mode.
    return CommentText::outlineFor(palette().color(QPalette::WindowText));
}

void OverlayWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A drawing is made on the first show only; event() clears it when the native window is
    // replaced, so a later show makes a new one.
    if (!m_drawing)
        attachDrawing();
}

void OverlayWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_drawing) {
        // The drawing follows the widget's size, then everything is drawn again against the new
        // bounds.
        m_drawing->resize(event->size());
        redrawNatively();
    }
}

bool OverlayWindow::event(QEvent *event)
{
    // A new native window loses the old one's child and shape: start the drawing again.
    if (event->type() == QEvent::WinIdChange && m_drawing) {
        m_drawing.reset();
        // A hidden widget gets its drawing at the next showEvent instead.
        if (isVisible())
            attachDrawing();
    }
    return QWidget::event(event);
}

void OverlayWindow::attachDrawing()
{
    m_drawing = m_platform->drawingFor(this);
    // A platform without native drawing returns null, and the widget paints the comments itself.
    if (!m_drawing)
        return;
    m_drawing->resize(size());
    redrawNatively();
}

void OverlayWindow::redrawNatively()
{
    if (!m_drawing)
        return;
    // Shape mode and box colour go with every full redraw, so a mode change reaches the drawing
    // through here.
    m_drawing->setMode(m_shaped, boxColour());
    const QRect bounds = rect();
    // Full redraw: every comment with any part in view is one move with no old place; comments
    // wholly outside are left out.
    m_moves.clear();
    for (const Comment &comment : m_field.comments()) {
        const QRect shown = rectOf(comment) & bounds;
        if (!shown.isEmpty())
            m_moves.push_back({comment.id, {}, shown, rectOf(comment).topLeft(), &pictureOf(comment), false});
    }
    m_drawing->redraw(m_moves);
}

void OverlayWindow::placeOnPrimaryScreen()
{
    // With no primary screen the geometry stays as it is.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
}

void OverlayWindow::followMode()
{
    const bool shaped = m_platform->needsShape();
    // Only a change of mode does anything, so repeated notifications cost nothing.
    if (shaped == m_shaped)
        return;
    m_shaped = shaped;
    if (m_shaped)
        setMask(m_drawing ? NothingShown : shapeOfComments()); // the drawing shapes it to the comments
    else
        clearMask();
    // Both paths redraw because the comments' boxes exist only in shaped mode.
    if (m_drawing)
        redrawNatively();
    else
        update(); // the comments' boxes come or go
    if (m_log)
        m_log(m_platform->modeDescription());
}

QRegion OverlayWindow::shapeOfComments() const
{
    const QRect bounds = rect();
    QRegion shape;
    for (const Comment &comment : m_field.comments())
        if (rectOf(comment).intersects(bounds))
            shape += rectOf(comment) & bounds;
    // An empty region would remove the mask and show the whole window, so NothingShown stands in.
    return shape.isEmpty() ? NothingShown : shape;
}

int OverlayWindow::freeLane(const QString &text) const
{
    const QSize size = CommentText(text, m_font).size();
    const int speed = m_speed ? m_speed() : 150;
    // Lanes needed are the height rounded up to whole lines: height 70 with line height 32 gives
    // (70 + 31) / 32 = 3. Without a speed source the speed is 150.
    return m_field.freeLane(width(), CommentField::pixelsPerTick(size.width(), width(), speed),
                            (size.height() + m_lineHeight - 1) / m_lineHeight);
}

void OverlayWindow::addComment(const QString &text)
{
    // The field chooses the comment's lane and start; the text is kept and rendered only when the
    // comment first shows, in pictureOf.
    const CommentText layout(text, m_font);
    const int speed = m_speed ? m_speed() : 150;
    const Comment &comment =
        m_field.add(layout.size().width(), layout.size().height(), width(), speed, m_lineHeight);
    m_pictures.insert(comment.id, Picture{text, {}});
    // The clock starts only from idle, so a running clock is never reset under flying comments;
    // frame adds its elapsed nanoseconds to the field time at the start.
    if (!m_motionTimer->isActive()) {
        m_clock.start();
        m_clockOrigin = m_field.now();
        m_motionTimer->start(framePeriod());
    }
}

void OverlayWindow::step()
{
    // Exactly one tick past the field's own time, whatever the wall clock says.
    advance(m_field.now() + CommentField::TickNanoseconds);
}

void OverlayWindow::frame()
{
    advance(m_clockOrigin + m_clock.nsecsElapsed());
}

void OverlayWindow::advance(qint64 now)
{
    const QRect bounds = rect();
    if (m_drawing) {
        m_moves.clear();
        m_dropped.clear();
        m_field.advanceTo(
            now,
            [&](const Comment &comment, int oldLeft) {
                const QRect after = rectOf(comment);
                // Old and new places are both clipped to the window, so a comment moving entirely
                // outside produces no move.
                const QRect before = QRect(oldLeft, comment.top, comment.width, comment.height) & bounds;
                const QRect shown = after & bounds;
                if (before == shown)
                    return; // not moved, or not in view before or now: nothing to draw
                // A comment that has just left the view gets a null picture, and its old place is
                // cleared.
                m_moves.push_back({comment.id, before, shown, after.topLeft(),
                                   shown.isEmpty() ? nullptr : &pictureOf(comment), false});
            },
            [&](const Comment &comment) {
                // A dropped comment is sent with its last visible place, no new one, and the
                // dropped flag set.
                m_moves.push_back({comment.id, rectOf(comment) & bounds, {}, {}, nullptr, true});
                m_dropped.push_back(comment.id);
            });
        // Native drawing asks the widget for no repaint.
        m_lastRepaint = QRegion();
        if (!m_moves.empty())
            m_drawing->frame(m_moves);
        // Only now: removing from the hash may move the pictures the frame pointed to.
        for (const quint64 id : m_dropped)
            m_pictures.remove(id);
        if (m_field.isEmpty())
            m_motionTimer->stop();
        return;
    }
    QRegion repaint;
    QRegion shape;
    m_field.advanceTo(
        now,
        [&](const Comment &comment, int oldLeft) {
            const QRect after = rectOf(comment);
            // The swept rectangle spans from the new left edge to the old right edge: left 100,
            // width 50 and oldLeft 110 give width 60, covering both 100–149 and 110–159.
            const QRect swept(after.left(), after.top(), oldLeft - after.left() + after.width(),
                              after.height());
            if (oldLeft != after.left() && swept.intersects(bounds))
                repaint += swept & bounds;
            // The mask is the union of every comment's visible box.
            if (m_shaped && after.intersects(bounds))
                shape += after & bounds;
        },
        [&](const Comment &comment) {
            // Where it was last drawn: a dropped comment is not moved again.
            const QRect before = rectOf(comment);
            if (before.intersects(bounds))
                repaint += before & bounds;
            // The widget path can drop the picture at once, since paintEvent gathers its pointers
            // afresh on each paint.
            m_pictures.remove(comment.id);
        });
    if (m_shaped)
        setMask(shape.isEmpty() ? NothingShown : shape);
    m_lastRepaint = repaint;
    if (!repaint.isEmpty())
        update(repaint);
    if (m_field.isEmpty())
        m_motionTimer->stop();
}

qsizetype OverlayWindow::pictureCount() const
{
    qsizetype made = 0;
    for (const Picture &picture : m_pictures)
        made += picture.image.isNull() ? 0 : 1;
    return made;
}

const QImage &OverlayWindow::pictureOf(const Comment &comment)
{
    // operator[] would add an empty entry for an unknown id; addComment inserts one for each
    // comment.
    Picture &picture = m_pictures[comment.id];
    if (picture.image.isNull()) {
        const QColor text = palette().color(QPalette::WindowText);
        // Rendered once, at the device pixel ratio in effect now; the text is then cleared and its
        // memory released, because it is never needed again.
        picture.image = CommentText(picture.text, m_font)
                            .render(text, CommentText::outlineFor(text), devicePixelRatioF());
        picture.text.clear();
        picture.text.squeeze();
    }
    return picture.image;
}

void OverlayWindow::paintEvent(QPaintEvent *event)
{
    if (m_drawing)
        return; // drawn on the window system's side
    // Only comments meeting the bounding rectangle of the repaint are gathered; m_visible keeps
    // its storage between paints.
    const QRect area = event->region().boundingRect() & rect();
    m_visible.clear();
    for (const Comment &comment : m_field.comments()) {
        const QRect where = rectOf(comment);
        if (where.intersects(area))
            m_visible.push_back({where, &pictureOf(comment)});
    }
    // Without blending, transparent pixels would show black, so the shaped window draws each
    // comment on a box of its outline colour.
    const QColor box = CommentText::outlineFor(palette().color(QPalette::WindowText));
    // Rectangle by rectangle: drawing under a plain rectangle clip is far cheaper than under a
    // region of many rectangles. Comments never overlap, so each is copied, not blended, and only
    // the rest is cleared.
    QPainter painter(this);
    // Source mode copies pixels, including transparent ones, instead of blending them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &r : event->region()) {
        painter.setClipRect(r);
        // The rest is what no comment covers in this rectangle, so it is cleared to transparent
        // afterwards.
        QRegion rest(r);
        for (const auto &[where, image] : m_visible) {
            if (!where.intersects(r))
                continue;
            rest -= where;
            if (m_shaped) {
                // Box first, then the image blended over it, then back to Source for the next
                // comment.
                painter.fillRect(where, box);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                painter.drawImage(where.topLeft(), *image);
                painter.setCompositionMode(QPainter::CompositionMode_Source);
            } else {
                painter.drawImage(where.topLeft(), *image);
            }
        }
        for (const QRect &clear : rest)
            painter.fillRect(clear, Qt::transparent);
    }
}
