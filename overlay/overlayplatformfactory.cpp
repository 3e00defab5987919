#include "overlayplatformfactory.h"

#include "x11overlayplatform.h"

std::unique_ptr<OverlayPlatform> overlayPlatformForRunningApplication()
{
    if (auto x11 = X11OverlayPlatform::create())
        return x11;
    return std::make_unique<OverlayPlatform>();
}
