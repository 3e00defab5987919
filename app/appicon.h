#pragma once

#include <QIcon>

// The program's icon, for the tray and the windows: the installed SVG, compiled in.
QIcon lumotalkIcon();
