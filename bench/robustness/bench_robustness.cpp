// Measures what a misbehaving client costs the main window (offscreen, on a private session bus):
//  1. silent: the client stops answering with 1,000 chat messages queued. The longest freeze of
//     the event loop, the error boxes open, what reached the client; then, once it answers
//     again, how long the backlog takes and the longest freeze meanwhile.
//  2. burst: 10,000 chat messages in a burst with the overlay on. The longest gap between two
//     overlay ticks while comments fly, the ticks per second, the time from a click (posted to
//     the event queue, as input is) to its handler, and whether every message reached the
//     overlay, in order.
//  3. calls: the commands one call-status notification costs with 20 active calls.
//  4. slow: a client that takes 4 ms a command, and a burst of 1,500 chat messages: the longest
//     gap of a 60 Hz timer, and how long a click and a screen reader's question take to be
//     answered, beside the same with the client idle.
//  5. hung: a client that stops answering with 12 chat messages queued: the same, from the moment
//     it stops until its time-out has run out.
//
//     bench_robustness [--silent-backlog 1000] [--burst 10000] [--calls 20] [--slow-burst 1500]
//                      [--hung-backlog 12]

#include <apiserver.h>
#include <dbustransport.h>
#include <loopbacktransport.h>
#include <mainwindow.h>
#include <overlaywindow.h>
#include <protocol.h>
#include <scriptedclient.h>
#include <simprocess.h>
#include <world.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Stands in for the error reporter wherever errors should be counted rather than shown; each
// report, whatever its code and text, only adds one to reports, which burst prints after the run.
class CountingReporter final : public ErrorReporter
{
public:
    void report(std::optional<int>, const QString &) override { ++reports; }
    int reports = 0;
};

// Runs the event loop until done() or the time is up; true when done.
template <typename Done> bool runUntil(Done done, int timeoutMs)
{
    // The deadline is checked only after done() has failed, so a condition that becomes true on
    // the last pass still returns true. Called with a done() that is always false, it simply keeps
    // the event loop running for timeoutMs and returns false.
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.hasExpired(timeoutMs))
            return false;
        // Each pass handles events for at most 5 ms, so done() and the deadline are rechecked
        // about that often, and a run can overshoot timeoutMs by that much plus one slow handler.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The longest time the event loop went without running a 1 ms timer.
class FreezeMeter final : public QObject
{
public:
    // Every timeout stores the time since the previous one, so a stall shows up as one long
    // interval: if a handler blocks the loop for 250 ms, the next timeout's restart() returns
    // about 250 and that becomes the longest.
    FreezeMeter()
    {
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this,
                [this] { m_longest = std::max(m_longest, m_since.restart()); });
    }
    // Resets the record and the clock, so a second call measures only the phase that follows;
    // silent calls it again before the backlog drains.
    void start()
    {
        m_longest = 0;
        m_since.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// A client whose chat messages 1.. say "m<id>" in "#chat", from alice; no calls.
QString chatClientReply(const QString &command)
{
    // Anchored at both ends, so only the three properties are answered here; for example "GET
    // CHATMESSAGE 42 BODY" gets "CHATMESSAGE 42 BODY m42", the text that burst expects for message
    // 42.
    static const QRegularExpression property(uR"(^GET CHATMESSAGE (\d+) (BODY|FROM_HANDLE|CHATNAME)$)"_s);
    if (const QRegularExpressionMatch m = property.match(command); m.hasMatch()) {
        const QString id = m.captured(1);
        const QString what = m.captured(2);
        const QString value = what == u"BODY"_s          ? u"m"_s + id
                              : what == u"FROM_HANDLE"_s ? u"alice"_s
                                                         : u"#chat"_s;
        return u"CHATMESSAGE %1 %2 %3"_s.arg(id, what, value);
    }
    if (command == u"GET CURRENTUSERHANDLE"_s)
        return u"CURRENTUSERHANDLE me"_s;
    // An empty list after "CALLS ": the client reports no active calls.
    if (command == u"SEARCH ACTIVECALLS"_s)
        return u"CALLS "_s;
    // Every other command falls back to ScriptedClient's default reply.
    return ScriptedClient::defaultReply(command);
}

// Ids run from 1 to count, matching the ids that chatClientReply answers for; a count below 1
// yields an empty list.
QStringList messages(int count)
{
    QStringList texts;
    texts.reserve(count);
    for (int id = 1; id <= count; ++id)
        texts.append(u"CHATMESSAGE %1 STATUS RECEIVED"_s.arg(id));
    return texts;
}

std::unique_ptr<MainWindow> windowOnTheBus(std::shared_ptr<ErrorReporter> reporter)
{
    MainWindow::Environment environment;
    // Commands go over the session bus to the ScriptedClient started beforehand, so its answering
    // and reply delay apply to them.
    environment.transportFactory = [] { return std::make_unique<DBusTransport>(); };
    environment.errorReporter = std::move(reporter);
    auto mainWindow = std::make_unique<MainWindow>(std::move(environment));
    return mainWindow;
}

bool startAndAttach(MainWindow &mainWindow)
{
    bool attached = false;
    // Connected before start() so the flag is still set if attached is emitted while start() is
    // running.
    QObject::connect(&mainWindow, &MainWindow::attached, &mainWindow, [&] { attached = true; });
    mainWindow.start();
    return runUntil([&] { return attached; }, 10000);
}

int visibleErrorBoxes()
{
    int boxes = 0;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // Only shown message boxes count; one that has been closed but still exists is left out.
        if (qobject_cast<QMessageBox *>(window) && window->isVisible())
            ++boxes;
    }
    return boxes;
}

void silent(int backlog)
{
    std::printf("1. A client that stops answering with %d chat messages queued\n", backlog);
    ScriptedClient client(chatClientReply);
    if (!client.start()) {
        std::printf("   no session bus\n");
        return;
    }
    auto mainWindow = windowOnTheBus(nullptr); // the real boxes
    if (!startAndAttach(*mainWindow)) {
        std::printf("   did not attach\n");
        return;
    }
    SkypeClient *skype = mainWindow->skype();
    // Sets how long the first phase waits (three of these after the queue is taken in) and is
    // printed beside the longest freeze for comparison.
    const int timeoutMs = SkypeClient::DefaultCommandTimeoutMs;

    FreezeMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    // Silenced before the notifications are sent, so every command the program sends from then on
    // goes to a client that does not answer.
    client.setAnswering(false);
    client.notify(messages(backlog));
    // Every notification taken in (all but the first wait), then three more time-outs' worth.
    const bool queued = runUntil([&] { return client.notificationsAnswered() == backlog; }, 60000);
    runUntil([] { return false; }, 3 * timeoutMs);
    const qint64 silentMs = clock.elapsed();
    const QStringList reached = client.commands();
    // Counts commands containing the text anywhere, so each property request for a chat message is
    // one entry.
    const qsizetype bodies = reached.filter(u"GET CHATMESSAGE"_s).size();
    std::printf("   all %d notifications answered by the program: %s\n", backlog, queued ? "yes" : "no");
    std::printf("   longest freeze over %.1f s of silence: %lld ms (command time-out %d ms)\n",
                silentMs / 1000.0, static_cast<long long>(meter.longestMs()), timeoutMs);
    std::printf("   chat-message commands that reached the silent client: %lld; probes: %lld\n",
                static_cast<long long>(bodies), static_cast<long long>(reached.count(u"PING"_s)));
    std::printf("   notifications waiting: %lld; error boxes open: %d\n",
                static_cast<long long>(skype->pendingNotifications()), visibleErrorBoxes());

    // The meter and clock restart here so the second line's figures cover only the drain after the
    // client answers again.
    meter.start();
    clock.restart();
    client.setAnswering(true);
    // Both must hold: the program must see the client as answering, and its notification queue
    // must be empty.
    const bool drained =
        runUntil([&] { return skype->isAnswering() && skype->pendingNotifications() == 0; }, 60000);
    std::printf("   answering again: backlog handled in %lld ms (%s), longest freeze meanwhile %lld ms\n",
                static_cast<long long>(clock.elapsed()), drained ? "all" : "NOT all",
                static_cast<long long>(meter.longestMs()));
}

void burst(int count)
{
    std::printf("2. A burst of %d chat messages with the overlay on\n", count);
    ScriptedClient client(chatClientReply);
    if (!client.start()) {
        std::printf("   no session bus\n");
        return;
    }
    auto reporter = std::make_shared<CountingReporter>();
    auto mainWindow = windowOnTheBus(reporter);
    if (!startAndAttach(*mainWindow)) {
        std::printf("   did not attach\n");
        return;
    }
    // Switching overlay mode on by clicking the checkbox, as a user would, makes the main window
    // create its overlay.
    mainWindow->findChild<QCheckBox *>(u"overlayModeBox"_s)->click();
    OverlayWindow *overlay = nullptr;
    // The overlay is a top-level window of its own, so it is looked for among those; if there were
    // several, the last one listed would be used.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *o = qobject_cast<OverlayWindow *>(window))
            overlay = o;
    }
    if (!overlay) {
        std::printf("   no overlay\n");
        return;
    }
    // Every comment handed to the overlay, in the order handed.
    QStringList comments;
    {
        SkypeClient *skype = mainWindow->skype();
        QObject::connect(
            skype, &SkypeClient::OnMessageStatus, mainWindow.get(), [&](const SkypeChatMessage &m, int) {
                comments.append(u"m%1"_s.arg(m.Id())); // what the overlay step gets for this message
            });
    }
    // The overlay's first QTimer child is taken to be its tick timer.
    QTimer *tick = overlay->findChild<QTimer *>();
    QList<qint64> tickTimes;
    QElapsedTimer clock;
    clock.start();
    // Times in microseconds, recorded only while the overlay holds comments, so idle ticks before
    // and after the burst do not lower the rate or hide gaps.
    QObject::connect(tick, &QTimer::timeout, overlay, [&] {
        if (!overlay->comments().isEmpty())
            tickTimes.append(clock.nsecsElapsed() / 1000);
    });

    // Clicks, posted every 20 ms as input is; the time until the button's handler runs.
    QPushButton button(u"Click"_s);
    button.resize(80, 30);
    button.show();
    QList<double> clickMs;
    // -1 means no click is in flight; the clicker posts a new click only after the handler has
    // reset it.
    qint64 postedAt = -1;
    QObject::connect(&button, &QPushButton::clicked, &button, [&] {
        // A clicked signal with no posted time is not timed.
        if (postedAt >= 0)
            clickMs.append((clock.nsecsElapsed() / 1000 - postedAt) / 1000.0);
        postedAt = -1;
    });
    QTimer clicker;
    clicker.setInterval(20);
    QObject::connect(&clicker, &QTimer::timeout, &button, [&] {
        if (postedAt >= 0)
            return; // the last one is still on its way
        const QPointF at(10, 10);
        postedAt = clock.nsecsElapsed() / 1000;
        // Press and release are both posted, because a button emits clicked on release; timing
        // starts before either is queued.
        QCoreApplication::postEvent(&button,
                                    new QMouseEvent(QEvent::MouseButtonPress, at, button.mapToGlobal(at),
                                                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(&button,
                                    new QMouseEvent(QEvent::MouseButtonRelease, at, button.mapToGlobal(at),
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    });

    FreezeMeter meter;
    meter.start();
    clicker.start();
    const qint64 startUs = clock.nsecsElapsed() / 1000;
    client.notify(messages(count));
    // Done when the client has answered every notification and the program has nothing queued;
    // five minutes at most.
    const bool handled = runUntil(
        [&] {
            return client.notificationsAnswered() == count &&
                   mainWindow->skype()->pendingNotifications() == 0;
        },
        300000);
    const qint64 burstUs = clock.nsecsElapsed() / 1000 - startUs;
    clicker.stop();

    qint64 longestGapUs = 0;
    // A gap can also include a stretch where the overlay was briefly empty between comments, since
    // such ticks are not recorded.
    for (qsizetype i = 1; i < tickTimes.size(); ++i)
        longestGapUs = std::max(longestGapUs, tickTimes.at(i) - tickTimes.at(i - 1));
    // Sorted so percentile can index directly and last() is the worst.
    std::sort(clickMs.begin(), clickMs.end());
    // Requires exactly count comments, in the order m1, m2, ... up to mcount; one missing, extra
    // or swapped message makes it no.
    bool inOrder = comments.size() == count;
    for (int i = 0; inOrder && i < count; ++i)
        inOrder = comments.at(i) == u"m%1"_s.arg(i + 1);
    std::printf("   burst handled in %.2f s (%s); errors: %d\n", burstUs / 1e6, handled ? "all" : "NOT all",
                reporter->reports);
    std::printf("   overlay ticks while comments flew: %lld, %.0f per second; longest gap %.1f ms\n",
                static_cast<long long>(tickTimes.size()),
                tickTimes.size() > 1
                    ? (tickTimes.size() - 1) * 1e6 / double(tickTimes.last() - tickTimes.first())
                    : 0.0,
                longestGapUs / 1000.0);
    // Takes the element at floor(p × n), capped at the last one: with 50 clicks, 0.99 gives index
    // 49, the worst; 0.5 gives index 25.
    const auto percentile = [&](double p) {
        return clickMs.isEmpty() ? 0.0
                                 : clickMs.at(std::min(clickMs.size() - 1, qsizetype(p * clickMs.size())));
    };
    std::printf("   click to handler: median %.1f ms, 99th percentile %.1f ms, worst %.1f ms (n=%lld)\n",
                percentile(0.5), percentile(0.99), clickMs.isEmpty() ? 0.0 : clickMs.last(),
                static_cast<long long>(clickMs.size()));
    std::printf("   longest freeze of the event loop: %lld ms\n", static_cast<long long>(meter.longestMs()));
    std::printf("   messages that reached the overlay step: %lld of %d, in order: %s\n",
                static_cast<long long>(comments.size()), count, inOrder ? "yes" : "no");
}

// What a person and a screen reader meet meanwhile: a 60 Hz timer's longest gap, and the time
// from a click (posted as input is) and from a question about a widget (posted, as the
// accessibility bridge's calls are) until each is answered.
class Responsiveness final : public QObject
{
public:
    // m_asked is the widget whose accessible name is requested; the button here receives the
    // posted clicks and is not the window under test.
    explicit Responsiveness(QWidget *asked)
        : m_asked(asked)
    {
        m_button.resize(80, 30);
        m_button.show();
        connect(&m_button, &QPushButton::clicked, this, [this] {
            if (m_clickPostedUs >= 0)
                m_clickMs.append((m_clock.nsecsElapsed() / 1000 - m_clickPostedUs) / 1000.0);
            m_clickPostedUs = -1;
        });
        // 16 ms gives about 60 timeouts a second; the gap between two of them shows how long the
        // loop was held up.
        m_frame.setInterval(16);
        m_frame.setTimerType(Qt::PreciseTimer);
        connect(&m_frame, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed() / 1000;
            if (m_lastFrameUs >= 0)
                m_longestGapUs = std::max(m_longestGapUs, now - m_lastFrameUs);
            m_lastFrameUs = now;
        });
        // Every 50 ms, ask() posts a new click and question, but only where the previous one has
        // been answered, so at most one of each is in flight.
        m_asker.setInterval(50);
        connect(&m_asker, &QTimer::timeout, this, [this] { ask(); });
    }

    // Clears the results and marks nothing as posted, so each start() begins a new, separate
    // measurement on the same probe.
    void start()
    {
        m_clock.start();
        m_clickMs.clear();
        m_questionMs.clear();
        m_longestGapUs = 0;
        m_lastFrameUs = -1;
        m_clickPostedUs = -1;
        m_questionPostedUs = -1;
        m_frame.start();
        m_asker.start();
    }
    void stop()
    {
        m_frame.stop();
        m_asker.stop();
    }

    void print(const char *what) const
    {
        std::printf(
            "   %s: longest 60 Hz gap %.1f ms; click answered in median %.1f / worst %.1f ms (n=%lld); "
            "question answered in median %.1f / worst %.1f ms (n=%lld)\n",
            what, m_longestGapUs / 1000.0, median(m_clickMs), worst(m_clickMs),
            static_cast<long long>(m_clickMs.size()), median(m_questionMs), worst(m_questionMs),
            static_cast<long long>(m_questionMs.size()));
    }

private:
    // Takes the list by value and sorts the copy; for an even count it returns the upper middle
    // value, for example index 2 of 4.
    static double median(QList<double> values)
    {
        std::sort(values.begin(), values.end());
        return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
    }
    static double worst(const QList<double> &values)
    {
        return values.isEmpty() ? 0.0 : *std::max_element(values.cbegin(), values.cend());
    }

    void ask()
    {
        const qint64 now = m_clock.nsecsElapsed() / 1000;
        if (m_clickPostedUs < 0) {
            const QPointF at(10, 10);
            m_clickPostedUs = now;
            QCoreApplication::postEvent(&m_button, new QMouseEvent(QEvent::MouseButtonPress, at,
                                                                   m_button.mapToGlobal(at), Qt::LeftButton,
                                                                   Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(&m_button, new QMouseEvent(QEvent::MouseButtonRelease, at,
                                                                   m_button.mapToGlobal(at), Qt::LeftButton,
                                                                   Qt::NoButton, Qt::NoModifier));
        }
        if (m_questionPostedUs < 0) {
            m_questionPostedUs = now;
            // Queued, so the lambda runs only when the event loop reaches it, after the events
            // posted before it; the time from posting to running is what the question costs.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // The widget's accessible name is read, as a screen reader would ask it; the
                    // answer is discarded.
                    if (QAccessibleInterface *asked = QAccessible::queryAccessibleInterface(m_asked))
                        Q_UNUSED(asked->text(QAccessible::Name));
                    // The time is recorded even when the widget has no accessible interface.
                    m_questionMs.append((m_clock.nsecsElapsed() / 1000 - m_questionPostedUs) / 1000.0);
                    m_questionPostedUs = -1;
                },
                Qt::QueuedConnection);
        }
    }

    QWidget *m_asked;
    QPushButton m_button{u"Click"_s};
    QTimer m_frame;
    QTimer m_asker;
    QElapsedTimer m_clock;
    QList<double> m_clickMs;
    QList<double> m_questionMs;
    qint64 m_longestGapUs = 0;
    qint64 m_lastFrameUs = -1;
    qint64 m_clickPostedUs = -1;
    qint64 m_questionPostedUs = -1;
};

void slow(int count)
{
    std::printf("4. A client that takes 4 ms a command, and a burst of %d chat messages\n", count);
    ScriptedClient client(chatClientReply);
    if (!client.start()) {
        std::printf("   no session bus\n");
        return;
    }
    auto mainWindow = windowOnTheBus(std::make_shared<CountingReporter>());
    if (!startAndAttach(*mainWindow)) {
        std::printf("   did not attach\n");
        return;
    }
    // The remote-join checkbox is the widget the question asks about; the first two seconds with
    // the client idle give the baseline printed as "idle".
    Responsiveness probe(mainWindow->findChild<QCheckBox *>(u"remoteJoinBox"_s));
    probe.start();
    runUntil([] { return false; }, 2000);
    probe.stop();
    probe.print("idle");

    // From here on, every reply is delayed by 4 ms.
    client.setReplyDelay(4);
    QElapsedTimer clock;
    clock.start();
    probe.start();
    client.notify(messages(count));
    const bool handled = runUntil(
        [&] {
            return client.notificationsAnswered() == count &&
                   mainWindow->skype()->pendingNotifications() == 0 &&
                   client.commands().filter(u"GET CHATMESSAGE %1 "_s.arg(count)).size() >= 1;
        },
        300000);
    // Two hundred more milliseconds so that clicks and questions still in flight are answered and
    // counted.
    runUntil([] { return false; }, 200);
    probe.stop();
    std::printf("   burst handled in %.1f s (%s)\n", clock.elapsed() / 1000.0, handled ? "all" : "NOT all");
    probe.print("during the burst");
}

void hung(int backlog)
{
    std::printf("5. A client that stops answering with %d chat messages queued\n", backlog);
    ScriptedClient client(chatClientReply);
    if (!client.start()) {
        std::printf("   no session bus\n");
        return;
    }
    auto mainWindow = windowOnTheBus(std::make_shared<CountingReporter>());
    if (!startAndAttach(*mainWindow)) {
        std::printf("   did not attach\n");
        return;
    }
    Responsiveness probe(mainWindow->findChild<QCheckBox *>(u"remoteJoinBox"_s));
    probe.start();
    runUntil([] { return false; }, 2000);
    probe.stop();
    probe.print("idle");

    // Silenced before the backlog is sent, so the measurement starts from the moment the client
    // stops.
    client.setAnswering(false);
    probe.start();
    client.notify(messages(backlog));
    // The command time-out plus one second, so the wait covers the whole time-out and what follows
    // right after it.
    runUntil([] { return false; }, SkypeClient::DefaultCommandTimeoutMs + 1000);
    probe.stop();
    probe.print("from the moment it stops, through its time-out");
}

void calls(int active)
{
    std::printf("3. Commands per call-status notification with %d active calls\n", active);
    WorldSetup setup = World::defaultSetup();
    // Only the generated contacts remain: user01 to user20 for 20 calls, zero-padded to two
    // digits, so 5 gives user05 while 100 gives user100.
    setup.contacts.clear();
    setup.dialogs = false;
    for (int i = 1; i <= active; ++i)
        setup.contacts.append({u"user%1"_s.arg(i, 2, 10, QChar(u'0')), QString(), {Behaviour::Answer, 0}});
    World world(setup);
    ApiServer server(&world);
    server.setAutoAllow(true);
    LoopbackTransport *transport = nullptr;
    MainWindow::Environment environment;
    environment.transportFactory = [&]() -> std::unique_ptr<Transport> {
        auto owned = std::make_unique<LoopbackTransport>(&server);
        transport = owned.get();
        return owned;
    };
    environment.errorReporter = std::make_shared<CountingReporter>();
    MainWindow mainWindow(std::move(environment));
    if (!startAndAttach(mainWindow)) {
        std::printf("   did not attach\n");
        return;
    }
    QList<qint64> ids;
    // One call is placed to each contact, and its id is kept so that one of these calls can be
    // held later.
    for (const Contact &contact : world.contacts())
        ids.append(world.placeCall({contact.handle}).value);
    // Moves the simulated world forward by 5000, then waits until the program has handled every
    // notification and 200 ms more, so traffic from setting up the calls is finished before
    // counting starts.
    world.advanceBy(5000);
    runUntil([&] { return mainWindow.skype()->pendingNotifications() == 0; }, 10000);
    runUntil([] { return false; }, 200);

    int served = 0;
    // Connected only after setup, so served counts just the commands answered for the single
    // status change below.
    QObject::connect(&server, &ApiServer::served, &mainWindow, [&] { ++served; });
    // One status change of one call, as the client reports it.
    world.holdCall(ids.constFirst());
    runUntil([&] { return mainWindow.skype()->pendingNotifications() == 0; }, 10000);
    runUntil([] { return false; }, 200);
    // Divided by the number of calls: 40 commands with 20 active calls prints 2.0 per call.
    std::printf("   commands for one notification: %d (%.1f per call)\n", served, served / double(active));
}

} // namespace

int main(int argc, char *argv[])
{
    // Called first, before any QApplication exists, with the program's own arguments.
    runOnPrivateSessionBus(argc, argv);
    // Set before QApplication is constructed, because the platform plugin is chosen then; no
    // window needs a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption backlogOption(u"silent-backlog"_s, u"Messages queued at a silent client."_s,
                                           u"n"_s, u"1000"_s);
    const QCommandLineOption burstOption(u"burst"_s, u"Messages in the burst."_s, u"n"_s, u"10000"_s);
    const QCommandLineOption callsOption(u"calls"_s, u"Active calls."_s, u"n"_s, u"20"_s);
    const QCommandLineOption slowOption(u"slow-burst"_s, u"Messages in the burst at a slow client."_s, u"n"_s,
                                        u"1500"_s);
    const QCommandLineOption hungOption(u"hung-backlog"_s, u"Messages queued at a hung client."_s, u"n"_s,
                                        u"12"_s);
    const QCommandLineOption onlyOption(u"only"_s, u"Only these parts (comma-separated numbers)."_s,
                                        u"list"_s);
    parser.addOptions({backlogOption, burstOption, callsOption, slowOption, hungOption, onlyOption});
    parser.process(app);
    // With no --only given the list is empty and every part runs; a number missing from the list
    // skips that part.
    const QStringList only = parser.value(onlyOption).split(u',', Qt::SkipEmptyParts);
    const auto runs = [&](int part) { return only.isEmpty() || only.contains(QString::number(part)); };
    // The parts run in the order 4, 5, 3, 2, 1, whatever order --only lists them in; a value that
    // is not a number becomes 0.
    if (runs(4))
        slow(parser.value(slowOption).toInt());
    if (runs(5))
        hung(parser.value(hungOption).toInt());
    if (runs(3))
        calls(parser.value(callsOption).toInt());
    if (runs(2))
        burst(parser.value(burstOption).toInt());
    if (runs(1))
        silent(parser.value(backlogOption).toInt());
    return 0;
}
