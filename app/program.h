#pragma once

// What the lumotalk program sets up around its main window, and how it ends; shared with the
// start-up measurement in bench/, so that what is measured is what ships.

#include "mainwindow.h"

#include <unixsignalnotifier.h>

#include <QCoroTask>
#include <QObject>

// The application's name, icon and font substitutions: once the QApplication exists.
void setUpApplication();
// The main window's surroundings as the program runs: the client over the session bus.
MainWindow::Environment desktopEnvironment();

// One way to end. Closing the window, the session's quit, SIGTERM, SIGHUP and SIGINT all give back
// what a running add holds (MainWindow::prepareToEnd, a second at most) and then leave every event
// loop, so the program ends with status 0 whatever the add was doing; a signal also says so on
// stderr, and a second signal ends the program at once. An exit the program did not ask for (Qt's
// own when the display connection is lost) still gives back what the add holds, from an exit handler.
class ProgramEnd final : public QObject
{
    Q_OBJECT
public:
    explicit ProgramEnd(MainWindow &window, QObject *parent = nullptr);
    ~ProgramEnd() override;

    // Gives back, then ends the event loops; from any depth of nested loops, and before exec too.
    void end();
    bool isEnding() const { return m_ending; }
    // Runs the application's event loop unless the end came first; the program's exit status.
    int exec();

private:
    void onSignal(int signalNumber);
    QCoro::Task<> giveBackAndExit();
    static void atExit();

    MainWindow &m_window;
    UnixSignalNotifier m_signals;
    bool m_ending = false;
};
