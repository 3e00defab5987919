#include "appicon.h"
#include "desktopplatform.h"
#include "form1.h"

#include <dbustransport.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// Start-up measurement only (LUMOTALK_MEASURE=1): prints when the window is first on the screen
// and when the attach succeeded, then, once both have happened, the resident memory, and ends.
class StartupProbe final : public QObject
{
public:
    explicit StartupProbe(TForm1 &form)
        : QObject(&form)
    {
        form.winId(); // the native window now, so its first exposure can be seen
        form.windowHandle()->installEventFilter(this);
        connect(&form, &TForm1::attached, this, [this] {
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
    preferXcbOnWayland();
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(LUMOTALK_VERSION));
    processCommandLine(app);
    // The name, not the display name: that one would be appended to every window caption.
    QApplication::setApplicationName(u"Lumotalk"_s);
    QApplication::setWindowIcon(lumotalkIcon());
    QFont::insertSubstitution(u"ＭＳ Ｐゴシック"_s, u"IPAPGothic"_s);

    TForm1::Environment environment;
    environment.transportFactory = [] { return std::make_unique<DBusTransport>(); };
    TForm1 form(std::move(environment));
    if (qEnvironmentVariableIntValue("LUMOTALK_MEASURE") == 1)
        new StartupProbe(form);
    // A tool window does not count as the last window closing, so its close ends the program here.
    QObject::connect(&form, &TForm1::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    form.start();
    return app.exec();
}
