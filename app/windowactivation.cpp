// The main window at the request of a launch: what the program's org.freedesktop.Application
// object asks of it.

#include "mainwindow.h"

#include <QCheckBox>

void MainWindow::showForLaunch(const QString &startupId, const QString &activationToken)
{
    guard([this] { showFromTray(); });
    // Minimised through the window manager rather than hidden by "Minimum" (its own button, or the
    // window list): back as well, since the user asked to see the window.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    if (isHidden())
        show();
    m_platform->activateForLaunch(*this, startupId, activationToken);
}

void MainWindow::finishLaunch(const QString &startupId)
{
    m_platform->finishLaunch(startupId);
}

void MainWindow::setOverlayMode(bool on)
{
    // The overlay brings the main window above it, so the window comes back from the tray as
    // "表示" would bring it, not just mapped while still marked hidden.
    if (on && m_hiddenAway)
        guard([this] { showFromTray(); });
    // Through the box, as a click would: the box's handler opens or closes the overlay, under the guard.
    m_overlayModeBox->setChecked(on);
}
