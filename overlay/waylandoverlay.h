#pragma once

// The overlay as a layer surface of a Wayland compositor that offers the wlroots layer shell
// (sway and other wlroots compositors, KWin): on the overlay layer above every window, anchored
// to all edges, transparent, taking neither the keyboard nor a single click. It has a Wayland
// connection of its own, so the main window can stay on XWayland; comments are painted into
// shared-memory buffers and move as many 10 ms ticks as have passed at each frame the compositor
// asks for, so nothing is drawn that would not be shown and nothing runs while nothing flies.

#include "commentfield.h"
#include "commentoverlay.h"

#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QRegion>
#include <QSize>
#include <QStringList>

#include <memory>
#include <vector>

class QSocketNotifier;
struct wl_buffer;
struct wl_callback;
struct wl_compositor;
struct wl_display;
struct wl_registry;
struct wl_shm;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

class WaylandOverlay final : public QObject, public CommentOverlay
{
    Q_OBJECT
public:
    // The overlay on the display named by WAYLAND_DISPLAY, or null, with the reason in whyNot,
    // when there is no such display or it offers no layer shell.
    static std::unique_ptr<WaylandOverlay> open(SpeedSource speed, LogSink log, QString *whyNot);
    ~WaylandOverlay() override;

    void addComment(const QString &text) override;

    const CommentField &comments() const { return m_field; }
    // The size the compositor gave the surface; empty until it has.
    QSize size() const { return m_size; }
    QFont commentFont() const { return m_font; }

    static QString modeDescription();

signals:
    // A buffer was handed to the compositor (for tests and measurements).
    void framePresented();

private:
    struct Buffer;
    struct Picture
    {
        QString text; // kept until the picture is made
        QImage image;
    };

    WaylandOverlay(SpeedSource speed, LogSink log);
    bool connectToDisplay(QString *whyNot);
    void readEvents();
    void flush();
    void fail(const QString &why);
    void configure(quint32 serial, int width, int height);
    void scheduleDraw();
    void draw();
    void advance();
    Buffer *freeBuffer();
    const QImage &pictureOf(const Comment &comment);

    static void onGlobal(void *data, wl_registry *registry, quint32 name, const char *interface,
                         quint32 version);
    static void onGlobalRemove(void *data, wl_registry *registry, quint32 name);
    static void onConfigure(void *data, zwlr_layer_surface_v1 *surface, quint32 serial, quint32 width,
                            quint32 height);
    static void onClosed(void *data, zwlr_layer_surface_v1 *surface);
    static void onFrameDone(void *data, wl_callback *callback, quint32 time);
    static void onBufferRelease(void *data, wl_buffer *buffer);

    SpeedSource m_speed;
    LogSink m_log;
    QFont m_font;
    int m_lineHeight = 1;
    CommentField m_field;
    QHash<quint64, Picture> m_pictures;
    QStringList m_waitingTexts; // added before the compositor gave a size

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_compositor *m_compositor = nullptr;
    quint32 m_compositorVersion = 0;
    wl_shm *m_shm = nullptr;
    zwlr_layer_shell_v1 *m_layerShell = nullptr;
    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layerSurface = nullptr;
    wl_callback *m_frame = nullptr;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    std::vector<std::unique_ptr<Buffer>> m_buffers;

    QSize m_size;
    QRegion m_shown; // the comments in the buffer last handed to the compositor
    bool m_failed = false;
    bool m_drawQueued = false;
    bool m_waitingForBuffer = false;
    bool m_showsNothing = true; // the surface's last buffer holds no comment
    QElapsedTimer m_clock;      // since the motion last started
    qint64 m_clockOrigin = 0;   // the field's time when the clock started
};
