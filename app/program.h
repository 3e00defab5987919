#pragma once

// What the lumotalk program sets up around its main window; shared with the start-up measurement
// in bench/, so that what is measured is what ships.

#include "mainwindow.h"

// The application's name, icon and font substitutions: once the QApplication exists.
void setUpApplication();
// The main window's surroundings as the program runs: the client over the session bus.
MainWindow::Environment desktopEnvironment();
