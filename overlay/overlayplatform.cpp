#include "overlayplatform.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;

QString OverlayPlatform::modeDescription() const
{
    return u"Overlay: transparent background (%1)."_s.arg(QGuiApplication::platformName());
}
