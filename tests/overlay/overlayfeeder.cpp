// Lumotalk's GNOME Shell overlay in a process of its own, for tests that must kill the program
// that owns the comments: says "ready" once the shell's layer takes comments, or "refused WHY";
// then every line read from stdin flies as one comment.

#include <gnomeshelloverlay.h>

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <string>

#include <unistd.h>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    GnomeShellOverlay overlay([] { return 500; }, {},
                              [](const QString &why) {
                                  std::printf("refused %s\n", qPrintable(why));
                                  std::fflush(stdout);
                                  QCoreApplication::exit(1);
                              },
                              QStringLiteral("no GNOME Shell"));
    QObject::connect(&overlay, &GnomeShellOverlay::ready, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(chunk, size_t(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            overlay.addComment(QString::fromUtf8(pending.data(), qsizetype(end)));
    });
    return app.exec();
}
