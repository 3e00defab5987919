#pragma once

// The comments' pictures for the Wayland overlay's subsurfaces, in one shared-memory file that
// the compositor maps once: a comment coming and going then costs neither side a file, a mapping
// or an unmapping. Pixels go in with pwrite, so the program maps none of it and its memory does
// not grow with the pictures. A comment showing only part of its picture (entering or leaving
// the output) gets a buffer that starts at that part, so every compositor shows the right pixels,
// whatever it makes of a viewport's source.

#include <QRect>
#include <QSize>
#include <QtGlobal>

#include <cstddef>
#include <map>
#include <vector>

struct wl_buffer;
struct wl_shm;
struct wl_shm_pool;

// Ranges of a file: first fit, neighbours merged when given back.
class PoolRanges final
{
public:
    static constexpr std::size_t Alignment = 64;

    // The offset of a free range of at least `bytes`, or -1 when none is free.
    qint64 take(std::size_t bytes);
    void giveBack(qint64 offset, std::size_t bytes);
    std::size_t freeBytes() const;

    static std::size_t aligned(std::size_t bytes) { return (bytes + Alignment - 1) / Alignment * Alignment; }

private:
    std::map<std::size_t, std::size_t> m_free; // offset -> length
};

// The part of a picture (device pixels, picture size `picture`, drawn at `scale`) that shows the
// part `visible` of the comment (its own logical pixels, from its top left corner).
QRect picturePart(const QRect &visible, qreal scale, QSize picture);

// Several files, each mapped once by the compositor: a file is never resized, since a compositor
// may put off a resize while it holds buffers of the file, and refuse buffers beyond the old size.
class PicturePool final
{
public:
    struct Place
    {
        int file = -1;
        qint64 offset = 0;
        bool isValid() const { return file >= 0; }
    };

    explicit PicturePool(wl_shm *shm);
    ~PicturePool();
    PicturePool(const PicturePool &) = delete;
    PicturePool &operator=(const PicturePool &) = delete;

    // Room for a picture of this many rows of `stride` bytes, with its pixels written; no place
    // when there is no memory for it. storedBytes() tells what to give back.
    Place store(const uchar *pixels, int stride, int rows);
    static std::size_t storedBytes(int stride, int rows);
    // Only once the compositor can no longer read it: no buffer made from it is shown any more.
    void giveBack(Place place, std::size_t bytes);

    // A buffer showing `part` (device pixels) of the picture stored at `place`.
    wl_buffer *buffer(Place place, int stride, const QRect &part) const;

private:
    struct File
    {
        int fd = -1;
        wl_shm_pool *pool = nullptr;
        PoolRanges ranges;
    };
    bool addFile(std::size_t bytes);

    wl_shm *m_shm;
    std::vector<File> m_files;
};
