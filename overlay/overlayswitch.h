#pragma once

#include "commentoverlay.h"
#include "overlaywindow.h"

#include <memory>

class QWidget;

// Overlay mode on: a new overlay, with the main window shown and brought above it so it stays
// usable. Off: the overlay is freed with all its comments. The mode line goes to log only when it
// differs from the last one logged in this run.
void switchOverlay(bool on, std::unique_ptr<OverlayWindow> &overlay, QWidget *mainWindow,
                   OverlayWindow::SpeedSource speed, OverlayWindow::LogSink log);
// The same with the overlay the running desktop allows (openOverlayForRunningDesktop); throws,
// leaving the overlay closed, when it allows none, or tells refused when that turns out later.
void switchOverlay(bool on, std::unique_ptr<CommentOverlay> &overlay, QWidget *mainWindow,
                   CommentOverlay::SpeedSource speed, CommentOverlay::LogSink log,
                   CommentOverlay::RefusalSink refused = {});
