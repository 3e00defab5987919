#pragma once

// What the main window sees of an open overlay, whichever way it is drawn: on X11 (and through
// XWayland) the overlay window, on a Wayland compositor with a layer shell a layer surface, on
// GNOME Shell the layer of Lumotalk's extension.

#include <QString>

#include <functional>

class CommentOverlay
{
public:
    using SpeedSource = std::function<int()>;
    using LogSink = std::function<void(const QString &)>;
    // Told, at most once, that an overlay opened already cannot show anything after all (the desktop
    // said no once asked), with what to tell the user; the overlay may be freed right there.
    using RefusalSink = std::function<void(const QString &why)>;

    virtual ~CommentOverlay() = default;
    // Sends one message text across the overlay, drawn exactly as written.
    virtual void addComment(const QString &text) = 0;
};
