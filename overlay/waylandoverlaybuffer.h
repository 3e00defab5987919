#pragma once

// What both halves of WaylandOverlay share: the painted drawing's shared-memory buffers, which
// a new size or scale frees, and the name the overlay's surface and memory files go by.

#include "waylandoverlay.h"

#include <QImage>
#include <QRegion>

#include <wayland-client.h>

#include <sys/mman.h>

inline constexpr char WaylandOverlayNamespace[] = "lumotalk-overlay";

// One shared-memory picture of the whole surface (painted drawing). What it shows is known
// (drawn), so the next frame painted into it clears only that and paints only the comments.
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
