#pragma once

// Opens the overlay the running desktop allows: the one place where a layer surface or the
// overlay window is chosen.

#include "commentoverlay.h"

#include <memory>

// The overlay for the running desktop, shown: in a Wayland session a layer surface of the
// compositor's or, without a layer shell, the layer of Lumotalk's GNOME Shell extension; elsewhere
// the overlay window. Throws std::runtime_error saying why when the desktop allows no overlay that
// leaves its clicks alone; refused hears it when that only turns out later (GNOME Shell is asked on
// the bus, without waiting for it here).
std::unique_ptr<CommentOverlay> openOverlayForRunningDesktop(CommentOverlay::SpeedSource speed,
                                                             CommentOverlay::LogSink log,
                                                             CommentOverlay::RefusalSink refused = {});
