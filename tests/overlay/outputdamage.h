#pragma once

// What a wlroots compositor repainted on its first output, frame by frame, as its screen copy
// reports it (zwlr_screencopy_frame_v1.copy_with_damage): each report is the region redrawn since
// the one before, in the output's device pixels. Each copy waits for the compositor's next frame
// that has damage, so while something changes on screen nearly every frame is one report. The
// copies cost the compositor a whole-screen read each: measure damage and CPU time apart.

#include <QElapsedTimer>
#include <QList>
#include <QRect>
#include <QSize>

#include <vector>

struct wl_buffer;
struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_shm;
struct zwlr_screencopy_frame_v1;
struct zwlr_screencopy_manager_v1;

class OutputDamage final
{
public:
    struct Report
    {
        qint64 presentedMs = 0; // when the compositor showed the frame, on monotonicMs()'s clock
        QList<QRect> rects;
        qint64 area() const;
    };

    // The monotonic clock the compositor stamps its frames with, in ms.
    static qint64 monotonicMs();

    // Connects to the display at this socket; isValid() says whether it offers a screen copy
    // with damage.
    explicit OutputDamage(const QByteArray &socket);
    ~OutputDamage();
    OutputDamage(const OutputDamage &) = delete;
    OutputDamage &operator=(const OutputDamage &) = delete;

    bool isValid() const { return m_manager && m_output && m_shm; }
    int fd() const;
    // Reads and handles what the compositor sent, once fd() is readable; false once the
    // connection is gone.
    bool dispatch();
    // Sends what is queued; call after dispatch() and before waiting on fd().
    void flush();
    // Asks for the first copy; each report asks for the next.
    void start();

    QSize outputPixels() const { return m_size; }
    const std::vector<Report> &reports() const { return m_reports; }
    void clear() { m_reports.clear(); }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    const Report *last() const { return m_reports.empty() ? nullptr : &m_reports.back(); }

private:
    void capture();
    static void onGlobal(void *data, wl_registry *registry, quint32 name, const char *interface,
                         quint32 version);

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_output *m_output = nullptr;
    wl_shm *m_shm = nullptr;
    zwlr_screencopy_manager_v1 *m_manager = nullptr;
    zwlr_screencopy_frame_v1 *m_frame = nullptr;
    wl_buffer *m_buffer = nullptr;
    void *m_pixels = nullptr;
    size_t m_bytes = 0;
    QSize m_size;
    Report m_pending;
    std::vector<Report> m_reports;
    QElapsedTimer m_clock;
};
