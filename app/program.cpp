#include "program.h"

#include "appicon.h"

#include <dbustransport.h>

#include <QApplication>
#include <QFont>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

ProgramEnd *s_programEnd = nullptr;
MainWindow *s_window = nullptr;

} // namespace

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

ProgramEnd::ProgramEnd(MainWindow &window, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_signals({SIGTERM, SIGHUP, SIGINT})
{
    connect(&m_signals, &UnixSignalNotifier::received, this, &ProgramEnd::onSignal);
    // The session manager's quit closes the window, and so ends here too.
    connect(&m_window, &MainWindow::closed, this, &ProgramEnd::end);

    // Qt's X11 platform ends the process with exit() when the display connection breaks, from
    // wherever the event loop is, without unwinding. The bus still works then, so an exit handler
    // gives back what the add holds. Registered once the bus library is in use, so that it runs
    // before the bus library's own clean-up.
    s_programEnd = this;
    s_window = &m_window;
    static const bool registered = std::atexit(&ProgramEnd::atExit) == 0;
    Q_UNUSED(registered);
}

ProgramEnd::~ProgramEnd()
{
    s_programEnd = nullptr;
    s_window = nullptr;
}

void ProgramEnd::end()
{
    if (m_ending)
        return;
    m_ending = true;
    giveBackAndExit();
}

QCoro::Task<> ProgramEnd::giveBackAndExit()
{
    // Bounded by the give-back's budget, whatever the client does.
    co_await m_window.prepareToEnd();
    // exit(), not quit(): quit() asks the windows first and may be refused. Queued, so that an end
    // that came before the event loop started (a signal while attaching) is not forgotten by it.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

int ProgramEnd::exec()
{
    const int status = QApplication::exec();
    return m_ending ? 0 : status;
}

void ProgramEnd::onSignal(int signalNumber)
{
    std::fprintf(stderr, "lumotalk: %s received; ending after giving back what an add holds.\n",
                 qPrintable(UnixSignalNotifier::name(signalNumber)));
    std::fflush(stderr);
    end();
}

void ProgramEnd::atExit()
{
    if (!s_programEnd || !s_window || s_programEnd->m_ending)
        return;
    s_programEnd->m_ending = true;
    // The event loop cannot run again (it would meet the broken display and exit once more), and
    // nothing is left on screen to freeze: the one place that waits for the client.
    if (s_window->prepareToEndWithoutEventLoop() != Conference::EndGiveBack::NothingHeld) {
        std::fprintf(stderr, "lumotalk: ending unexpectedly (the display may have gone away); the calls "
                             "held for an add were given back.\n");
        std::fflush(stderr);
    }
}
