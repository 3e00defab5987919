#pragma once

// What the main window sees of an open overlay, whichever way it is drawn: on X11 (and through
// XWayland) the overlay window, on a Wayland compositor with a layer shell a layer surface.

#include <QString>

#include <functional>

class CommentOverlay
{
public:
    using SpeedSource = std::function<int()>;
    using LogSink = std::function<void(const QString &)>;

    virtual ~CommentOverlay() = default;
    // Sends one message text across the overlay, drawn exactly as written.
    virtual void addComment(const QString &text) = 0;
};
