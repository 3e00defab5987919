#pragma once

// Opens the overlay the running desktop allows: the one place where a layer surface or the
// overlay window is chosen.

#include "commentoverlay.h"

#include <memory>

// The overlay for the running desktop, shown: in a Wayland session a layer surface of the
// compositor's, elsewhere the overlay window. Throws std::runtime_error saying why when the
// desktop allows no overlay that leaves its clicks alone.
std::unique_ptr<CommentOverlay> openOverlayForRunningDesktop(CommentOverlay::SpeedSource speed,
                                                             CommentOverlay::LogSink log);
