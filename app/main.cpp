#include "desktopplatform.h"
#include "mainwindow.h"
#include "program.h"
#include "sessionapplication.h"

#include <applicationservice.h>

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// Whether the command line asks only for help or the version: those are answered without a
// display, so they must be seen before the widget application looks for one.
bool asksForInformation(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"--help", "-h", "--help-all", "-?", "--version", "-v"}) {
            if (qstrcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

// Answers --help and --version (and refuses what it does not know, Qt's own window options
// having been taken out by QApplication already); returns only when the program is to start.
void processCommandLine(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Lets the people in a chat of the chat-and-call client (Skype) drive a voice conference "
        "from the chat. It attaches to the client's desktop API on the D-Bus session bus "
        "(com.Skype.API); with no client there, run skypesim."_s);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "lumotalk: unexpected argument \"%s\" (see --help)\n",
                     parser.positionalArguments().constFirst().toLocal8Bit().constData());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (asksForInformation(argc, argv)) {
        QCoreApplication info(argc, argv);
        QCoreApplication::setApplicationName(u"lumotalk"_s);
        QCoreApplication::setApplicationVersion(QStringLiteral(LUMOTALK_VERSION));
        processCommandLine(info); // exits
        return 0;
    }
    // Read before the application object exists, which takes the start-up id out of the environment.
    const QVariantMap launch = ApplicationService::launchPlatformData();
    preferXcbOnWayland();
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(LUMOTALK_VERSION));
    processCommandLine(app);
    setUpApplication();
    // Before the main window, whose tray icon would show up at once, and before attaching: a second
    // start shows the running copy instead.
    ApplicationService service(lumotalkActions());
    if (const std::optional<int> status = claimSessionOrShowRunning(service, launch))
        return *status;
    MainWindow mainWindow(desktopEnvironment());
    serveApplicationRequests(service, mainWindow);
    mainWindow.start();
    // After the start, so that the bus library is in use before its exit handler (see ProgramEnd).
    // A tool window does not count as the last window closing, so its close ends the program here.
    ProgramEnd end(mainWindow);
    return end.exec();
}
