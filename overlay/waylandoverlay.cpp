#include "waylandoverlay.h"

#include "commenttext.h"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPalette>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr char Namespace[] = "lumotalk-overlay";

QRect rectOf(const Comment &comment)
{
    return {comment.left, comment.top, comment.width, comment.height};
}

} // namespace

// One shared-memory picture of the whole surface. What it shows is known (drawn), so the next
// frame painted into it clears only that and paints only the comments.
struct WaylandOverlay::Buffer
{
    wl_buffer *buffer = nullptr;
    void *data = MAP_FAILED;
    size_t bytes = 0;
    QImage image;
    QRegion drawn;
    bool busy = false; // held by the compositor until it releases it
    WaylandOverlay *owner = nullptr;

    ~Buffer()
    {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (data != MAP_FAILED)
            munmap(data, bytes);
    }
};

std::unique_ptr<WaylandOverlay> WaylandOverlay::open(SpeedSource speed, LogSink log, QString *whyNot)
{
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
    m_font = QGuiApplication::font();
    m_font.setPointSize(20);
    m_lineHeight = CommentText::lineHeight(m_font);
}

WaylandOverlay::~WaylandOverlay()
{
    delete m_readNotifier;
    delete m_writeNotifier;
    m_buffers.clear();
    if (m_frame)
        wl_callback_destroy(m_frame);
    if (m_layerSurface)
        zwlr_layer_surface_v1_destroy(m_layerSurface);
    if (m_surface)
        wl_surface_destroy(m_surface);
    if (m_layerShell)
        zwlr_layer_shell_v1_destroy(m_layerShell);
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_compositor)
        wl_compositor_destroy(m_compositor);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display) {
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }
}

QString WaylandOverlay::modeDescription()
{
    return u"Overlay: Wayland layer surface above every window; every click passes through."_s;
}

bool WaylandOverlay::connectToDisplay(QString *whyNot)
{
    auto refuse = [whyNot](const QString &why) {
        if (whyNot)
            *whyNot = why;
        return false;
    };
    m_display = wl_display_connect(nullptr);
    if (!m_display)
        return refuse(u"no connection to the Wayland display"_s);
    static const wl_registry_listener registryListener = {&WaylandOverlay::onGlobal,
                                                          &WaylandOverlay::onGlobalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    // The globals are announced at once; the one wait on the compositor, when the overlay opens.
    if (wl_display_roundtrip(m_display) < 0)
        return refuse(u"the Wayland display closed the connection"_s);
    if (!m_compositor || !m_shm)
        return refuse(u"the Wayland display offers no surfaces to draw on"_s);
    if (!m_layerShell)
        return refuse(u"the desktop offers no overlay layer (no wlroots layer shell)"_s);

    m_surface = wl_compositor_create_surface(m_compositor);
    // An empty input region: every click goes to whatever lies below.
    wl_region *nothing = wl_compositor_create_region(m_compositor);
    wl_surface_set_input_region(m_surface, nothing);
    wl_region_destroy(nothing);

    m_layerSurface = zwlr_layer_shell_v1_get_layer_surface(m_layerShell, m_surface, nullptr,
                                                           ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, Namespace);
    static const zwlr_layer_surface_v1_listener layerListener = {&WaylandOverlay::onConfigure,
                                                                 &WaylandOverlay::onClosed};
    zwlr_layer_surface_v1_add_listener(m_layerSurface, &layerListener, this);
    zwlr_layer_surface_v1_set_anchor(
        m_layerSurface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                            ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(m_layerSurface, 0, 0);         // the whole output
    zwlr_layer_surface_v1_set_exclusive_zone(m_layerSurface, -1); // over panels, moving nothing
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layerSurface, 0);
    wl_surface_commit(m_surface); // without a buffer: the compositor answers with a configure

    m_readNotifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &WaylandOverlay::readEvents);
    m_writeNotifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &WaylandOverlay::flush);
    // Events the roundtrip read beyond its own answer are queued, and the socket will not say so.
    if (wl_display_dispatch_pending(m_display) < 0)
        return refuse(u"the Wayland display closed the connection"_s);
    flush();
    return !m_failed || refuse(u"the Wayland display closed the connection"_s);
}

void WaylandOverlay::onGlobal(void *data, wl_registry *registry, quint32 name, const char *interface,
                              quint32 version)
{
    auto *self = static_cast<WaylandOverlay *>(data);
    if (qstrcmp(interface, wl_compositor_interface.name) == 0 && !self->m_compositor) {
        self->m_compositorVersion = qMin(version, 4u);
        self->m_compositor = static_cast<wl_compositor *>(
            wl_registry_bind(registry, name, &wl_compositor_interface, self->m_compositorVersion));
    } else if (qstrcmp(interface, wl_shm_interface.name) == 0 && !self->m_shm) {
        self->m_shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (qstrcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !self->m_layerShell) {
        self->m_layerShell = static_cast<zwlr_layer_shell_v1 *>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
    }
}

void WaylandOverlay::onGlobalRemove(void *, wl_registry *, quint32) {}

// Never waits: reads only what the socket has, dispatches it, and sends what is queued.
void WaylandOverlay::readEvents()
{
    if (m_failed)
        return;
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0)
            return fail(u"the Wayland display closed the connection"_s);
    }
    if (wl_display_read_events(m_display) < 0)
        return fail(u"the Wayland display closed the connection"_s);
    if (wl_display_dispatch_pending(m_display) < 0)
        return fail(u"the Wayland display closed the connection"_s);
    flush();
}

void WaylandOverlay::flush()
{
    if (m_failed)
        return;
    if (wl_display_flush(m_display) < 0) {
        if (errno == EAGAIN) {
            m_writeNotifier->setEnabled(true); // the rest when the socket takes it
            return;
        }
        return fail(u"the Wayland display closed the connection"_s);
    }
    m_writeNotifier->setEnabled(false);
}

void WaylandOverlay::fail(const QString &why)
{
    if (m_failed)
        return;
    m_failed = true;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    if (m_log)
        m_log(u"Overlay: closed, %1."_s.arg(why));
}

void WaylandOverlay::onConfigure(void *data, zwlr_layer_surface_v1 *surface, quint32 serial, quint32 width,
                                 quint32 height)
{
    auto *self = static_cast<WaylandOverlay *>(data);
    zwlr_layer_surface_v1_ack_configure(surface, serial);
    self->configure(serial, int(width), int(height));
}

void WaylandOverlay::onClosed(void *data, zwlr_layer_surface_v1 *)
{
    static_cast<WaylandOverlay *>(data)->fail(u"the compositor took the overlay away"_s);
}

void WaylandOverlay::configure(quint32, int width, int height)
{
    const QSize size(width, height);
    if (size.isEmpty())
        return fail(u"the compositor gave the overlay no room"_s);
    if (size != m_size) {
        m_buffers.clear(); // pictures of the old size
        m_size = size;
        m_shown = QRect(QPoint(0, 0), size);
    }
    for (const QString &text : std::exchange(m_waitingTexts, {}))
        addComment(text);
    // Mapped at once, transparent, so the compositor knows the overlay is there.
    m_showsNothing = false;
    scheduleDraw();
}

void WaylandOverlay::addComment(const QString &text)
{
    if (m_failed)
        return;
    if (m_size.isEmpty()) {
        m_waitingTexts.append(text);
        return;
    }
    // With nothing in flight no position hangs on the clock, so it starts again from here.
    if (m_field.isEmpty()) {
        m_clock.start();
        m_clockOrigin = m_field.now();
    }
    const CommentText layout(text, m_font);
    const int speed = m_speed ? m_speed() : 150;
    const Comment &comment =
        m_field.add(layout.size().width(), layout.size().height(), m_size.width(), speed, m_lineHeight);
    m_pictures.insert(comment.id, Picture{text, {}});
    if (!m_frame)
        scheduleDraw();
}

// Several comments added in one go make one frame.
void WaylandOverlay::scheduleDraw()
{
    if (m_drawQueued)
        return;
    m_drawQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_drawQueued = false;
            draw();
        },
        Qt::QueuedConnection);
}

void WaylandOverlay::advance()
{
    if (!m_clock.isValid())
        return;
    m_field.advanceTo(
        m_clockOrigin + m_clock.nsecsElapsed(), [](const Comment &, int) {},
        [this](const Comment &comment) { m_pictures.remove(comment.id); });
}

WaylandOverlay::Buffer *WaylandOverlay::freeBuffer()
{
    for (const auto &buffer : m_buffers)
        if (!buffer->busy)
            return buffer.get();
    if (m_buffers.size() >= 3)
        return nullptr; // the compositor holds them all: the next release draws
    const int stride = m_size.width() * 4;
    const size_t bytes = size_t(stride) * size_t(m_size.height());
    const int fd = memfd_create(Namespace, MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto buffer = std::make_unique<Buffer>();
    buffer->owner = this;
    buffer->bytes = bytes;
    if (ftruncate(fd, off_t(bytes)) == 0)
        buffer->data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (buffer->data == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    wl_shm_pool *pool = wl_shm_create_pool(m_shm, fd, int(bytes));
    // Premultiplied ARGB in native byte order is what wl_shm calls ARGB8888.
    buffer->buffer =
        wl_shm_pool_create_buffer(pool, 0, m_size.width(), m_size.height(), stride, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    static const wl_buffer_listener bufferListener = {&WaylandOverlay::onBufferRelease};
    wl_buffer_add_listener(buffer->buffer, &bufferListener, buffer.get());
    // A new file is all zeros: transparent, and so the whole surface is "drawn" once.
    buffer->image = QImage(static_cast<uchar *>(buffer->data), m_size.width(), m_size.height(), stride,
                           QImage::Format_ARGB32_Premultiplied);
    buffer->drawn = QRect(QPoint(0, 0), m_size);
    m_buffers.push_back(std::move(buffer));
    return m_buffers.back().get();
}

void WaylandOverlay::onBufferRelease(void *data, wl_buffer *)
{
    auto *buffer = static_cast<Buffer *>(data);
    buffer->busy = false;
    WaylandOverlay *self = buffer->owner;
    if (self->m_waitingForBuffer) {
        self->m_waitingForBuffer = false;
        self->scheduleDraw();
    }
}

void WaylandOverlay::onFrameDone(void *data, wl_callback *callback, quint32)
{
    auto *self = static_cast<WaylandOverlay *>(data);
    wl_callback_destroy(callback);
    self->m_frame = nullptr;
    if (!self->m_field.isEmpty() || !self->m_showsNothing)
        self->draw();
}

const QImage &WaylandOverlay::pictureOf(const Comment &comment)
{
    Picture &picture = m_pictures[comment.id];
    if (picture.image.isNull()) {
        const QColor text = QGuiApplication::palette().color(QPalette::WindowText);
        picture.image = CommentText(picture.text, m_font).render(text, CommentText::outlineFor(text), 1.0);
        picture.text.clear();
        picture.text.squeeze();
    }
    return picture.image;
}

void WaylandOverlay::draw()
{
    if (m_failed || m_size.isEmpty() || m_frame)
        return;
    advance();
    if (m_field.isEmpty() && m_showsNothing)
        return; // nothing flies and nothing is shown: no frame until a comment comes
    Buffer *buffer = freeBuffer();
    if (!buffer) {
        m_waitingForBuffer = true;
        return;
    }
    const QRect bounds(QPoint(0, 0), m_size);
    QRegion now;
    {
        QPainter painter(&buffer->image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &r : buffer->drawn)
            painter.fillRect(r, Qt::transparent);
        // Comments never overlap, so each is copied, not blended.
        for (const Comment &comment : m_field.comments()) {
            const QRect where = rectOf(comment);
            if (!where.intersects(bounds))
                continue;
            painter.drawImage(where.topLeft(), pictureOf(comment));
            now += where & bounds;
        }
    }
    // What changed against the buffer shown until now, which is what the compositor compares
    // with, and all that this buffer changed itself.
    const QRegion damage = m_shown + buffer->drawn + now;
    buffer->drawn = now;
    m_shown = now;
    buffer->busy = true;
    wl_surface_attach(m_surface, buffer->buffer, 0, 0);
    for (const QRect &r : damage) {
        if (m_compositorVersion >= 4)
            wl_surface_damage_buffer(m_surface, r.x(), r.y(), r.width(), r.height());
        else
            wl_surface_damage(m_surface, r.x(), r.y(), r.width(), r.height());
    }
    m_showsNothing = m_field.isEmpty();
    if (!m_field.isEmpty()) {
        static const wl_callback_listener frameListener = {&WaylandOverlay::onFrameDone};
        m_frame = wl_surface_frame(m_surface);
        wl_callback_add_listener(m_frame, &frameListener, this);
    }
    wl_surface_commit(m_surface);
    flush();
    emit framePresented();
}
