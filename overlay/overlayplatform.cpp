#include "overlayplatform.h"

#include "commentdrawing.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;

QString OverlayPlatform::modeDescription() const
{
    return u"Overlay: transparent background (%1)."_s.arg(QGuiApplication::platformName());
}

std::unique_ptr<CommentDrawing> OverlayPlatform::drawingFor(QWidget *window)
{
    (void)window;
    return nullptr;
}
