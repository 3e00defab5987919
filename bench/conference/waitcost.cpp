// Runs lumotalk against skypesim on a private session bus and measures, from the simulator's side
// of the bus:
//  - the time from a "/join" notification to the program's first command, to its first hold and
//    to the new call being placed, and from the new call's end to the program's next command;
//  - the time from a "/join" (and from the new call's answer) to the conference being whole again:
//    the new call joined and every call the add held resumed;
//  - the CPU time the program uses while an add waits for an answer, against the same time idle.
//
//     bench_conference_wait [--wait-seconds 20] [--runs 20] [--lumotalk PATH]

#include <simprocess.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Me is the handle that types /host; Topic names the group chat that every /join goes to.
const QString Me = u"me.lumo"_s;
const QString Topic = u"Lumotalk demo conference"_s;

// User plus system CPU time of a process so far, in seconds.
double cpuSeconds(qint64 pid)
{
    // Linux /proc only; -1 on a failed open makes any difference computed from it meaningless.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which may hold blanks, in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble(); // utime, stime
    // Ticks become seconds at the clock tick rate: 250 ticks at 100 Hz give 2.5 s.
    return ticks / double(sysconf(_SC_CLK_TCK));
}

void runFor(int ms)
{
    // A nested loop keeps bus replies, timers and process signals flowing while the bench waits.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    // For an even count this picks the upper middle: {1, 2, 3, 4} gives 3. An empty list gives 0.
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

double worst(const QList<double> &values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

void print(const char *what, const QList<double> &ms)
{
    std::printf("  %-58s median %5.0f ms   worst %5.0f ms   (n=%lld)\n", what, median(ms), worst(ms),
                static_cast<long long>(ms.size()));
}

} // namespace

int main(int argc, char *argv[])
{
    runOnPrivateSessionBus(argc, argv);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption waitOption(u"wait-seconds"_s, u"How long the measured answer wait lasts."_s,
                                        u"s"_s, u"20"_s);
    const QCommandLineOption runsOption(u"runs"_s, u"How many \"/join\" requests are timed."_s, u"n"_s,
                                        u"20"_s);
    const QCommandLineOption programOption(u"lumotalk"_s, u"The program to run."_s, u"path"_s,
                                           QCoreApplication::applicationDirPath() + u"/lumotalk"_s);
    parser.addOptions({waitOption, runsOption, programOption});
    parser.process(app);
    // A non-numeric value converts to 0. With runs at 0 both timing loops are skipped and print
    // reports medians of 0.
    const int waitSeconds = parser.value(waitOption).toInt();
    const int runs = parser.value(runsOption).toInt();

    SimProcess sim;
    if (!sim.start()) {
        std::fprintf(stderr, "skypesim: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    QProcess lumotalk;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets lumotalk run without a display; its stdout is discarded and its
    // stderr passes through.
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    lumotalk.setProcessEnvironment(environment);
    lumotalk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    lumotalk.setStandardOutputFile(QProcess::nullDevice());
    lumotalk.start(parser.value(programOption), {});
    if (!lumotalk.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(parser.value(programOption)));
        return 1;
    }
    // Every early exit goes through here, so lumotalk is killed and reaped rather than left
    // running.
    const auto fail = [&](const char *what) {
        std::fprintf(stderr, "failed: %s\n", what);
        lumotalk.kill();
        lumotalk.waitForFinished();
        return 1;
    };
    // A command starting with PROTOCOL is taken as the sign that the program attached; the wait is
    // up to 15 s.
    if (!sim.waitServed(
            [](const QString &command, const QString &) { return command.startsWith(u"PROTOCOL"); }, 15000))
        return fail("the program did not attach");
    runFor(1000);

    // A conference of two contacts' calls, answered, and the group chat hosted.
    const int bob = sim.control().CallMe(u"bob"_s).value();
    // CallMe returns the new call's id, and a value of 0 or less means none. Both calls are
    // answered locally so that both are in progress before /host.
    if (bob <= 0 || !controlError(sim.control().LocalAnswer(bob)).isEmpty())
        return fail("no call in progress");
    const int carol = sim.control().CallMe(u"carol"_s).value();
    if (carol <= 0 || !controlError(sim.control().LocalAnswer(carol)).isEmpty())
        return fail("no second call in progress");
    if (sim.control().Say(Me, Topic, u"/host"_s).value() <= 0)
        return fail("cannot type /host");
    if (!sim.waitServed(
            [](const QString &command, const QString &) { return command.contains(u"is now hosting"); }))
        return fail("not hosting");
    runFor(1000);

    // --- latency: dave is busy, so each add holds, places, fails at once and resumes ---
    QList<double> toFirst, toHold, toPlace, toReact, toResume;
    // Bob's resume is the command each run waits for to treat an add as finished.
    const QString resume = u"ALTER CALL %1 RESUME"_s.arg(bob);
    for (int run = 0; run < runs; ++run) {
        // Cleared first, so the parse below sees only this run's traffic.
        sim.control().ClearTraffic().waitForFinished();
        const int message = sim.control().Say(u"dave"_s, Topic, u"/join"_s).value();
        if (message <= 0)
            return fail("cannot type /join");
        if (!sim.waitServed([&](const QString &command, const QString &) { return command == resume; },
                            10000))
            return fail("the add did not end");
        // The simulator's own record: when it sent each notification and received each command.
        const QString received = u"CHATMESSAGE %1 STATUS RECEIVED"_s.arg(message);
        std::optional<QDateTime> start, busy;
        std::optional<double> first, hold, place, react, resumed;
        // The log is read in order, so each optional keeps the first matching entry after the
        // start.
        for (const QJsonValue &value : jsonArray(sim.control().Traffic())) {
            const QJsonObject entry = value.toObject();
            const QDateTime time = QDateTime::fromString(entry[u"time"_s].toString(), Qt::ISODateWithMs);
            const QString text = entry[u"text"_s].toString();
            const QString kind = entry[u"kind"_s].toString();
            if (kind == u"notification") {
                if (text == received)
                    start = time;
                else if (start && !busy && text.startsWith(u"CALL ") && text.endsWith(u" BUSY"))
                    busy = time;
                continue;
            }
            // Commands logged before the start belong to nothing measured here.
            if (kind != u"command" || !start)
                continue;
            const double since = double(start->msecsTo(time));
            if (!first)
                first = since;
            if (!hold && text.endsWith(u" HOLD"))
                hold = since;
            if (!place && text == u"CALL dave")
                place = since;
            // React is the first command logged after the BUSY notification, whatever its text.
            if (busy && !react)
                react = double(busy->msecsTo(time));
            if (busy && !resumed && text == resume)
                resumed = double(busy->msecsTo(time));
        }
        // One missing step ends the whole bench, not just the run.
        if (!first || !hold || !place || !react || !resumed)
            return fail("the traffic log lacks a step");
        toFirst.append(*first);
        toHold.append(*hold);
        toPlace.append(*place);
        toReact.append(*react);
        toResume.append(*resumed);
        runFor(300);
        sim.clearSeen();
    }

    // --- join to whole: alice answers at once; the conference is whole once her call is joined
    // and every held call resumed (the later of the program's join and its last resume) ---
    QList<double> joinToWhole, answerToWhole;
    // Alice answers with no delay, so each add here runs all the way to a join.
    sim.control().SetBehaviour(u"alice"_s, u"answer"_s, 0).waitForFinished();
    // Carol's resume is the awaited marker in this loop.
    const QString resumeCarol = u"ALTER CALL %1 RESUME"_s.arg(carol);
    for (int run = 0; run < runs; ++run) {
        sim.control().ClearTraffic().waitForFinished();
        sim.clearSeen();
        const int message = sim.control().Say(u"alice"_s, Topic, u"/join"_s).value();
        if (message <= 0)
            return fail("cannot type /join");
        if (!sim.waitServed([&](const QString &command, const QString &) { return command == resumeCarol; },
                            10000))
            return fail("the conference was not made whole");
        const QString received = u"CHATMESSAGE %1 STATUS RECEIVED"_s.arg(message);
        std::optional<QDateTime> start, answered, whole;
        int aliceCall = 0;
        for (const QJsonValue &value : jsonArray(sim.control().Traffic())) {
            const QJsonObject entry = value.toObject();
            const QDateTime time = QDateTime::fromString(entry[u"time"_s].toString(), Qt::ISODateWithMs);
            const QString text = entry[u"text"_s].toString();
            const QString kind = entry[u"kind"_s].toString();
            if (kind == u"notification" && text == received)
                start = time;
            // -1 stands for a call that has been placed but whose id is not yet known. The next
            // CALL notification supplies it: "CALL 7 STATUS ROUTING" gives 7.
            if (kind == u"command" && text == u"CALL alice")
                aliceCall = -1; // its id comes with its first notification
            if (kind == u"notification" && aliceCall == -1 && text.startsWith(u"CALL "))
                aliceCall = text.split(u' ').value(1).toInt();
            if (kind == u"notification" && aliceCall > 0 && !answered &&
                text == u"CALL %1 STATUS INPROGRESS"_s.arg(aliceCall))
                answered = time;
            // Each later join or resume overwrites this, so it ends as the last such command. That
            // is the later of the join and the final resume.
            if (kind == u"command" && start &&
                (text.contains(u"JOIN_CONFERENCE") || text.endsWith(u" RESUME")))
                whole = time;
        }
        if (!start || !answered || !whole)
            return fail("the traffic log lacks a step of the join");
        joinToWhole.append(double(start->msecsTo(*whole)));
        answerToWhole.append(double(answered->msecsTo(*whole)));
        // Hanging up alice leaves bob and carol as the conference for the next run.
        sim.control().LocalHangUp(aliceCall).waitForFinished();
        runFor(300);
    }

    // --- CPU: the same time idle, then waiting for an answer that comes after the measured span ---
    const double idleStart = cpuSeconds(lumotalk.processId());
    // Idle CPU is taken over the same nominal span as the wait below, so the two figures compare.
    runFor(waitSeconds * 1000);
    const double idle = cpuSeconds(lumotalk.processId()) - idleStart;

    // The answer comes 5 s after the span ends: with 20 s of waiting, alice answers after 25 s.
    sim.control().SetBehaviour(u"alice"_s, u"answer"_s, waitSeconds * 1000 + 5000).waitForFinished();
    sim.clearSeen();
    if (sim.control().Say(u"alice"_s, Topic, u"/join"_s).value() <= 0)
        return fail("cannot type /join");
    // The CPU span starts only once the call is placed, so the time spent setting up the add stays
    // out of it.
    if (!sim.waitServed([](const QString &command, const QString &) { return command == u"CALL alice"; }))
        return fail("the call was not placed");
    // The count of served commands before the span; the difference after it is what the program
    // sent while waiting.
    const qsizetype servedBefore = sim.served().size();
    const double waitStart = cpuSeconds(lumotalk.processId());
    const double simStart = cpuSeconds(sim.pid());
    QElapsedTimer span;
    span.start();
    runFor(waitSeconds * 1000);
    const double waiting = cpuSeconds(lumotalk.processId()) - waitStart;
    const double simWaiting = cpuSeconds(sim.pid()) - simStart;
    // The measured span, not waitSeconds, is the divisor for the percentages.
    const double seconds = span.nsecsElapsed() / 1e9;
    const qsizetype commandsWhileWaiting = sim.served().size() - servedBefore;
    // With the answer about 5 s after the span, a 15 s wait leaves room for the join.
    const bool joined = sim.waitServed(
        [](const QString &command, const QString &) { return command.contains(u"JOIN_CONFERENCE"); }, 15000);

    std::printf("\"/join\" to the program's commands, as skypesim logged them (1 ms resolution) (%d runs):\n",
                runs);
    print("notification -> first command (reads the message)", toFirst);
    print("notification -> first ALTER CALL ... HOLD", toHold);
    print("notification -> CALL <handle> (new call placed)", toPlace);
    print("new call's BUSY notification -> next command", toReact);
    print("new call's BUSY notification -> conference resumed", toResume);
    std::printf("\n\"/join\" answered at once (alice), two calls held (%d runs):\n", runs);
    print("notification -> conference whole (joined, all resumed)", joinToWhole);
    print("new call's INPROGRESS notification -> conference whole", answerToWhole);
    std::printf("\nCPU time of lumotalk over %.1f s:\n", seconds);
    std::printf("  idle, hosting, no add              %6.3f s  = %5.2f %% of one core\n", idle,
                100 * idle / seconds);
    std::printf("  an add waiting for an answer       %6.3f s  = %5.2f %% of one core\n", waiting,
                100 * waiting / seconds);
    std::printf("  skypesim meanwhile                 %6.3f s  = %5.2f %% of one core\n", simWaiting,
                100 * simWaiting / seconds);
    std::printf("  commands the program sent while waiting: %lld\n",
                static_cast<long long>(commandsWhileWaiting));
    std::printf("  the add then joined the answered call: %s\n", joined ? "yes" : "NO");

    lumotalk.terminate();
    if (!lumotalk.waitForFinished(5000))
        lumotalk.kill();
    // The exit status reflects only whether the waited add joined; the timings do not affect it.
    return joined ? 0 : 1;
}
