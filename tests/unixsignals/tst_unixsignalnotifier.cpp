#include <unixsignalnotifier.h>

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A child that takes the signals through a notifier on two running threads, so that signals sent
// together can be handled at the same moment. It outlives the given time
// only if no signal ended it; its exit status says which way it went.
pid_t startChild(int readyFd, int liveMs)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    UnixSignalNotifier notifier({SIGTERM, SIGINT});
    std::atomic<bool> stop = false;
    auto spin = [&stop] {
        while (!stop.load(std::memory_order_relaxed)) {
        }
    };
    std::thread first(spin);
    std::thread second(spin);
    // Left to the two running threads, the signals are taken at once, each on its own.
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, SIGTERM);
    sigaddset(&taken, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    [[maybe_unused]] const ssize_t written = ::write(readyFd, "r", 1);
    timespec left = {liveMs / 1000, (liveMs % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0) {
    }
    stop = true;
    first.join();
    second.join();
    ::_exit(notifier.isActive() ? 0 : 2);
}

struct ChildEnd
{
    bool bySignal = false;
    int status = 0;
};

ChildEnd signalChild(const QList<int> &signalNumbers, int liveMs)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return {false, -1};
    const pid_t pid = startChild(ready[1], liveMs);
    char byte = 0;
    [[maybe_unused]] const ssize_t read = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    for (const int signalNumber : signalNumbers)
        ::kill(pid, signalNumber);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return {true, WTERMSIG(status)};
    return {false, WEXITSTATUS(status)};
}

} // namespace

class TestUnixSignalNotifier : public QObject
{
    Q_OBJECT

private slots:
    // The first signal is only news: the process goes on, and the event loop hears which one came.
    void firstSignalArrivesAsQtSignal()
    {
        struct sigaction before = {};
        ::sigaction(SIGHUP, nullptr, &before);
        {
            UnixSignalNotifier notifier({SIGHUP});
            QVERIFY(notifier.isActive());
            QSignalSpy received(&notifier, &UnixSignalNotifier::received);
            ::raise(SIGHUP);
            QTRY_COMPARE(received.size(), 1);
            QCOMPARE(received.at(0).at(0).toInt(), SIGHUP);
        }
        struct sigaction after = {};
        ::sigaction(SIGHUP, nullptr, &after);
        QVERIFY(after.sa_handler == before.sa_handler);
    }

    void oneSignalLeavesTheProcessRunning()
    {
        const ChildEnd end = signalChild({SIGTERM}, 100);
        QVERIFY(!end.bySignal);
        QCOMPARE(end.status, 0);
    }

    // Two signals sent together: whichever is handled second ends the process, even when both
    // are handled at once on two threads. Each round ends within microseconds unless both were
    // taken for the first, so many rounds cost little and make the race likely to show.
    void twoSignalsTogetherEndTheProcess()
    {
        for (int round = 0; round < 2000; ++round) {
            const ChildEnd end = signalChild({SIGTERM, SIGINT}, 5000);
            if (!end.bySignal)
                QFAIL(qPrintable(QStringLiteral("round %1: the process outlived two signals").arg(round)));
            QVERIFY(end.status == SIGTERM || end.status == SIGINT);
        }
    }
};

QTEST_GUILESS_MAIN(TestUnixSignalNotifier)
#include "tst_unixsignalnotifier.moc"
