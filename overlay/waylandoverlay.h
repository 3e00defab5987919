#pragma once

// The overlay as a layer surface of a Wayland compositor that offers the wlroots layer shell
// (sway and other wlroots compositors, KWin): on the overlay layer above every window, anchored
// to all edges, transparent, taking neither the keyboard nor a single click. It has a Wayland
// connection of its own, so the main window can stay on XWayland. Each comment's picture goes to
// the compositor once, in a shared-memory file of all pictures, on a subsurface of its own, and a
// frame only moves the subsurfaces to where the elapsed time puts the comments, at the pace of the
// compositor's frame callbacks; nothing runs while nothing flies. No subsurface ever reaches out
// of the output (a comment entering or leaving shows a buffer of its visible part), and the layer
// surface's own buffer never changes, so the compositor repaints only the moved comments' old and
// new places. Pictures are drawn at the scale of the output the overlay is on. Where the
// compositor has no subsurfaces or viewports (or LUMOTALK_OVERLAY_DRAWING=painted asks for it),
// the comments are painted into full-surface buffers of the layer surface instead.

#include "commentfield.h"
#include "commentoverlay.h"
#include "waylandpicturepool.h"

#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRegion>
#include <QSize>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class CommentText;
class QSocketNotifier;
struct wl_buffer;
struct wl_callback;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_shm;
struct wl_subcompositor;
struct wl_subsurface;
struct wl_surface;
struct wp_fractional_scale_manager_v1;
struct wp_fractional_scale_v1;
struct wp_viewport;
struct wp_viewporter;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

class WaylandOverlay final : public QObject, public CommentOverlay
{
    Q_OBJECT
public:
    enum class Drawing {
        Subsurfaces, // one small buffer per comment, on a subsurface a frame only moves
        Painted,     // the comments painted into full-surface buffers of the layer surface
    };

    // The overlay on the display named by WAYLAND_DISPLAY, or null, with the reason in whyNot,
    // when there is no such display or it offers no layer shell.
    static std::unique_ptr<WaylandOverlay> open(SpeedSource speed, LogSink log, QString *whyNot);
    ~WaylandOverlay() override;

    void addComment(const QString &text) override;

    const CommentField &comments() const { return m_field; }
    // The size the compositor gave the surface, in its own (logical) pixels; empty until it has.
    QSize size() const { return m_size; }
    QFont commentFont() const { return m_font; }
    Drawing drawing() const { return m_drawing; }
    // Device pixels per logical pixel that the pictures are drawn at.
    qreal scale() const { return m_scale; }

    static QString modeDescription(Drawing drawing = Drawing::Subsurfaces);

signals:
    // A frame was handed to the compositor (for tests and measurements).
    void framePresented();

private:
    struct Buffer;
    struct Output;
    struct Picture
    {
        std::shared_ptr<const CommentText> text; // laid out once, drawn again at a new scale
        QImage image; // painted drawing: made when first in view, at the scale then
        // subsurface drawing: the comment's own surface, made when it first comes into view
        wl_surface *surface = nullptr;
        wl_subsurface *subsurface = nullptr;
        wp_viewport *viewport = nullptr; // at a fractional scale only
        wl_buffer *buffer = nullptr;     // the part shown
        PicturePool::Place stored;       // where the picture lies
        int stride = 0;
        QSize pictureSize; // in device pixels
        QPoint at;         // where the subsurface was placed
        QRect shown;       // the part of the comment shown, in the comment's own pixels
        QRect inked;       // the part of the comment with any ink, in its own pixels
        qreal scale = 0;   // what its picture was drawn at; 0 while none is stored
    };
    struct StoredRange
    {
        PicturePool::Place place;
        size_t bytes;
    };

    WaylandOverlay(SpeedSource speed, LogSink log);
    bool connectToDisplay(QString *whyNot);
    void readEvents();
    void flush();
    void fail(const QString &why);
    void configure(int width, int height);
    void markExtent();
    void scheduleDraw();
    void draw();
    bool drawPainted();
    bool drawSubsurfaces();
    void advance();
    Buffer *freeBuffer();
    const QImage &pictureOf(const Comment &comment);
    static QImage render(const CommentText &text, qreal scale);
    wl_buffer *transparentPixel();
    bool storePicture(Picture &picture);
    void showOnSubsurface(Picture &picture);
    void crop(Picture &picture, const Comment &comment, const QRect &visible);
    void destroySubsurface(Picture &picture);
    void retirePicture(Picture &picture);
    void discard(Picture &picture);
    void updateScale();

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
    wl_subcompositor *m_subcompositor = nullptr;
    wl_shm *m_shm = nullptr;
    wp_viewporter *m_viewporter = nullptr;
    wp_fractional_scale_manager_v1 *m_fractionalScales = nullptr;
    zwlr_layer_shell_v1 *m_layerShell = nullptr;
    std::vector<std::unique_ptr<Output>> m_outputs;
    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layerSurface = nullptr;
    wp_fractional_scale_v1 *m_fractionalScale = nullptr;
    // Subsurface drawing: one transparent pixel, the layer surface's buffer at its top left corner
    // and, on a subsurface of its own, at its bottom right one, so that the surfaces' extent is
    // the output's whatever the comments do.
    wl_buffer *m_pixel = nullptr;
    wl_surface *m_corner = nullptr;
    wl_subsurface *m_cornerSubsurface = nullptr;
    bool m_cornerDamaged = false; // its first picture's damage, until it commits again
    wl_callback *m_frame = nullptr;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    std::vector<std::unique_ptr<Buffer>> m_buffers;
    // Subsurface drawing: the pictures, made when the first comment shows, gone when none flies.
    // A picture's range is reused only after the frame that stopped showing it: pictures retired
    // since the last commit, then those waiting for that commit's frame callback.
    std::unique_ptr<PicturePool> m_pool;
    std::vector<StoredRange> m_retired;
    std::vector<StoredRange> m_retiredUntilFrame;

    Drawing m_drawing = Drawing::Subsurfaces;
    qreal m_scale = 1;
    int m_fractionalScale120 = 0; // the compositor's preferred scale x 120, when it says one
    QSize m_size;
    QRegion m_shown; // painted drawing: the comments in the buffer last handed to the compositor
    bool m_failed = false;
    bool m_drawQueued = false;
    bool m_waitingForBuffer = false;
    bool m_showsNothing = true; // the surface's last frame shows no comment
    // A frame that moved nothing the compositor shows asks it for no frame callback, which it may
    // then never send; the next frame comes after a refresh period instead.
    QTimer m_quietFrame;
    QElapsedTimer m_clock;    // since the motion last started
    qint64 m_clockOrigin = 0; // the field's time when the clock started
};
