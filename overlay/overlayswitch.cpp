#include "overlayswitch.h"

#include <QWidget>

void switchOverlay(bool on, std::unique_ptr<OverlayWindow> &overlay, QWidget *mainWindow,
                   OverlayWindow::SpeedSource speed, OverlayWindow::LogSink log)
{
    overlay.reset();
    if (!on)
        return;
    // The mode line tells the user something only when it is new in this run, not at every switch.
    static QString lastModeLine;
    auto logNew = [log = std::move(log)](const QString &line) {
        if (line == lastModeLine)
            return;
        lastModeLine = line;
        if (log)
            log(line);
    };
    overlay = std::make_unique<OverlayWindow>(std::move(speed), std::move(logNew));
    overlay->show();
    if (mainWindow) {
        mainWindow->show();
        mainWindow->raise();
        mainWindow->activateWindow();
    }
}
