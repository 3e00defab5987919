#include "outputdamage.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <ctime>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

qint64 OutputDamage::monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

qint64 OutputDamage::Report::area() const
{
    qint64 total = 0;
    for (const QRect &r : rects)
        total += qint64(r.width()) * r.height();
    return total;
}

OutputDamage::OutputDamage(const QByteArray &socket)
    : m_display(wl_display_connect(socket.constData()))
{
    m_clock.start();
    if (!m_display)
        return;
    static const wl_registry_listener listener = {&OutputDamage::onGlobal,
                                                  [](void *, wl_registry *, quint32) {}};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);
    wl_display_roundtrip(m_display);
}

OutputDamage::~OutputDamage()
{
    if (m_frame)
        zwlr_screencopy_frame_v1_destroy(m_frame);
    if (m_buffer)
        wl_buffer_destroy(m_buffer);
    if (m_pixels)
        munmap(m_pixels, m_bytes);
    if (m_manager)
        zwlr_screencopy_manager_v1_destroy(m_manager);
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_output)
        wl_output_destroy(m_output);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display)
        wl_display_disconnect(m_display);
}

void OutputDamage::onGlobal(void *data, wl_registry *registry, quint32 name, const char *interface,
                            quint32 version)
{
    auto *self = static_cast<OutputDamage *>(data);
    if (qstrcmp(interface, wl_output_interface.name) == 0 && !self->m_output)
        self->m_output = static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    else if (qstrcmp(interface, wl_shm_interface.name) == 0 && !self->m_shm)
        self->m_shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (qstrcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 && version >= 2)
        self->m_manager = static_cast<zwlr_screencopy_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 2));
}

int OutputDamage::fd() const
{
    return m_display ? wl_display_get_fd(m_display) : -1;
}

bool OutputDamage::dispatch()
{
    if (!m_display)
        return false;
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0)
            return false;
    }
    if (wl_display_read_events(m_display) < 0)
        return false;
    return wl_display_dispatch_pending(m_display) >= 0;
}

void OutputDamage::flush()
{
    if (m_display)
        wl_display_flush(m_display);
}

void OutputDamage::start()
{
    if (isValid() && !m_frame)
        capture();
    flush();
}

void OutputDamage::capture()
{
    static const zwlr_screencopy_frame_v1_listener listener = {
        // buffer: one of the output's size, made once and copied into again and again
        [](void *data, zwlr_screencopy_frame_v1 *frame, quint32 format, quint32 width, quint32 height,
           quint32 stride) {
            auto *self = static_cast<OutputDamage *>(data);
            const QSize size{int(width), int(height)};
            if (!self->m_buffer || size != self->m_size) {
                if (self->m_buffer)
                    wl_buffer_destroy(self->m_buffer);
                if (self->m_pixels)
                    munmap(self->m_pixels, self->m_bytes);
                self->m_buffer = nullptr;
                self->m_pixels = nullptr;
                self->m_size = size;
                self->m_bytes = size_t(stride) * height;
                const int fd = memfd_create("outputdamage", MFD_CLOEXEC);
                if (fd < 0 || ftruncate(fd, off_t(self->m_bytes)) != 0) {
                    if (fd >= 0)
                        close(fd);
                    return;
                }
                self->m_pixels = mmap(nullptr, self->m_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                wl_shm_pool *pool = wl_shm_create_pool(self->m_shm, fd, int(self->m_bytes));
                self->m_buffer =
                    wl_shm_pool_create_buffer(pool, 0, int(width), int(height), int(stride), format);
                wl_shm_pool_destroy(pool);
                close(fd);
            }
            zwlr_screencopy_frame_v1_copy_with_damage(frame, self->m_buffer);
        },
        [](void *, zwlr_screencopy_frame_v1 *, quint32) {},
        // ready: one report, and the next copy
        [](void *data, zwlr_screencopy_frame_v1 *frame, quint32 secondsHigh, quint32 secondsLow,
           quint32 nanoseconds) {
            auto *self = static_cast<OutputDamage *>(data);
            self->m_pending.presentedMs =
                qint64((quint64(secondsHigh) << 32) | secondsLow) * 1000 + nanoseconds / 1000000;
            self->m_reports.push_back(std::exchange(self->m_pending, {}));
            zwlr_screencopy_frame_v1_destroy(frame);
            self->m_frame = nullptr;
            self->capture();
        },
        // failed: the output changed; start over
        [](void *data, zwlr_screencopy_frame_v1 *frame) {
            auto *self = static_cast<OutputDamage *>(data);
            self->m_pending = {};
            zwlr_screencopy_frame_v1_destroy(frame);
            self->m_frame = nullptr;
            self->capture();
        },
        [](void *data, zwlr_screencopy_frame_v1 *, quint32 x, quint32 y, quint32 width, quint32 height) {
            static_cast<OutputDamage *>(data)->m_pending.rects.append(
                QRect(int(x), int(y), int(width), int(height)));
        }};
    m_frame = zwlr_screencopy_manager_v1_capture_output(m_manager, 0, m_output);
    zwlr_screencopy_frame_v1_add_listener(m_frame, &listener, this);
}
