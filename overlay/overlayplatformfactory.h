#pragma once

// Picks the overlay's platform for the running application: the one place where the choice is
// made, so the platforms themselves never know of each other.

#include "commentoverlay.h"
#include "overlayplatform.h"

#include <memory>

std::unique_ptr<OverlayPlatform> overlayPlatformForRunningApplication();

// The overlay for the running desktop, shown: in a Wayland session a layer surface of the
// compositor's, elsewhere the overlay window. Throws std::runtime_error saying why when the
// desktop allows no overlay that leaves its clicks alone.
std::unique_ptr<CommentOverlay> openOverlayForRunningDesktop(CommentOverlay::SpeedSource speed,
                                                             CommentOverlay::LogSink log);
