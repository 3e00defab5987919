#pragma once

#include "overlaywindow.h"

#include <memory>

class QWidget;

// Overlay mode on: a new overlay, with the main window shown and brought above it so it stays
// usable. Off: the overlay is freed with all its comments. The mode line goes to log only when it
// differs from the last one logged in this run.
void switchOverlay(bool on, std::unique_ptr<OverlayWindow> &overlay, QWidget *mainWindow,
                   OverlayWindow::SpeedSource speed, OverlayWindow::LogSink log);
