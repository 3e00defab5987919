// The client over the bus, against the simulator program on a private session bus:
// - attach latency: the program sees the client appear (status 4) -> attached (status 0), the
//   NAME/PROTOCOL handshake included; and, for scale, simulator start -> attached;
// - one command's round trip, sent and its reply taken from the event loop: the raw transport,
//   and a property read awaited through the object model.

#include "dbustransport.h"
#include "protocol.h"
#include "simprocess.h"
#include "skypeclient.h"
#include "taskwait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Polls the event loop in steps of at most 20 ms until done() holds; false once timeoutMs has
// passed.
template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// A SkypeClient that attaches whenever the client appears, stamping when it saw each status.
struct Program
{
    // On AttachAvailable the handler stamps the time and attaches at once; on AttachSuccess it
    // stamps again. Every status is stored in last.
    Program()
        : skype(std::make_unique<SkypeClient>(std::make_unique<DBusTransport>()))
    {
        SkypeClient *s = skype.get();
        QObject::connect(s, &SkypeClient::OnAttachmentStatus, s, [this, s](int status) {
            last = status;
            if (status == Protocol::AttachAvailable) {
                availableNs = clock.nsecsElapsed();
                s->Attach(Protocol::Version);
            } else if (status == Protocol::AttachSuccess) {
                attachedNs = clock.nsecsElapsed();
            }
        });
        clock.start();
    }

    std::unique_ptr<SkypeClient> skype;
    QElapsedTimer clock;
    // -2 until a first status arrives.
    int last = -2;
    qint64 availableNs = 0;
    qint64 attachedNs = 0;
};

void BM_AttachAfterServiceAppears(benchmark::State &state)
{
    Program program;
    SimProcess sim;
    for (auto _ : state) {
        // Zeroed each iteration so the wait below needs this iteration's attach.
        program.availableNs = program.attachedNs = 0;
        const qint64 started = program.clock.nsecsElapsed();
        if (!sim.start()) {
            state.SkipWithError(qPrintable(sim.errorText()));
            break;
        }
        if (!waitUntil([&] { return program.attachedNs != 0; })) {
            state.SkipWithError("no attach within 10 s");
            break;
        }
        // Arg 0 times from the client appearing to attached; arg 1 times from before the simulator
        // starts.
        const bool fromStart = state.range(0) == 1;
        state.SetIterationTime(double(program.attachedNs - (fromStart ? started : program.availableNs)) /
                               1e9);
        sim.stop();
        // Waiting for AttachNotAvailable lets the next iteration start from a fresh appearance;
        // its outcome is not checked.
        waitUntil([&] { return program.last == Protocol::AttachNotAvailable; });
    }
}
BENCHMARK(BM_AttachAfterServiceAppears)
    ->ArgName("fromProcessStart")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

void BM_TransportRoundTrip(benchmark::State &state)
{
    SimProcess sim;
    if (!sim.start()) {
        state.SkipWithError(qPrintable(sim.errorText()));
        return;
    }
    DBusTransport transport;
    for (auto _ : state) {
        QEventLoop loop;
        bool answered = false;
        // The reply callback quits the loop and records that it ran.
        transport.invokeAsync(u"PING"_s, 5000, [&](const TransportResult &result) {
            benchmark::DoNotOptimize(result.reply);
            answered = true;
            loop.quit();
        });
        // If the callback already ran, a quit on a loop that is not yet running would be lost, so
        // exec is skipped.
        if (!answered)
            loop.exec();
    }
}
BENCHMARK(BM_TransportRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_PropertyReadRoundTrip(benchmark::State &state)
{
    SimProcess sim;
    if (!sim.start()) {
        state.SkipWithError(qPrintable(sim.errorText()));
        return;
    }
    Program program;
    // The simulator already runs here, so Attach is called directly rather than waiting for
    // AttachAvailable.
    program.skype->Attach(Protocol::Version);
    if (!waitUntil([&] { return program.last == Protocol::AttachSuccess; })) {
        state.SkipWithError("no attach within 10 s");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(awaitTask(program.skype->CurrentUser().Handle()));
}
BENCHMARK(BM_PropertyReadRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char *argv[])
{
    // Called before the QCoreApplication is created, with the same arguments.
    runOnPrivateSessionBus(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
