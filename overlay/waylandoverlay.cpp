// WaylandOverlay's connection: the display, its globals and outputs and the scale they give, the
// layer surface's life, and the events that come and go; the comments' drawing is in
// waylandoverlaydrawing.cpp.

#include "waylandoverlay.h"

#include "commenttext.h"
#include "waylandoverlaybuffer.h"
#include "waylandpicturepool.h"

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The compositor's frame period as a guess, for frames it is not asked to call back for.
constexpr int QuietFramePeriodMs = 16;

} // namespace

// One bound wl_output: the scale it reports takes effect at its done event, holdsOverlay follows
// the surface's enter and leave events, and owner lets the output callbacks reach updateScale.
struct WaylandOverlay::Output
{
    wl_output *output = nullptr;
    quint32 name = 0;
    int scale = 1;
    int pendingScale = 1; // until the output's done
    bool holdsOverlay = false;
    WaylandOverlay *owner = nullptr;

    // Erasing an Output from m_outputs destroys its Wayland proxy.
    ~Output()
    {
        if (output)
            wl_output_destroy(output);
    }
};

// When connecting fails, the unique_ptr deletes the half-built overlay, and the destructor checks
// each handle for null.
std::unique_ptr<WaylandOverlay> WaylandOverlay::open(SpeedSource speed, LogSink log, QString *whyNot)
{
    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<WaylandOverlay> overlay(new WaylandOverlay(std::move(speed), std::move(log)));
    if (!overlay->connectToDisplay(whyNot))
        return nullptr;
    return overlay;
}

WaylandOverlay::WaylandOverlay(SpeedSource speed, LogSink log)
    : m_speed(std::move(speed))
    , m_log(std::move(log))
{
    setObjectName(u"waylandOverlay"_s);
    // The same 20-point font as the widget overlay, so lanes have the same height.
    m_font = QGuiApplication::font();
    m_font.setPointSize(20);
    m_lineHeight = CommentText::lineHeight(m_font);
    // Single-shot: each quiet frame draws once after about one refresh, and draw decides whether
    // another is needed.
    m_quietFrame.setSingleShot(true);
    m_quietFrame.setTimerType(Qt::PreciseTimer);
    m_quietFrame.setInterval(QuietFramePeriodMs);
    connect(&m_quietFrame, &QTimer::timeout, this, &WaylandOverlay::draw);
}

WaylandOverlay::~WaylandOverlay()
{
    // The notifiers go first, so no readEvents or flush runs on a connection being torn down.
    delete m_readNotifier;
    delete m_writeNotifier;
    // Each picture is discarded before the pool and buffers it may point into are released.
    for (Picture &picture : m_pictures)
        discard(picture);
    m_pool.reset();
    m_buffers.clear();
    // Objects are destroyed before the ones they were made from: subsurfaces before surfaces,
    // surfaces before the compositor, globals before the registry, and everything before the
    // display.
    if (m_frame)
        wl_callback_destroy(m_frame);
    if (m_fractionalScale)
        wp_fractional_scale_v1_destroy(m_fractionalScale);
    if (m_cornerSubsurface)
        wl_subsurface_destroy(m_cornerSubsurface);
    if (m_corner)
        wl_surface_destroy(m_corner);
    if (m_layerSurface)
        zwlr_layer_surface_v1_destroy(m_layerSurface);
    if (m_surface)
        wl_surface_destroy(m_surface);
    if (m_pixel)
        wl_buffer_destroy(m_pixel);
    m_outputs.clear();
    if (m_layerShell)
        zwlr_layer_shell_v1_destroy(m_layerShell);
    if (m_fractionalScales)
        wp_fractional_scale_manager_v1_destroy(m_fractionalScales);
    if (m_viewporter)
        wp_viewporter_destroy(m_viewporter);
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_subcompositor)
        wl_subcompositor_destroy(m_subcompositor);
    if (m_compositor)
        wl_compositor_destroy(m_compositor);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display) {
        // Flushing first sends the destroy requests before the connection closes.
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }
}

QString WaylandOverlay::modeDescription(Drawing drawing)
{
    return drawing == Drawing::Subsurfaces
               ? u"Overlay: Wayland layer surface above every window, each comment on a subsurface of its own; every click passes through."_s
               : u"Overlay: Wayland layer surface above every window, comments painted into its buffers; every click passes through."_s;
}

bool WaylandOverlay::connectToDisplay(QString *whyNot)
{
    // Stores the reason when the caller asked for one and returns false, so each check is a single
    // return.
    auto refuse = [whyNot](const QString &why) {
        if (whyNot)
            *whyNot = why;
        return false;
    };
    // A null name makes libwayland use WAYLAND_DISPLAY.
    m_display = wl_display_connect(nullptr);
    if (!m_display)
        return refuse(u"no connection to the Wayland display"_s);
    // libwayland keeps the listener's address for the proxy's life, hence static storage.
    static const wl_registry_listener registryListener = {&WaylandOverlay::onGlobal,
                                                          &WaylandOverlay::onGlobalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    // The globals are announced at once; the one wait on the compositor, when the overlay opens.
    if (wl_display_roundtrip(m_display) < 0)
        return refuse(u"the Wayland display closed the connection"_s);
    // Compositor and shared memory are required; the subcompositor, viewporter and fractional
    // scale are optional and only change the drawing and the scale.
    if (!m_compositor || !m_shm)
        return refuse(u"the Wayland display offers no surfaces to draw on"_s);
    if (!m_layerShell)
        return refuse(u"the desktop offers no overlay layer (no wlroots layer shell)"_s);
    // Chosen once for the overlay's life; the painted buffers are kept to compare with, and for
    // a compositor whose subsurfaces misbehave.
    m_drawing = m_subcompositor && qgetenv("LUMOTALK_OVERLAY_DRAWING") != "painted" ? Drawing::Subsurfaces
                                                                                    : Drawing::Painted;

    m_surface = wl_compositor_create_surface(m_compositor);
    // An empty input region: every click goes to whatever lies below.
    wl_region *nothing = wl_compositor_create_region(m_compositor);
    // The compositor copies the region's state when it is set, so the region can be destroyed
    // right away.
    wl_surface_set_input_region(m_surface, nothing);
    wl_region_destroy(nothing);
    // The outputs the surface is on give the scale the pictures are drawn at.
    static const wl_surface_listener surfaceListener = {[](void *data, wl_surface *, wl_output *output) {
                                                            auto *self = static_cast<WaylandOverlay *>(data);
                                                            // Outputs that were never bound, such as those below
                                                            // version 2, match nothing and are ignored.
                                                            for (const auto &known : self->m_outputs)
                                                                if (known->output == output)
                                                                    known->holdsOverlay = true;
                                                            self->updateScale();
                                                        },
                                                        [](void *data, wl_surface *, wl_output *output) {
                                                            auto *self = static_cast<WaylandOverlay *>(data);
                                                            for (const auto &known : self->m_outputs)
                                                                if (known->output == output)
                                                                    known->holdsOverlay = false;
                                                            self->updateScale();
                                                        }};
    wl_surface_add_listener(m_surface, &surfaceListener, this);
    // A fractional scale is asked for only with a viewporter, which shows a fractional-scale
    // picture at the comment's logical size.
    if (m_fractionalScales && m_viewporter) {
        m_fractionalScale =
            wp_fractional_scale_manager_v1_get_fractional_scale(m_fractionalScales, m_surface);
        static const wp_fractional_scale_v1_listener fractionalListener = {
            [](void *data, wp_fractional_scale_v1 *, quint32 scale) {
                auto *self = static_cast<WaylandOverlay *>(data);
                // The scale comes in 120ths: 180 means 1.5.
                self->m_fractionalScale120 = int(scale);
                self->updateScale();
            }};
        wp_fractional_scale_v1_add_listener(m_fractionalScale, &fractionalListener, this);
    }

    m_layerSurface = zwlr_layer_shell_v1_get_layer_surface(
        m_layerShell, m_surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, WaylandOverlayNamespace);
    static const zwlr_layer_surface_v1_listener layerListener = {&WaylandOverlay::onConfigure,
                                                                 &WaylandOverlay::onClosed};
    zwlr_layer_surface_v1_add_listener(m_layerSurface, &layerListener, this);
    zwlr_layer_surface_v1_set_anchor(
        m_layerSurface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                            ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(m_layerSurface, 0, 0);         // the whole output
    zwlr_layer_surface_v1_set_exclusive_zone(m_layerSurface, -1); // over panels, moving nothing
    // Zero: the surface never takes keyboard focus.
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layerSurface, 0);
    wl_surface_commit(m_surface); // without a buffer: the compositor answers with a configure

    // The read notifier is always on; the write notifier is on only while a flush could not send
    // everything.
    m_readNotifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &WaylandOverlay::readEvents);
    m_writeNotifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &WaylandOverlay::flush);
    // Events the roundtrip read beyond its own answer are queued, and the socket will not say so.
    if (wl_display_dispatch_pending(m_display) < 0)
        return refuse(u"the Wayland display closed the connection"_s);
    flush();
    // Dispatch or flush may have called fail; refuse then supplies the reason, and fail has
    // already logged it.
    return !m_failed || refuse(u"the Wayland display closed the connection"_s);
}

void WaylandOverlay::onGlobal(void *data, wl_registry *registry, quint32 name, const char *interface,
                              quint32 version)
{
    auto *self = static_cast<WaylandOverlay *>(data);
    // Only the first global of each kind is bound. The compositor version is capped at 4, and
    // updateScale relies on integer buffer scale only from version 3.
    if (qstrcmp(interface, wl_compositor_interface.name) == 0 && !self->m_compositor) {
        self->m_compositorVersion = qMin(version, 4u);
        self->m_compositor = static_cast<wl_compositor *>(
            wl_registry_bind(registry, name, &wl_compositor_interface, self->m_compositorVersion));
    } else if (qstrcmp(interface, wl_subcompositor_interface.name) == 0 && !self->m_subcompositor) {
        self->m_subcompositor =
            static_cast<wl_subcompositor *>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
    } else if (qstrcmp(interface, wl_shm_interface.name) == 0 && !self->m_shm) {
        self->m_shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (qstrcmp(interface, wp_viewporter_interface.name) == 0 && !self->m_viewporter) {
        self->m_viewporter =
            static_cast<wp_viewporter *>(wl_registry_bind(registry, name, &wp_viewporter_interface, 1));
    } else if (qstrcmp(interface, wp_fractional_scale_manager_v1_interface.name) == 0 &&
               !self->m_fractionalScales) {
        self->m_fractionalScales = static_cast<wp_fractional_scale_manager_v1 *>(
            wl_registry_bind(registry, name, &wp_fractional_scale_manager_v1_interface, 1));
    } else if (qstrcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !self->m_layerShell) {
        self->m_layerShell = static_cast<zwlr_layer_shell_v1 *>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
    } else if (qstrcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
        auto output = std::make_unique<Output>();
        output->name = name;
        output->owner = self;
        output->output = static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 2));
        static const wl_output_listener outputListener = {
            [](void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *, const char *,
               int32_t) {},
            [](void *, wl_output *, quint32, int32_t, int32_t, int32_t) {},
            [](void *known, wl_output *) {
                auto *done = static_cast<Output *>(known);
                // Applying the pending scale only at done takes a whole set of output changes at
                // once.
                done->scale = done->pendingScale;
                done->owner->updateScale();
            },
            [](void *known, wl_output *, int32_t factor) {
                // A factor below 1 is taken as 1.
                static_cast<Output *>(known)->pendingScale = std::max(1, int(factor));
            },
            [](void *, wl_output *, const char *) {},
            [](void *, wl_output *, const char *) {}};
        // The listener's data is the Output itself, not the overlay; owner leads back to the
        // overlay.
        wl_output_add_listener(output->output, &outputListener, output.get());
        self->m_outputs.push_back(std::move(output));
    }
}

void WaylandOverlay::onGlobalRemove(void *data, wl_registry *, quint32 name)
{
    auto *self = static_cast<WaylandOverlay *>(data);
    // Erasing destroys the gone output's proxy. A removed global that is not a known output
    // changes nothing and triggers no rescale.
    const auto gone = std::remove_if(self->m_outputs.begin(), self->m_outputs.end(),
                                     [name](const auto &output) { return output->name == name; });
    if (gone == self->m_outputs.end())
        return;
    self->m_outputs.erase(gone, self->m_outputs.end());
    self->updateScale();
}

// Pictures are drawn at the compositor's preferred fractional scale where it says one and
// viewports can show them at the comment's size; otherwise at the largest integer scale of the
// outputs the overlay is on (or of the only output, before the compositor said which).
void WaylandOverlay::updateScale()
{
    qreal scale = 1;
    // The fractional scale is used only with subsurface drawing, where viewports show the pictures
    // at logical size.
    if (m_drawing == Drawing::Subsurfaces && m_fractionalScale120 > 0) {
        scale = m_fractionalScale120 / 120.0;
    } else if (m_compositorVersion >= 3) {
        int largest = 0;
        for (const auto &output : m_outputs)
            if (output->holdsOverlay)
                largest = std::max(largest, output->scale);
        // Example: outputs at scales 1 and 2 both holding the overlay give 2. Before any enter
        // event, a single output's scale is used; with several outputs the scale stays 1.
        if (largest == 0 && m_outputs.size() == 1)
            largest = m_outputs.front()->scale;
        scale = std::max(1, largest);
    }
    // An unchanged scale keeps every picture and buffer.
    if (scale == m_scale)
        return;
    m_scale = scale;
    if (m_drawing == Drawing::Painted) {
        // Painted drawing discards its buffers and images, and the shown area becomes the whole
        // surface so the next paint redraws all.
        m_buffers.clear(); // of the old scale
        m_shown = QRect(QPoint(0, 0), m_size);
        for (Picture &picture : m_pictures)
            picture.image = QImage();
    }
    // Subsurfaces are drawn again at the next frame, whose picture's scale differs.
    if (!m_size.isEmpty())
        scheduleDraw();
}

// Never waits: reads only what the socket has, dispatches it, and sends what is queued.
void WaylandOverlay::readEvents()
{
    if (m_failed)
        return;
    // Events already queued are dispatched until prepare_read succeeds; it must be followed by
    // read_events, which reads only what the notifier said is waiting.
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0)
            return fail(u"the Wayland display closed the connection"_s);
    }
    if (wl_display_read_events(m_display) < 0)
        return fail(u"the Wayland display closed the connection"_s);
    if (wl_display_dispatch_pending(m_display) < 0)
        return fail(u"the Wayland display closed the connection"_s);
    // Handlers may have queued requests, such as acknowledgements, so they are sent now.
    flush();
}

void WaylandOverlay::flush()
{
    if (m_failed)
        return;
    if (wl_display_flush(m_display) < 0) {
        // EAGAIN means the socket is full: the write notifier calls flush again once it drains.
        if (errno == EAGAIN) {
            m_writeNotifier->setEnabled(true); // the rest when the socket takes it
            return;
        }
        return fail(u"the Wayland display closed the connection"_s);
    }
    // Everything was sent, so writability no longer matters.
    m_writeNotifier->setEnabled(false);
}

void WaylandOverlay::fail(const QString &why)
{
    // Only the first failure is logged; later calls do nothing.
    if (m_failed)
        return;
    m_failed = true;
    // The timer and notifiers stop, so nothing else reaches the dead connection.
    m_quietFrame.stop();
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    if (m_log)
        m_log(u"Overlay: closed, %1."_s.arg(why));
}

void WaylandOverlay::onConfigure(void *data, zwlr_layer_surface_v1 *surface, quint32 serial, quint32 width,
                                 quint32 height)
{
    auto *self = static_cast<WaylandOverlay *>(data);
    // Acknowledged before handling, so the next commit answers this configure.
    zwlr_layer_surface_v1_ack_configure(surface, serial);
    // The compositor gives the size in logical pixels.
    self->configure(int(width), int(height));
}

void WaylandOverlay::onClosed(void *data, zwlr_layer_surface_v1 *)
{
    static_cast<WaylandOverlay *>(data)->fail(u"the compositor took the overlay away"_s);
}

void WaylandOverlay::configure(int width, int height)
{
    const QSize size(width, height);
    // A zero width or height leaves nothing to draw on, and the overlay closes.
    if (size.isEmpty())
        return fail(u"the compositor gave the overlay no room"_s);
    if (size != m_size) {
        // Buffers of the old size are dropped, and the shown area becomes the new whole surface so
        // everything is painted again.
        m_buffers.clear(); // pictures of the old size
        m_size = size;
        m_shown = QRect(QPoint(0, 0), size);
    }
    // Subsurface drawing marks the surface's full extent with its corner pixels.
    if (m_drawing == Drawing::Subsurfaces)
        markExtent();
    // exchange empties the list before addComment runs, so texts queued before a size existed are
    // added once, in order.
    for (const QString &text : std::exchange(m_waitingTexts, {}))
        addComment(text);
    // Mapped at once, transparent, so the compositor knows the overlay is there (the subsurface
    // drawing's corners already are).
    m_showsNothing = m_drawing == Drawing::Subsurfaces;
    // The first draw commits a transparent frame, mapping the surface.
    scheduleDraw();
}
