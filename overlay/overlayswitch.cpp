#include "overlayswitch.h"

#include "commentoverlayfactory.h"

#include <QWidget>

namespace {

// The mode line tells the user something only when it is new in this run, not at every switch.
CommentOverlay::LogSink newLinesOnly(CommentOverlay::LogSink log)
{
    static QString lastModeLine;
    return [log = std::move(log)](const QString &line) {
        if (line == lastModeLine)
            return;
        lastModeLine = line;
        if (log)
            log(line);
    };
}

void bringAbove(QWidget *mainWindow)
{
    if (mainWindow) {
        mainWindow->show();
        mainWindow->raise();
        mainWindow->activateWindow();
    }
}

} // namespace

void switchOverlay(bool on, std::unique_ptr<OverlayWindow> &overlay, QWidget *mainWindow,
                   OverlayWindow::SpeedSource speed, OverlayWindow::LogSink log)
{
    overlay.reset();
    if (!on)
        return;
    overlay = std::make_unique<OverlayWindow>(std::move(speed), newLinesOnly(std::move(log)));
    overlay->show();
    bringAbove(mainWindow);
}

void switchOverlay(bool on, std::unique_ptr<CommentOverlay> &overlay, QWidget *mainWindow,
                   CommentOverlay::SpeedSource speed, CommentOverlay::LogSink log,
                   CommentOverlay::RefusalSink refused)
{
    overlay.reset();
    if (!on)
        return;
    overlay =
        openOverlayForRunningDesktop(std::move(speed), newLinesOnly(std::move(log)), std::move(refused));
    bringAbove(mainWindow);
}
