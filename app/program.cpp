#include "program.h"

#include "appicon.h"

#include <dbustransport.h>

#include <QApplication>
#include <QFont>

using namespace Qt::StringLiterals;

void setUpApplication()
{
    // The name, not the display name: that one would be appended to every window caption.
    QApplication::setApplicationName(u"Lumotalk"_s);
    // A native Wayland app_id is the desktop file name: this one matches the desktop entry, as the
    // X11 class (from the application name) matches its StartupWMClass.
    QApplication::setDesktopFileName(u"org.lumotalk.Lumotalk"_s);
    QApplication::setWindowIcon(lumotalkIcon());
    QFont::insertSubstitution(u"ＭＳ Ｐゴシック"_s, u"IPAPGothic"_s);
}

MainWindow::Environment desktopEnvironment()
{
    MainWindow::Environment environment;
    environment.transportFactory = [] { return std::make_unique<DBusTransport>(); };
    return environment;
}
