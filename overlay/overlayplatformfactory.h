#pragma once

// Picks the overlay's platform for the running application: the one place where the choice is
// made, so the platforms themselves never know of each other.

#include "overlayplatform.h"

#include <memory>

std::unique_ptr<OverlayPlatform> overlayPlatformForRunningApplication();
