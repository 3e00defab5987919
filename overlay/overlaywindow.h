#pragma once

// The overlay window: a borderless, click-through window over the work area of the primary
// screen on which chat messages fly from right to left as comments.

#include "commentfield.h"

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
    // One step of every comment; runs every 10 ms while there are comments.
    void step();

    const CommentField &comments() const { return m_field; }
    QFont commentFont() const { return m_font; }
    bool isShaped() const { return m_shaped; }
    // The height of one lane: that of a one-line comment.
    int lineHeight() const { return m_lineHeight; }
    // What the last tick asked to repaint.
    QRegion lastRepaint() const { return m_lastRepaint; }
    // How many comment pictures are held (made only once a comment comes into view).
    qsizetype pictureCount() const;

protected:
    void paintEvent(QPaintEvent *event) override;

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
};
