// lumotalk as it ships, with a probe for scripts/bench-startup.sh: prints when the window is first
// on the screen and when the attach succeeded, then, once both have happened, the resident memory,
// and ends.

#include <desktopplatform.h>
#include <mainwindow.h>
#include <program.h>
#include <sessionapplication.h>

#include <applicationservice.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <QWindow>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

class StartupProbe final : public QObject
{
public:
    explicit StartupProbe(MainWindow &mainWindow)
        : QObject(&mainWindow)
    {
        mainWindow.winId(); // the native window now, so its first exposure can be seen
        mainWindow.windowHandle()->installEventFilter(this);
        connect(&mainWindow, &MainWindow::attached, this, [this] {
            if (m_attached)
                return;
            m_attached = true;
            std::printf("attached_epoch_ms=%lld\n", QDateTime::currentMSecsSinceEpoch());
            finishWhenDone();
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && !m_painted && static_cast<QWindow *>(watched)->isExposed()) {
            m_painted = true;
            std::printf("shown_epoch_ms=%lld\n", QDateTime::currentMSecsSinceEpoch());
            finishWhenDone();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void finishWhenDone()
    {
        if (m_painted && m_attached) {
            std::printf("rss_kb=%ld\n", residentKb());
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        std::fflush(stdout);
    }

    static long residentKb()
    {
        QFile status(u"/proc/self/status"_s);
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
        return -1;
    }

    bool m_painted = false;
    bool m_attached = false;
};

} // namespace

// The same start as lumotalk's own main(), less the command line.
int main(int argc, char *argv[])
{
    const QVariantMap launch = ApplicationService::launchPlatformData();
    preferXcbOnWayland();
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(LUMOTALK_VERSION));
    setUpApplication();
    ApplicationService service(lumotalkActions());
    if (const std::optional<int> status = claimSessionOrShowRunning(service, launch))
        return *status;
    MainWindow mainWindow(desktopEnvironment());
    serveApplicationRequests(service, mainWindow);
    new StartupProbe(mainWindow);
    QObject::connect(&mainWindow, &MainWindow::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    mainWindow.start();
    return app.exec();
}
