#include "waylandpicturepool.h"

#include "waylandoverlaybuffer.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <iterator>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Room for some dozens of comments at scale 1.
constexpr std::size_t FileBytes = std::size_t(4) << 20;

} // namespace

qint64 PoolRanges::take(std::size_t bytes)
{
    bytes = aligned(bytes);
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
        if (it->second < bytes)
            continue;
        const std::size_t offset = it->first;
        const std::size_t rest = it->second - bytes;
        m_free.erase(it);
        if (rest > 0)
            m_free.emplace(offset + bytes, rest);
        return qint64(offset);
    }
    return -1;
}

void PoolRanges::giveBack(qint64 offset, std::size_t bytes)
{
    bytes = aligned(bytes);
    if (offset < 0 || bytes == 0)
        return;
    auto next = m_free.lower_bound(std::size_t(offset));
    std::size_t start = std::size_t(offset);
    std::size_t end = start + bytes;
    if (next != m_free.begin()) {
        const auto before = std::prev(next);
        if (before->first + before->second == start) {
            start = before->first;
            m_free.erase(before);
        }
    }
    if (next != m_free.end() && next->first == end) {
        end += next->second;
        m_free.erase(next);
    }
    m_free.emplace(start, end - start);
}

std::size_t PoolRanges::freeBytes() const
{
    std::size_t total = 0;
    for (const auto &range : m_free)
        total += range.second;
    return total;
}

QRect picturePart(const QRect &visible, qreal scale, QSize picture)
{
    // Edges rounded, not sizes, so parts side by side meet without a gap at a fractional scale.
    const QPoint from(int(std::lround(visible.left() * scale)), int(std::lround(visible.top() * scale)));
    const QPoint to(int(std::lround((visible.right() + 1) * scale)),
                    int(std::lround((visible.bottom() + 1) * scale)));
    return QRect(from, to - QPoint(1, 1)) & QRect(QPoint(0, 0), picture);
}

PicturePool::PicturePool(wl_shm *shm)
    : m_shm(shm)
{}

PicturePool::~PicturePool()
{
    // Buffers made from a pool stay valid; the compositor frees the memory with the last one.
    for (const File &file : m_files) {
        wl_shm_pool_destroy(file.pool);
        close(file.fd);
    }
}

std::size_t PicturePool::storedBytes(int stride, int rows)
{
    // One row more: a part starting right of the first column ends that far past the last row.
    return std::size_t(stride) * (std::size_t(rows) + 1);
}

PicturePool::Place PicturePool::store(const uchar *pixels, int stride, int rows)
{
    const std::size_t bytes = storedBytes(stride, rows);
    Place place;
    for (int i = 0; i < int(m_files.size()) && !place.isValid(); ++i)
        if (const qint64 offset = m_files[size_t(i)].ranges.take(bytes); offset >= 0)
            place = {i, offset};
    if (!place.isValid()) {
        if (!addFile(std::max(FileBytes, PoolRanges::aligned(bytes))))
            return {};
        place = {int(m_files.size()) - 1, m_files.back().ranges.take(bytes)};
    }
    const std::size_t length = std::size_t(stride) * std::size_t(rows);
    const int fd = m_files[size_t(place.file)].fd;
    for (std::size_t done = 0; done < length;) {
        const ssize_t n = pwrite(fd, pixels + done, length - done, off_t(std::size_t(place.offset) + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            giveBack(place, bytes);
            return {};
        }
        done += std::size_t(n);
    }
    return place;
}

void PicturePool::giveBack(Place place, std::size_t bytes)
{
    if (place.isValid() && place.file < int(m_files.size()))
        m_files[size_t(place.file)].ranges.giveBack(place.offset, bytes);
}

bool PicturePool::addFile(std::size_t bytes)
{
    if (bytes > std::size_t(INT_MAX))
        return false;
    const int fd = memfd_create(WaylandOverlayNamespace, MFD_CLOEXEC);
    if (fd < 0)
        return false;
    if (ftruncate(fd, off_t(bytes)) != 0) {
        close(fd);
        return false;
    }
    File file;
    file.fd = fd;
    file.pool = wl_shm_create_pool(m_shm, fd, int(bytes));
    file.ranges.giveBack(0, bytes);
    m_files.push_back(std::move(file));
    return true;
}

wl_buffer *PicturePool::buffer(Place place, int stride, const QRect &part) const
{
    const qint64 start = place.offset + qint64(part.top()) * stride + qint64(part.left()) * 4;
    // Premultiplied ARGB in native byte order is what wl_shm calls ARGB8888.
    return wl_shm_pool_create_buffer(m_files[size_t(place.file)].pool, int(start), part.width(),
                                     part.height(), stride, WL_SHM_FORMAT_ARGB8888);
}
