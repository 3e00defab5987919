#pragma once

// The overlay window: a borderless, click-through window over the work area of the primary
// screen on which chat messages fly from right to left as comments.

#include "commentdrawing.h"
#include "commentfield.h"

#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class OverlayPlatform;
class QTimer;

class OverlayWindow final : public QWidget
{
    Q_OBJECT
public:
    using SpeedSource = std::function<int()>;
    using LogSink = std::function<void(const QString &)>;

    // speed gives the main window's speed setting, read once per comment; log gets the mode line,
    // at the start and whenever the mode changes.
    OverlayWindow(SpeedSource speed, LogSink log, QWidget *parent = nullptr);
    OverlayWindow(SpeedSource speed, LogSink log, std::unique_ptr<OverlayPlatform> platform,
                  QWidget *parent = nullptr);
    ~OverlayWindow() override;

    // Sends one message text across the overlay, drawn exactly as written.
    void addComment(const QString &text);
    // The first lane a comment of this text would take now.
    int freeLane(const QString &text) const;
    // Ten milliseconds of motion (one tick of the written rule), drawn.
    void step();
    // Every comment where it is now, drawn; runs at the screen's refresh rate while there are
    // comments.
    void frame();
    // Milliseconds between frames: one refresh of the screen the overlay is on.
    int framePeriod() const;

    const CommentField &comments() const { return m_field; }
    QFont commentFont() const { return m_font; }
    bool isShaped() const { return m_shaped; }
    // The height of one lane: that of a one-line comment.
    int lineHeight() const { return m_lineHeight; }
    // What the last tick asked the widget to repaint (empty when the comments are drawn natively).
    QRegion lastRepaint() const { return m_lastRepaint; }
    // Whether the comments are drawn by the window system rather than painted by the widget.
    bool drawsNatively() const { return m_drawing != nullptr; }
    // How many comment pictures are held (made only once a comment comes into view).
    qsizetype pictureCount() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Picture
    {
        QString text; // kept until the picture is made
        QImage image;
    };
    const QImage &pictureOf(const Comment &comment);
    void placeOnPrimaryScreen();
    void followMode();
    QRegion shapeOfComments() const;
    void advance(qint64 now);
    void attachDrawing();
    void redrawNatively();
    QColor boxColour() const;

    SpeedSource m_speed;
    LogSink m_log;
    std::unique_ptr<OverlayPlatform> m_platform;
    bool m_shaped = false;
    QFont m_font;
    int m_lineHeight = 1;
    CommentField m_field;
    QHash<quint64, Picture> m_pictures;
    std::vector<std::pair<QRect, const QImage *>> m_visible; // reused by every paint
    QRegion m_lastRepaint;
    QTimer *m_motionTimer;
    QElapsedTimer m_clock;    // runs from the frame that started the timer
    qint64 m_clockOrigin = 0; // the field's time then
    std::unique_ptr<CommentDrawing> m_drawing;
    std::vector<CommentMove> m_moves; // reused by every frame
    std::vector<quint64> m_dropped;   // reused by every frame
};
