// WaylandOverlay's comments: what flies, the frames that move it, and how it gets to the
// compositor (subsurfaces, painted buffers, shared memory).

#include "waylandoverlay.h"

#include "commenttext.h"
#include "waylandoverlaybuffer.h"
#include "waylandpicturepool.h"

#include "viewporter-client-protocol.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPalette>

#include <wayland-client.h>

#include <climits>
#include <cmath>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

QRect rectOf(const Comment &comment)
{
    return {comment.left, comment.top, comment.width, comment.height};
}

QRect scaled(const QRect &r, int scale)
{
    return {r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale};
}

} // namespace

// The layer surface of the subsurface drawing carries no comment: one transparent pixel at its
// top left corner, and the same pixel on a subsurface at its bottom right one. The surfaces'
// extent is then the output's, and since no comment reaches beyond it, it never changes: a
// compositor that repaints the whole extent when it changes (sway 1.7) repaints only what moved.
// Neither pixel is stretched, so neither costs the compositor anything where nothing moves.
void WaylandOverlay::markExtent()
{
    if (!m_pixel)
        m_pixel = transparentPixel();
    if (!m_pixel)
        return fail(u"no memory for the overlay's surface"_s);
    if (!m_corner) {
        m_corner = wl_compositor_create_surface(m_compositor);
        wl_region *nothing = wl_compositor_create_region(m_compositor);
        wl_surface_set_input_region(m_corner, nothing);
        wl_region_destroy(nothing);
        m_cornerSubsurface = wl_subcompositor_get_subsurface(m_subcompositor, m_corner, m_surface);
        wl_surface_attach(m_corner, m_pixel, 0, 0);
        wl_surface_damage(m_corner, 0, 0, 1, 1);
        wl_surface_commit(m_corner);
        m_cornerDamaged = true;
        wl_surface_attach(m_surface, m_pixel, 0, 0);
        wl_surface_damage(m_surface, 0, 0, 1, 1);
    }
    wl_subsurface_set_position(m_cornerSubsurface, m_size.width() - 1, m_size.height() - 1);
    wl_surface_commit(m_surface);
    flush();
}

// One transparent pixel of the compositor's: a new file is all zeros.
wl_buffer *WaylandOverlay::transparentPixel()
{
    const int fd = memfd_create(WaylandOverlayNamespace, MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    wl_buffer *buffer = nullptr;
    if (ftruncate(fd, 4) == 0) {
        wl_shm_pool *pool = wl_shm_create_pool(m_shm, fd, 4);
        buffer = wl_shm_pool_create_buffer(pool, 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888);
        wl_shm_pool_destroy(pool);
    }
    close(fd);
    return buffer;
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
    auto layout = std::make_shared<const CommentText>(text, m_font);
    const int speed = m_speed ? m_speed() : 150;
    const Comment &comment =
        m_field.add(layout->size().width(), layout->size().height(), m_size.width(), speed, m_lineHeight);
    Picture picture;
    picture.text = std::move(layout);
    m_pictures.insert(comment.id, picture);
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
        [this](const Comment &comment) {
            const auto it = m_pictures.find(comment.id);
            if (it == m_pictures.end())
                return;
            discard(*it);
            m_pictures.erase(it);
        });
}

void WaylandOverlay::onFrameDone(void *data, wl_callback *callback, quint32)
{
    auto *self = static_cast<WaylandOverlay *>(data);
    wl_callback_destroy(callback);
    self->m_frame = nullptr;
    // The frame that stopped showing these pictures is on screen: their ranges can take others.
    if (self->m_pool)
        for (const StoredRange &range : std::exchange(self->m_retiredUntilFrame, {}))
            self->m_pool->giveBack(range.place, range.bytes);
    if (!self->m_field.isEmpty() || !self->m_showsNothing)
        self->draw();
}

QImage WaylandOverlay::render(const CommentText &text, qreal scale)
{
    const QColor colour = QGuiApplication::palette().color(QPalette::WindowText);
    return text.render(colour, CommentText::outlineFor(colour), scale);
}

void WaylandOverlay::draw()
{
    if (m_failed || m_size.isEmpty() || m_frame)
        return;
    m_quietFrame.stop();
    const int before = int(m_pictures.size());
    advance();
    const bool dropped = int(m_pictures.size()) != before;
    if (m_field.isEmpty() && m_showsNothing && !dropped)
        return; // nothing flies and nothing is shown: no frame until a comment comes
    const bool presented = m_drawing == Drawing::Subsurfaces ? drawSubsurfaces() || dropped : drawPainted();
    if (!presented) {
        if (!m_field.isEmpty() && !m_waitingForBuffer)
            m_quietFrame.start(); // nothing on screen moved: the compositor would not call back
        return;
    }
    m_showsNothing = m_field.isEmpty();
    if (!m_field.isEmpty()) {
        static const wl_callback_listener frameListener = {&WaylandOverlay::onFrameDone};
        m_frame = wl_surface_frame(m_surface);
        wl_callback_add_listener(m_frame, &frameListener, this);
        m_retiredUntilFrame.insert(m_retiredUntilFrame.end(), m_retired.begin(), m_retired.end());
        m_retired.clear();
    } else {
        // Nothing flies, so no picture is left: the memory goes back with the pool (the
        // compositor keeps what it still shows until this commit takes it away).
        m_pool.reset();
        m_retired.clear();
        m_retiredUntilFrame.clear();
    }
    wl_surface_commit(m_surface);
    flush();
    emit framePresented();
}

// -- Painted drawing ------------------------------------------------------------------------------

WaylandOverlay::Buffer *WaylandOverlay::freeBuffer()
{
    for (const auto &buffer : m_buffers)
        if (!buffer->busy)
            return buffer.get();
    if (m_buffers.size() >= 3)
        return nullptr; // the compositor holds them all: the next release draws
    const int scale = int(m_scale);
    const QSize pixels = m_size * scale;
    const int stride = pixels.width() * 4;
    const size_t bytes = size_t(stride) * size_t(pixels.height());
    const int fd = memfd_create(WaylandOverlayNamespace, MFD_CLOEXEC);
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
    buffer->buffer =
        wl_shm_pool_create_buffer(pool, 0, pixels.width(), pixels.height(), stride, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    static const wl_buffer_listener bufferListener = {&WaylandOverlay::onBufferRelease};
    wl_buffer_add_listener(buffer->buffer, &bufferListener, buffer.get());
    // A new file is all zeros: transparent, and so the whole surface is "drawn" once.
    buffer->image = QImage(static_cast<uchar *>(buffer->data), pixels.width(), pixels.height(), stride,
                           QImage::Format_ARGB32_Premultiplied);
    buffer->image.setDevicePixelRatio(scale);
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

const QImage &WaylandOverlay::pictureOf(const Comment &comment)
{
    Picture &picture = m_pictures[comment.id];
    if (picture.image.isNull()) {
        picture.image = render(*picture.text, m_scale); // the text is kept for a change of scale
    }
    return picture.image;
}

// Whether a buffer went to the surface (committed by draw()).
bool WaylandOverlay::drawPainted()
{
    const QRect bounds(QPoint(0, 0), m_size);
    QRegion now;
    for (const Comment &comment : m_field.comments())
        now += rectOf(comment) & bounds;
    if (now.isEmpty() && m_shown.isEmpty() && !m_field.isEmpty())
        return false; // what flies is out of view, and the surface already shows nothing
    Buffer *buffer = freeBuffer();
    if (!buffer) {
        m_waitingForBuffer = true;
        return false;
    }
    {
        QPainter painter(&buffer->image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &r : buffer->drawn)
            painter.fillRect(r, Qt::transparent);
        // Comments never overlap, so each is copied, not blended.
        for (const Comment &comment : m_field.comments()) {
            const QRect where = rectOf(comment);
            if (where.intersects(bounds))
                painter.drawImage(where.topLeft(), pictureOf(comment));
        }
    }
    // What changed against the buffer shown until now, which is what the compositor compares
    // with, and all that this buffer changed itself.
    const QRegion damage = m_shown + buffer->drawn + now;
    buffer->drawn = now;
    m_shown = now;
    buffer->busy = true;
    const int scale = int(m_scale);
    if (m_compositorVersion >= 3)
        wl_surface_set_buffer_scale(m_surface, scale);
    wl_surface_attach(m_surface, buffer->buffer, 0, 0);
    for (const QRect &r : damage) {
        if (m_compositorVersion >= 4) {
            const QRect inBuffer = scaled(r, scale);
            wl_surface_damage_buffer(m_surface, inBuffer.x(), inBuffer.y(), inBuffer.width(),
                                     inBuffer.height());
        } else {
            wl_surface_damage(m_surface, r.x(), r.y(), r.width(), r.height());
        }
    }
    return true;
}

// -- Subsurface drawing ---------------------------------------------------------------------------

// Draws the comment's picture at the current scale into the pool, in place of one at another
// scale; false when there is no memory for it.
bool WaylandOverlay::storePicture(Picture &picture)
{
    if (!m_pool)
        m_pool = std::make_unique<PicturePool>(m_shm);
    const QImage image = render(*picture.text, m_scale);
    const PicturePool::Place stored =
        m_pool->store(image.constBits(), int(image.bytesPerLine()), image.height());
    if (!stored.isValid())
        return false;
    retirePicture(picture);
    picture.stored = stored;
    picture.stride = int(image.bytesPerLine());
    picture.pictureSize = image.size();
    picture.inked = CommentText::inkedBox(image);
    picture.scale = m_scale;
    return true;
}

// Gives the comment its surface when its ink first comes into view, or shows a picture at a new
// scale on it; the subsurface's state waits for the layer surface's next commit (synchronised).
void WaylandOverlay::showOnSubsurface(Picture &picture)
{
    if (!picture.surface) {
        picture.surface = wl_compositor_create_surface(m_compositor);
        wl_region *nothing = wl_compositor_create_region(m_compositor);
        wl_surface_set_input_region(picture.surface, nothing);
        wl_region_destroy(nothing);
        picture.subsurface = wl_subcompositor_get_subsurface(m_subcompositor, picture.surface, m_surface);
        picture.at = QPoint(INT_MIN, INT_MIN);
    }
    // A fractional picture is shown at the comment's size by a viewport; an integer one by the
    // buffer scale.
    const bool fractional = picture.scale != std::floor(picture.scale);
    if (fractional && !picture.viewport)
        picture.viewport = wp_viewporter_get_viewport(m_viewporter, picture.surface);
    if (!fractional && picture.viewport) {
        wp_viewport_destroy(picture.viewport);
        picture.viewport = nullptr;
    }
    if (m_compositorVersion >= 3)
        wl_surface_set_buffer_scale(picture.surface, fractional ? 1 : int(picture.scale));
    picture.shown = QRect(); // a buffer of the picture comes with the crop
}

// Shows only the part of the comment within the output, with a buffer that starts at that part of
// the picture, on a subsurface placed where that part is. Committed as the subsurface's state,
// which waits for the layer surface's commit.
void WaylandOverlay::crop(Picture &picture, const Comment &comment, const QRect &visible)
{
    const QRect part = visible.translated(-comment.left, -comment.top);
    if (part == picture.shown)
        return;
    const QRect pixels = picturePart(part, picture.scale, picture.pictureSize);
    wl_buffer *buffer = pixels.isEmpty() ? nullptr : m_pool->buffer(picture.stored, picture.stride, pixels);
    wl_surface_attach(picture.surface, buffer, 0, 0);
    wl_surface_damage(picture.surface, 0, 0, part.width(), part.height());
    if (picture.viewport)
        wp_viewport_set_destination(picture.viewport, part.width(), part.height());
    wl_surface_commit(picture.surface);
    // The compositor keeps what the replaced buffer showed until it takes this commit.
    if (picture.buffer)
        wl_buffer_destroy(picture.buffer);
    picture.buffer = buffer;
    picture.shown = part;
}

void WaylandOverlay::retirePicture(Picture &picture)
{
    if (picture.stored.isValid())
        m_retired.push_back(
            {picture.stored, PicturePool::storedBytes(picture.stride, picture.pictureSize.height())});
    picture.stored = {};
    picture.scale = 0;
}

void WaylandOverlay::discard(Picture &picture)
{
    destroySubsurface(picture);
    retirePicture(picture);
}

void WaylandOverlay::destroySubsurface(Picture &picture)
{
    if (picture.viewport)
        wp_viewport_destroy(picture.viewport);
    if (picture.subsurface)
        wl_subsurface_destroy(picture.subsurface);
    if (picture.surface)
        wl_surface_destroy(picture.surface);
    if (picture.buffer)
        wl_buffer_destroy(picture.buffer);
    picture.viewport = nullptr;
    picture.subsurface = nullptr;
    picture.surface = nullptr;
    picture.buffer = nullptr;
}

// Whether anything the compositor shows changed (committed by draw()): a frame moves the
// subsurfaces, and crops those at the output's edges; pictures are made only for comments coming
// into view, and only the part of a comment with ink is shown.
bool WaylandOverlay::drawSubsurfaces()
{
    const QRect bounds(QPoint(0, 0), m_size);
    bool changed = false;
    // sway 1.7 repaints each surface's last damage whenever the layer surface commits: the
    // corner's first picture would be repainted at every frame until it commits again.
    if (m_cornerDamaged) {
        wl_surface_commit(m_corner);
        m_cornerDamaged = false;
    }
    for (const Comment &comment : m_field.comments()) {
        Picture &picture = m_pictures[comment.id];
        const QRect inView = rectOf(comment) & bounds;
        if (inView.isEmpty()) {
            // Not in view yet, in a lane below the screen, or out of a smaller output.
            changed |= picture.surface != nullptr;
            discard(picture);
            continue;
        }
        const bool redrawn = picture.scale != m_scale && storePicture(picture);
        const QRect visible =
            picture.stored.isValid() ? inView & picture.inked.translated(comment.left, comment.top) : QRect();
        if (visible.isEmpty()) {
            // Only its blank margin is in view, or there is no memory for its picture.
            changed |= picture.surface != nullptr;
            destroySubsurface(picture);
            continue;
        }
        if (!picture.surface || redrawn) {
            showOnSubsurface(picture);
            changed = true;
        }
        if (picture.shown != visible.translated(-comment.left, -comment.top)) {
            crop(picture, comment, visible);
            changed = true;
        }
        if (picture.at != visible.topLeft()) {
            picture.at = visible.topLeft();
            wl_subsurface_set_position(picture.subsurface, picture.at.x(), picture.at.y());
            changed = true;
        }
    }
    return changed;
}
