// The main window against the in-process simulator: attach and banner, the call list, the end of
// hosting, restarts, the error guard, and hiding and restoring.

#include "banner.h"
#include "gatetransport.h"
#include "taskwait.h"

#include <apiserver.h>
#include <mainwindow.h>
#include <overlaywindow.h>
#include <protocol.h>
#include <timesource.h>
#include <world.h>

#include <QAccessible>
#include <QCheckBox>
#include <QEventLoop>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// One call to the reporter, as recorded. code holds the client's error number when the error came
// from the client; it is empty for errors the program raised itself, a difference that
// failingRestartThenSucceeding checks.
struct Report
{
    std::optional<int> code;
    QString text;
};

// Keeps every report in the order it came and shows nothing to the user, so tests can count
// reports and compare the first. The Rig and the window's environment share it through a
// shared_ptr, so the list stays readable after the window is gone.
class RecordingReporter final : public ErrorReporter
{
public:
    void report(std::optional<int> code, const QString &text) override { reports.append({code, text}); }
    QList<Report> reports;
};

// Stands in for the desktop. Each answer the window asks of the desktop comes from a public field,
// and a test can flip that field mid-test; setting tray after start, for example, models a tray
// host that appears later.
class TestPlatform final : public DesktopPlatform
{
public:
    bool trayAvailable() const override { return tray; }
    bool trayActivatesOnClick() const override { return clickTray; }
    bool canPlaceWindows() const override { return placeable; }
    std::optional<bool> canMinimise(const QWidget &) const override { return minimiseAllowed; }
    // True only when minimises is set and Qt reports the window as minimised. With minimises
    // false, a request the window manager ignored never counts as done.
    bool isMinimised(const QWidget &window) const override { return minimises && window.isMinimized(); }
    bool tray = true;
    // Empty means the desktop gives no answer up front. false means it says it would refuse, which
    // is how refusedMinimiseLeavesWindowUsable tells its two rows apart.
    std::optional<bool> minimiseAllowed;
    bool minimises = true; // false: the window manager ignores the request
    // True models a panel that reports a single click as Trigger; trayActivation expects a Trigger
    // to restore the window only then.
    bool clickTray = false;
    bool placeable = true;
};

// The simulator, the window on it and what the window reported.
struct Rig
{
    // Builds the window around a factory that the window calls for each connection it makes. The
    // factory captures this, so the Rig must outlive the window; mainWindow is declared last, so
    // it is destroyed first.
    explicit Rig(bool tray = true, bool placeable = true)
    {
        // The platform is moved into the environment, so the window owns it. The raw platform
        // pointer kept below is valid only while mainWindow lives.
        auto platformOwned = std::make_unique<TestPlatform>();
        platformOwned->tray = tray;
        platformOwned->placeable = placeable;
        platform = platformOwned.get();
        MainWindow::Environment environment;
        // The counter goes up before the refusal check, so a refused attempt counts too. The
        // thrown text equals the gate's unreachable text, so tests compare the same log and report
        // lines whichever way the connection fails.
        environment.transportFactory = [this]() -> std::unique_ptr<Transport> {
            ++connectionsMade;
            if (refuseConnections)
                throw SkypeError::clientGone(u"The session bus cannot be reached."_s);
            // The gate is passed by address. Assigning to rig.gate after start changes which
            // commands fail from the next command on, with no new transport.
            auto transport = std::make_unique<GateTransport>(&server, &gate);
            // lastTransport is a QPointer, so it turns null once the window destroys that
            // transport.
            lastTransport = transport.get();
            return transport;
        };
        environment.errorReporter = reporter;
        environment.platform = std::move(platformOwned);
        mainWindow = std::make_unique<MainWindow>(std::move(environment));
    }

    // Finds a descendant by object name; the result is null when no child has that name or the
    // type does not match.
    template <typename T> T *control(const QString &name) const { return mainWindow->findChild<T *>(name); }
    // split keeps empty parts, so an empty first or last log line stays a line;
    // emptyFirstLogLineIsKept depends on that. A log with no text yields one empty string, not an
    // empty list.
    QStringList log() const { return control<QPlainTextEdit>(u"log"_s)->toPlainText().split(u'\n'); }
    // Rows are read top to bottom as displayed, so comparisons also check their order.
    QStringList calls() const
    {
        QStringList lines;
        const QListWidget *list = control<QListWidget>(u"callList"_s);
        for (int row = 0; row < list->count(); ++row)
            lines.append(list->item(row)->text());
        return lines;
    }
    // The spy exists before start, so an attached signal emitted during start itself is not
    // missed. The result is true only if attached arrives within 5 s.
    bool startAndAttach()
    {
        QSignalSpy attached(mainWindow.get(), &MainWindow::attached);
        mainWindow->start();
        return attached.wait(5000);
    }
    // The simulator's first chat, where tests type /host and look for answers. The world must hold
    // at least one chat.
    QString chatName() const { return world.chats().constFirst().name; }
    // Only messages from the account itself: what a test typed as that account plus what the
    // window sent in reply. After one /host this gives "/host" and the announcement.
    QStringList sentBodies() const
    {
        QStringList bodies;
        for (const Message &message : world.messages(chatName())) {
            if (message.sender == world.account().handle)
                bodies.append(message.body);
        }
        return bodies;
    }
    // A call with the contact that is in progress once the simulator's clock has moved on.
    qint64 callInProgress(const QString &handle)
    {
        // Places the call, then moves the simulator's clock 5000 ms; callListFollowsEveryChange
        // checks that this is enough time for the call to reach the in-progress status.
        const Outcome placed = world.placeCall({handle});
        world.advanceBy(5000);
        return placed.value;
    }

    // The server takes the world's address and the gate is shared by pointer, so these members are
    // built in order of need. Destruction runs in reverse, so the window is destroyed before the
    // server and world that its transport uses.
    World world;
    ApiServer server{&world};
    GateTransport::Gate gate;
    bool refuseConnections = false;
    int connectionsMade = 0;
    QPointer<GateTransport> lastTransport;
    std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
    TestPlatform *platform = nullptr;
    std::unique_ptr<MainWindow> mainWindow;
};

// A nested event loop as the conference's waits run one: deferred deletions wait for it to end.
template <typename Condition> bool spinUntil(Condition condition, int timeoutMs = 5000)
{
    // Polls the condition every 10 ms in a loop of its own and quits on success or after
    // timeoutMs. The last call checks again, so the result says whether the condition holds, not
    // which timer ended the loop.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

} // namespace

// Each test slot builds its own Rig and so starts from a fresh simulator, window and reporter.
// Data slots supply rows, and each row runs its test once.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void toolBarControls_data();
    void toolBarControls();
    void windowMakeUp();
    void bannerAfterAttach();
    void attachProblemsAreToldAndRetried_data();
    void attachProblemsAreToldAndRetried();
    void unreachableBusIsTold();
    void clientNotRunningIsTold();
    void reattachWhenServiceComesBackEmptiesLog();
    void callListFollowsEveryChange();
    void finishedCallWhileNotHosting();
    void finishedCallsEndHosting();
    void restartByTimer();
    void restartInsideHandlerOfOldConnection();
    void failingRestartThenSucceeding();
    void failedStartLeavesUsableWindow();
    void errorEndsHandlerAndProgramGoesOn();
    void windowAnswersWhileTheClientIsSlowOrHung_data();
    void windowAnswersWhileTheClientIsSlowOrHung();
    void slowReadsNeverInterleaveTwoMessages();
    void hideAndRestoreKeepBounds();
    void restoreWhileShownChangesNothing();
    void hideWithoutTrayMinimises();
    void refusedMinimiseLeavesWindowUsable_data();
    void refusedMinimiseLeavesWindowUsable();
    void emptyFirstLogLineIsKept();
    void overlayFollowsTheBoxHoweverItChanges_data();
    void overlayFollowsTheBoxHoweverItChanges();
    void trayActivation_data();
    void trayActivation();
    void restartWhileHidden();
    void stayOnTopSwitchKeepsWindow();
    void closingEndsProgram();
    void overlaySwitch();
    void overlayTurnedDownLater();
    void errorBoxOneAtATime();
    void errorsReachTheLog();
    void clientTextShownVerbatim_data();
    void clientTextShownVerbatim();
};

// Expected toolbar layout in pixels. Each left is the previous left plus its width: 0+73=73,
// 73+31=104, 104+64=168, and so on up to 558+23=581. Every control sits at y 2 and is 23 high.
void TestMainWindow::toolBarControls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("width");
    QTest::newRow("overlay mode") << u"overlayModeBox"_s << u"QCheckBox"_s << u"Lumotalk"_s << 0 << 73;
    QTest::newRow("speed label") << u"speedLabel"_s << u"QLabel"_s << u"Speed"_s << 73 << 31;
    QTest::newRow("speed") << u"speed"_s << u"QSpinBox"_s << QString() << 104 << 64;
    QTest::newRow("silent separator") << u"silentSeparator"_s << u"QWidget"_s << QString() << 168 << 92;
    QTest::newRow("silent") << u"silentButton"_s << u"QPushButton"_s << u"Silent Mode"_s << 260 << 75;
    QTest::newRow("remote reboot") << u"remoteRebootBox"_s << u"QCheckBox"_s << u"Use Remote_Reboot"_s << 335
                                   << 126;
    QTest::newRow("remote join") << u"remoteJoinBox"_s << u"QCheckBox"_s << u"use remote_join"_s << 461 << 97;
    QTest::newRow("minimum separator") << u"minimumSeparator"_s << u"QWidget"_s << QString() << 558 << 23;
    QTest::newRow("minimum") << u"minimumButton"_s << u"QPushButton"_s << u"Minimum"_s << 581 << 93;
}

// Checks one toolbar control per row: its exact class, that the toolbar is its parent, its
// geometry and that it is visible. Buttons and labels also have their caption checked, and buttons
// must start unchecked.
void TestMainWindow::toolBarControls()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, caption);
    QFETCH(int, left);
    QFETCH(int, width);
    Rig rig;
    rig.mainWindow->start();
    QWidget *control = rig.control<QWidget>(name);
    QVERIFY(control);
    // Compares the class name as a string, so a subclass of the expected class fails here.
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
    QCOMPARE(control->parentWidget()->objectName(), u"toolBar"_s);
    QCOMPARE(control->geometry(), QRect(left, 2, width, 23));
    QVERIFY(control->isVisible());
    // QAbstractButton covers both the check boxes and the push buttons. Separator widgets fall
    // through both branches, and only their geometry is checked.
    if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        QCOMPARE(button->text(), caption);
        QVERIFY(!button->isChecked());
    } else if (auto *label = qobject_cast<QLabel *>(control)) {
        QCOMPARE(label->text(), caption);
    }
}

// Checks the window's fixed make-up after start. The toolbar is 29 px tall, and the call list is a
// 121 px column on the right. The log fills the rest below the toolbar, so its width plus 121
// equals the window's width.
void TestMainWindow::windowMakeUp()
{
    Rig rig;
    rig.mainWindow->start();
    MainWindow &mainWindow = *rig.mainWindow;
    QCOMPARE(mainWindow.windowTitle(), u"Lumotalk2"_s);
    QVERIFY(mainWindow.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(mainWindow.windowType(), Qt::Tool);
    QCOMPARE(mainWindow.frameGeometry(), QRect(220, 129, 805, 297));
    // QFontInfo reports the family actually resolved, so this fails on a machine where that font
    // is not installed.
    QCOMPARE(QFontInfo(mainWindow.font()).family(), u"IPAPGothic"_s);
    QCOMPARE(mainWindow.font().pixelSize(), 12);
    QCOMPARE(QFontInfo(rig.control<QPlainTextEdit>(u"log"_s)->font()).family(), u"IPAPGothic"_s);

    auto *memo = rig.control<QPlainTextEdit>(u"log"_s);
    QVERIFY(memo->isReadOnly());
    QVERIFY(memo->toPlainText().isEmpty());

    auto *toolBar = rig.control<QWidget>(u"toolBar"_s);
    QCOMPARE(toolBar->geometry(), QRect(0, 0, mainWindow.width(), 29));
    auto *list = rig.control<QListWidget>(u"callList"_s);
    QCOMPARE(list->geometry(), QRect(mainWindow.width() - 121, 29, 121, mainWindow.height() - 29));
    QCOMPARE(memo->geometry(), QRect(0, 29, mainWindow.width() - 121, mainWindow.height() - 29));

    auto *spin = rig.control<QSpinBox>(u"speed"_s);
    QCOMPARE(spin->minimum(), 1);
    QCOMPARE(spin->maximum(), 500);
    QCOMPARE(spin->singleStep(), 10);
    QCOMPARE(spin->value(), 150);

    // The restart button starts hidden and never takes focus. The attach and restart tests expect
    // it to appear only after a connection problem.
    auto *restart = rig.control<QPushButton>(u"restartButton"_s);
    QCOMPARE(restart->text(), u"リブート"_s);
    QVERIFY(!restart->isVisible());
    QCOMPARE(restart->focusPolicy(), Qt::NoFocus);

    // The restart timer fires once, 1000 ms after it is armed, and is idle after a plain start.
    auto *timer = rig.control<DueTimer>(u"restartTimer"_s);
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->interval(), 1000);
    QVERIFY(!timer->isActive());

    // The tray menu holds exactly one action, showAction, which the hiding tests trigger to bring
    // the window back.
    auto *tray = rig.control<QSystemTrayIcon>(u"trayIcon"_s);
    QCOMPARE(tray->toolTip(), u"Lumotalk"_s);
    QVERIFY(!tray->icon().isNull());
    QCOMPARE(tray->contextMenu(), rig.control<QMenu>(u"trayMenu"_s));
    QCOMPARE(tray->contextMenu()->actions().size(), 1);
    QCOMPARE(tray->contextMenu()->actions().constFirst()->objectName(), u"showAction"_s);
    QCOMPARE(tray->contextMenu()->actions().constFirst()->text(), u"表示"_s);
}

// After a clean attach, the log holds exactly the banner, the call list shows its empty-state line
// and nothing was reported.
void TestMainWindow::bannerAfterAttach()
{
    Rig rig;
    QVERIFY(rig.startAndAttach());
    QCOMPARE(rig.log(), Banner);
    QCOMPARE(rig.calls(), QStringList{u"No active calls."_s});
    QVERIFY(rig.reporter->reports.isEmpty());
}

// Gate fields in order: closed, garbled, silent, unreachable. A closed NAME gives the refusal
// text, and only a silent NAME gives the waiting text. A garbled NAME or PROTOCOL and a silent
// PROTOCOL all give the same unreadable-answer text.
void TestMainWindow::attachProblemsAreToldAndRetried_data()
{
    QTest::addColumn<GateTransport::Gate>("gate");
    QTest::addColumn<QString>("told");
    const QString unreadable =
        u"Skype did not answer the connection request, or its answer could not be read. "
        u"Press \"リブート\" to try again."_s;
    QTest::newRow("refused")
        << GateTransport::Gate{{u"NAME"_s}, {}, {}, false}
        << u"Skype refused the connection. Allow Lumotalk in Skype, then press \"リブート\" to try again."_s;
    QTest::newRow("garbled name") << GateTransport::Gate{{}, {u"NAME"_s}, {}, false} << unreadable;
    QTest::newRow("garbled protocol") << GateTransport::Gate{{}, {u"PROTOCOL"_s}, {}, false} << unreadable;
    QTest::newRow("protocol unanswered") << GateTransport::Gate{{}, {}, {u"PROTOCOL"_s}, false} << unreadable;
    QTest::newRow("name unanswered")
        << GateTransport::Gate{{}, {}, {u"NAME"_s}, false}
        << u"Waiting for Skype to allow Lumotalk: allow it in Skype, or press \"リブート\" to ask again."_s;
}

// A handshake that fails says so, and the restart button asks again.
void TestMainWindow::attachProblemsAreToldAndRetried()
{
    // The row's gate is copied into rig.gate before start. The transport reads it through a
    // pointer, so the later rig.gate = {} opens every command for the retry.
    QFETCH(GateTransport::Gate, gate);
    QFETCH(QString, told);
    Rig rig;
    rig.gate = gate;
    rig.mainWindow->start();
    // The short command timeout makes the silent rows end well within QTRY_COMPARE's wait.
    rig.mainWindow->skype()->setCommandTimeout(200);
    auto *restart = rig.control<QPushButton>(u"restartButton"_s);
    // The log holds only the one message, so a failed handshake writes no banner.
    QTRY_COMPARE(rig.log(), QStringList{told});
    QVERIFY(restart->isVisible());

    rig.gate = {};
    QSignalSpy attached(rig.mainWindow.get(), &MainWindow::attached);
    restart->click();
    QVERIFY(attached.wait(5000));
    QCOMPARE(rig.log(), Banner);
    QVERIFY(!restart->isVisible());
    // Handshake problems are told in the log alone and never reach the reporter.
    QVERIFY(rig.reporter->reports.isEmpty());
}

// With the gate marked unreachable, start reports the transport's unreachable text once, then the
// log shows the notice and the error line. There is no wait between start and these checks, so
// this path finishes inside start.
void TestMainWindow::unreachableBusIsTold()
{
    Rig rig;
    rig.gate.unreachable = true;
    rig.mainWindow->start();
    QCOMPARE(rig.reporter->reports.size(), 1);
    QCOMPARE(rig.reporter->reports.constFirst().text, u"The session bus cannot be reached."_s);
    QCOMPARE(rig.log(), (QStringList{u"No connection to Skype. Press \"リブート\" to try again."_s,
                                     u"Error: The session bus cannot be reached."_s}));
    QVERIFY(rig.control<QPushButton>(u"restartButton"_s)->isVisible());
}

// Switching the loopback's service off logs the not-running line. Switching it back on attaches
// again without the restart button, and the banner replaces the earlier log.
void TestMainWindow::clientNotRunningIsTold()
{
    Rig rig;
    QVERIFY(rig.startAndAttach());
    QSignalSpy attached(rig.mainWindow.get(), &MainWindow::attached);
    rig.lastTransport->inner()->setServiceAvailable(false);
    QTRY_COMPARE(rig.log().constLast(), u"Skype is not running. Lumotalk connects as soon as it starts."_s);
    rig.lastTransport->inner()->setServiceAvailable(true);
    QVERIFY(attached.wait(5000));
    QCOMPARE(rig.log(), Banner);
}

// A line from the first session is logged, so the empty log after reattaching shows the log was
// cleared. connectionsMade staying at 1 shows the same transport attached again rather than a new
// one.
void TestMainWindow::reattachWhenServiceComesBackEmptiesLog()
{
    Rig rig;
    QVERIFY(rig.startAndAttach());
    rig.mainWindow->logLine(u"a line of the first session"_s);
    QSignalSpy attached(rig.mainWindow.get(), &MainWindow::attached);
    rig.lastTransport->inner()->setServiceAvailable(false);
    rig.lastTransport->inner()->setServiceAvailable(true);
    QVERIFY(attached.wait(5000));
    QCOMPARE(rig.log(), Banner);
    QCOMPARE(rig.connectionsMade, 1); // the same connection attached again
}

// Each row is the handle, a space and the status text; the list must follow every status change,
// placing, holding and hanging up.
void TestMainWindow::callListFollowsEveryChange()
{
    Rig rig;
    QVERIFY(rig.startAndAttach());
    const auto line = [](const QString &handle, int status) {
        return handle + u' ' + Protocol::callStatusText(status);
    };

    // The first comparison uses whatever status the simulator gave the call on placing, not a
    // fixed one.
    const qint64 alice = rig.world.placeCall({u"alice"_s}).value;
    QTRY_COMPARE(rig.calls(), QStringList{line(u"alice"_s, rig.world.call(alice)->status)});
    rig.world.advanceBy(5000);
    QCOMPARE(rig.world.call(alice)->status, int(Protocol::CallInProgress));
    QTRY_COMPARE(rig.calls(), QStringList{line(u"alice"_s, Protocol::CallInProgress)});

    // alice is on hold while carol's call is placed. The list must show both, alice first, each
    // with its current status.
    QVERIFY(rig.world.holdCall(alice).ok());
    const qint64 carol = rig.world.placeCall({u"carol"_s}).value;
    rig.world.advanceBy(1000);
    const QStringList both = {line(u"alice"_s, rig.world.call(alice)->status),
                              line(u"carol"_s, rig.world.call(carol)->status)};
    QTRY_COMPARE(rig.calls(), both);

    QVERIFY(rig.world.hangUpCall(alice).ok());
    QVERIFY(rig.world.hangUpCall(carol).ok());
    // Once both calls are hung up, the list returns to its empty-state line.
    QTRY_COMPARE(rig.calls(), QStringList{u"No active calls."_s});
}

// Without hosting, the end of the last call still logs the drop and the two closing lines, but
// nothing is sent to the chat.
void TestMainWindow::finishedCallWhileNotHosting()
{
    Rig rig;
    QVERIFY(rig.startAndAttach());
    const qint64 alice = rig.callInProgress(u"alice"_s);
    // Waits until the list shows alice, so the call's earlier changes have been handled before the
    // hang-up.
    QTRY_VERIFY(rig.calls().constFirst().startsWith(u"alice "_s));
    QVERIFY(rig.world.remoteHangUp(alice).ok());
    // The call's earlier changes may still be handled after the hang-up: the log tells when its own
    // end is.
    QTRY_COMPARE(
        rig.log().mid(Banner.size()),
        (QStringList{u"alice dropped (from the conference)."_s, u"All active calls are now finished."_s,
                     u"To start hosting again, type /host in Skype chat."_s}));
    QTRY_COMPARE(rig.calls(), QStringList{u"No active calls."_s});
    QVERIFY(rig.sentBodies().isEmpty());
}

// Two calls are up before /host, so hosting covers both. Dropping the first only announces the
// drop; dropping the second also ends hosting and clears the hosted chat.
void TestMainWindow::finishedCallsEndHosting()
{
    Rig rig;
    QVERIFY(rig.startAndAttach());
    Conference &conference = rig.mainWindow->conference();
    const qint64 alice = rig.callInProgress(u"alice"_s);
    // erinless holds carol's call id; the remote answer one second later brings that call up as
    // well.
    const qint64 erinless = rig.world.placeCall({u"carol"_s}).value;
    rig.world.advanceBy(1000);
    QVERIFY(rig.world.remoteAnswer(erinless).ok());
    QTRY_COMPARE(rig.calls().size(), 2);
    // Both calls are up when hosting starts, so both are the conference's.
    QVERIFY(rig.world.say(rig.world.account().handle, rig.chatName(), u"/host"_s).ok());
    rig.world.advanceBy(1000);
    QTRY_COMPARE(conference.hosting, true);
    QTRY_COMPARE(rig.sentBodies().size(), 2); // "/host" and the announcement
    // Lines before the first drop, so the later comparisons see only what the drops added.
    const qsizetype logBase = rig.log().size();

    QVERIFY(rig.world.remoteHangUp(alice).ok());
    QTRY_COMPARE(rig.calls().size(), 1);
    // One call is still up, so only the drop line is added and hosting goes on.
    QCOMPARE(rig.log().mid(logBase), QStringList{u"alice dropped (from the conference)."_s});
    QTRY_COMPARE(rig.sentBodies().mid(2), QStringList{u"alice dropped from the conference."_s});
    QCOMPARE(conference.hosting, true);

    // The last call ends: its drop line is followed by the two closing lines, hosting turns off
    // and hostedChat is cleared.
    QVERIFY(rig.world.remoteHangUp(erinless).ok());
    QTRY_COMPARE(rig.calls(), QStringList{u"No active calls."_s});
    QCOMPARE(rig.log().mid(logBase + 1),
             (QStringList{u"carol dropped (from the conference)."_s, u"All active calls are now finished."_s,
                          u"To start hosting again, type /host in Skype chat."_s}));
    QTRY_COMPARE(rig.sentBodies().mid(2), (QStringList{u"alice dropped from the conference."_s,
                                                       u"carol dropped from the conference."_s}));
    QCOMPARE(conference.hosting, false);
    QVERIFY(!conference.hostedChat);
}

// Arms the restart twice, 300 ms apart. Two connections in all and a generation only one higher,
// checked 1300 ms after attaching, show the second arming did not add a restart.
void TestMainWindow::restartByTimer()
{
    Rig rig;
    QVERIFY(rig.startAndAttach());
    QPointer<SkypeClient> old = rig.mainWindow->skype();
    const quint64 generation = rig.mainWindow->connectionGeneration();
    rig.mainWindow->conference().hosting = true;
    // The hosting state is set directly, so the test can see that the restart clears it.
    rig.mainWindow->conference().hostedChat = old->Chat(rig.chatName());
    rig.mainWindow->logLine(u"before the restart"_s);

    QSignalSpy attached(rig.mainWindow.get(), &MainWindow::attached);
    rig.mainWindow->armRestartTimer();
    QTest::qWait(300);
    rig.mainWindow->armRestartTimer(); // already armed: still one restart
    // The restart sets this title, so its appearance marks that the restart ran; the wait allows
    // for the timer's 1000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(rig.mainWindow->windowTitle(), u"ぬむぬむ☆"_s, 3000);
    QCOMPARE(rig.mainWindow->connectionGeneration(), generation + 1);
    QCOMPARE(rig.mainWindow->conference().hosting, false);
    QVERIFY(!rig.mainWindow->conference().hostedChat);
    QVERIFY(!rig.control<DueTimer>(u"restartTimer"_s)->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(attached.count(), 1, 5000);
    QCOMPARE(rig.log(), Banner);
    // The old client object is deleted after the restart, later and from the event loop, hence
    // QTRY.
    QTRY_VERIFY(!old); // the old connection is gone
    // Waits past the timer's 1000 ms interval again, so a second restart queued by the second
    // arming would have run by now.
    QTest::qWait(1300);
    QCOMPARE(rig.connectionsMade, 2);
    QCOMPARE(rig.mainWindow->connectionGeneration(), generation + 1);
    QVERIFY(rig.reporter->reports.isEmpty());
}

// The handler arms the restart and spins a nested loop until the generation changes, so the
// restart runs while a slot of the old client is still on the stack. The old client must go away
// once the handler returns, and its call objects must then fail with SkypeError.
void TestMainWindow::restartInsideHandlerOfOldConnection()
{
    Rig rig;
    QVERIFY(rig.startAndAttach());
    QPointer<SkypeClient> old = rig.mainWindow->skype();
    const quint64 generation = rig.mainWindow->connectionGeneration();
    bool nestedRestartSeen = false;
    SkypeCall staleCall;
    // Like a wait of the participant adder: a handler of the old connection pumps events while the
    // restart timer fires.
    connect(old, &SkypeClient::OnCallStatus, this, [&](const SkypeCall &call, int) {
        if (nestedRestartSeen)
            return;
        rig.mainWindow->armRestartTimer();
        // On failure, QVERIFY returns from the lambda only, and the outer QTRY then times out.
        QVERIFY(spinUntil([&] { return rig.mainWindow->connectionGeneration() != generation; }));
        nestedRestartSeen = true;
        staleCall = call;
    });
    rig.world.placeCall({u"alice"_s});
    QTRY_VERIFY_WITH_TIMEOUT(nestedRestartSeen, 5000);
    QTRY_VERIFY(!old);
    // A command through a call of the destroyed connection throws instead of reaching the new
    // connection.
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(staleCall.PartnerHandle()));
    QVERIFY(rig.mainWindow->skype());
    // The new connection attaches on its own and leaves the banner in the log.
    QTRY_COMPARE(rig.log(), Banner);
}

void TestMainWindow::failingRestartThenSucceeding()
{
    Rig rig;
    QVERIFY(rig.startAndAttach());
    QPointer<SkypeClient> old = rig.mainWindow->skype();
    auto *restart = rig.control<QPushButton>(u"restartButton"_s);

    // From here on the factory throws, so the restart fired by the timer cannot connect.
    rig.refuseConnections = true;
    rig.mainWindow->armRestartTimer();
    QTRY_COMPARE_WITH_TIMEOUT(rig.reporter->reports.size(), 1, 3000);
    // No code, so the reporter got an error raised by the program rather than a numbered client
    // error.
    QVERIFY(!rig.reporter->reports.constFirst().code.has_value()); // ours, not the client's
    QCOMPARE(rig.reporter->reports.constFirst().text, u"The session bus cannot be reached."_s);
    // After the failed restart the window keeps no client at all, not the old one.
    QCOMPARE(rig.mainWindow->skype(), nullptr);
    QTRY_VERIFY(!old);
    QCOMPARE(rig.log(), (QStringList{u"No connection to Skype. Press \"リブート\" to try again."_s,
                                     u"Error: The session bus cannot be reached."_s}));
    QVERIFY(restart->isVisible());

    // Nothing that needs the connection may fail now.
    rig.control<QPushButton>(u"silentButton"_s)->click();
    awaitTask(rig.mainWindow->conference().updateActiveCalls());
    QCOMPARE(awaitTask(rig.mainWindow->conference().inProgressCalls()), 0);
    QCOMPARE(rig.reporter->reports.size(), 1);

    rig.refuseConnections = false;
    QSignalSpy attached(rig.mainWindow.get(), &MainWindow::attached);
    // The restart button makes a fresh connection; with refusals off it attaches and shows the
    // banner.
    restart->click();
    QVERIFY(attached.wait(5000));
    QVERIFY(rig.mainWindow->skype());
    QCOMPARE(rig.log(), Banner);
    QVERIFY(!restart->isVisible());
    // Still one report: a successful reconnect reports nothing.
    QCOMPARE(rig.reporter->reports.size(), 1);
}

// Start with a factory that throws: the window is still shown with its usual title, one report is
// made, the log tells the user, and there is no client.
void TestMainWindow::failedStartLeavesUsableWindow()
{
    Rig rig;
    rig.refuseConnections = true;
    rig.mainWindow->start();
    QVERIFY(rig.mainWindow->isVisible());
    QCOMPARE(rig.mainWindow->windowTitle(), u"Lumotalk2"_s);
    QCOMPARE(rig.reporter->reports.size(), 1);
    QCOMPARE(rig.reporter->reports.constFirst().text, u"The session bus cannot be reached."_s);
    QCOMPARE(rig.log(), (QStringList{u"No connection to Skype. Press \"リブート\" to try again."_s,
                                     u"Error: The session bus cannot be reached."_s}));
    QCOMPARE(rig.mainWindow->skype(), nullptr);

    rig.control<QPushButton>(u"silentButton"_s)->click();
    // The attachment handler called directly with no client must not throw or report.
    awaitTask(rig.mainWindow->onAttachmentStatus(Protocol::AttachAvailable));
    rig.control<QPushButton>(u"minimumButton"_s)->click();
    // Hiding does not depend on the connection.
    QVERIFY(rig.mainWindow->isHiddenAway());
    QCOMPARE(rig.reporter->reports.size(), 1);
}

// The command that lists active calls is refused during the handler that runs after attach. One
// report carries the client's code, the log keeps the banner written before the failure, and a
// later call change still refreshes the list.
void TestMainWindow::errorEndsHandlerAndProgramGoesOn()
{
    Rig rig;
    rig.gate.closed = {u"SEARCH ACTIVECALLS"_s};
    QSignalSpy attached(rig.mainWindow.get(), &MainWindow::attached);
    rig.mainWindow->start();
    QTRY_COMPARE(rig.reporter->reports.size(), 1);
    // attached is never emitted, since the handler stops at the refused command.
    QCOMPARE(attached.count(), 0); // the handler fails after the banner, before it is done
    const Report report = rig.reporter->reports.constFirst();
    QCOMPARE(report.code, std::optional<int>(Protocol::Error::AccessDenied));
    QVERIFY2(report.text.contains(u"Access denied"_s), qPrintable(report.text));
    // format puts the client's code into the text, so the user sees the number this test expects
    // for AccessDenied.
    QVERIFY(ErrorReporter::format(report.code, report.text).contains(u"68"_s));
    // The steps before the failure stay done; the error is logged after them.
    QCOMPARE(rig.log(), Banner + QStringList{u"Error: Skype refused it with error 68: Access denied"_s});
    // The list is empty, without even the empty-state line, because the refresh never finished.
    QVERIFY(rig.calls().isEmpty());

    // The program goes on: the next call change refreshes the list.
    rig.gate.closed.clear();
    rig.world.placeCall({u"alice"_s});
    QTRY_COMPARE(rig.calls().size(), 1);
    QVERIFY(rig.calls().constFirst().startsWith(u"alice "_s));
    QCOMPARE(rig.reporter->reports.size(), 1);
}

// With a tray, Minimum moves the window to 200000,200000, keeping it visible and its size, and
// saves the bounds it had. showAction and a tray double click both put back exactly those bounds.
void TestMainWindow::hideAndRestoreKeepBounds()
{
    Rig rig;
    rig.mainWindow->start();
    MainWindow &mainWindow = *rig.mainWindow;
    const QRect before(300, 200, 640, 250);
    mainWindow.setOuterBounds(before);
    QCOMPARE(mainWindow.frameGeometry(), before);

    auto *minimum = rig.control<QPushButton>(u"minimumButton"_s);
    minimum->click();
    QVERIFY(mainWindow.isHiddenAway());
    QVERIFY(mainWindow.isVisible());
    QCOMPARE(mainWindow.frameGeometry().topLeft(), QPoint(200000, 200000));
    QCOMPARE(mainWindow.frameGeometry().size(), before.size());
    QCOMPARE(mainWindow.savedBounds(), before);

    // A second press while hidden must not save the off-screen place over the real one.
    minimum->click(); // hidden already: the saved bounds stay those from before the first press
    QCOMPARE(mainWindow.savedBounds(), before);

    rig.control<QAction>(u"showAction"_s)->trigger();
    QVERIFY(!mainWindow.isHiddenAway());
    QCOMPARE(mainWindow.frameGeometry(), before);

    minimum->click();
    emit rig.control<QSystemTrayIcon>(u"trayIcon"_s)->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(mainWindow.frameGeometry(), before);
    QVERIFY(!mainWindow.isHiddenAway());
}

// Restoring a window that is not hidden must not move it back to bounds saved earlier. The user's
// own move survives showAction, a double click and a Trigger.
void TestMainWindow::restoreWhileShownChangesNothing()
{
    Rig rig;
    rig.mainWindow->start();
    MainWindow &mainWindow = *rig.mainWindow;
    rig.control<QPushButton>(u"minimumButton"_s)->click();
    rig.control<QAction>(u"showAction"_s)->trigger();
    const QRect moved(400, 300, 700, 280);
    mainWindow.setOuterBounds(moved); // the user moves and resizes it
    rig.control<QAction>(u"showAction"_s)->trigger();
    emit rig.control<QSystemTrayIcon>(u"trayIcon"_s)->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(mainWindow.frameGeometry(), moved);
    emit rig.control<QSystemTrayIcon>(u"trayIcon"_s)->activated(QSystemTrayIcon::Trigger);
    QCOMPARE(mainWindow.frameGeometry(), moved);
}

// With no tray, the window tells the user after the banner, and Minimum minimises the window in
// place instead of moving it. Clearing the window state counts as restoring, and once a tray
// appears the off-screen way is used again.
void TestMainWindow::hideWithoutTrayMinimises()
{
    Rig rig(/*tray=*/false);
    QVERIFY(rig.startAndAttach());
    MainWindow &mainWindow = *rig.mainWindow;
    // Told after the banner, where the user sees it.
    QCOMPARE(rig.log().mid(0, Banner.size()), Banner);
    QVERIFY(rig.log().constLast().startsWith(u"No notification area"_s));
    const QRect before = mainWindow.frameGeometry();
    auto *minimum = rig.control<QPushButton>(u"minimumButton"_s);
    minimum->click();
    QVERIFY(mainWindow.isHiddenAway());
    // The position is unchanged, so no off-screen move happened on this path.
    QVERIFY(mainWindow.isMinimized()); // the window manager's task bar or window list brings it back
    QCOMPARE(mainWindow.pos(), before.topLeft());
    minimum->click();
    QVERIFY(mainWindow.isMinimized());

    // Stands for the user restoring the window from a task bar; isHiddenAway follows the window
    // state.
    mainWindow.setWindowState(Qt::WindowNoState); // what the window list does
    QVERIFY(!mainWindow.isHiddenAway());

    rig.platform->tray = true; // a tray host has started since: hiding works through the icon
    minimum->click();
    QVERIFY(mainWindow.isHiddenAway());
    QVERIFY(!mainWindow.isMinimized());
    QCOMPARE(mainWindow.frameGeometry().topLeft(), QPoint(200000, 200000));
    emit rig.control<QSystemTrayIcon>(u"trayIcon"_s)->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(!mainWindow.isHiddenAway());
    QCOMPARE(mainWindow.frameGeometry(), before);
}

void TestMainWindow::refusedMinimiseLeavesWindowUsable_data()
{
    QTest::addColumn<bool>("saysUpFront");
    QTest::newRow("window manager says it would refuse") << true;
    QTest::newRow("window manager ignores the request") << false;
}

// mutter with a tool window, sway always: "Minimum" without a tray asks, and nothing happens.
void TestMainWindow::refusedMinimiseLeavesWindowUsable()
{
    QFETCH(bool, saysUpFront);
    Rig rig(/*tray=*/false);
    rig.platform->minimises = false;
    if (saysUpFront)
        rig.platform->minimiseAllowed = false;
    QVERIFY(rig.startAndAttach());
    MainWindow &mainWindow = *rig.mainWindow;
    // Without a tray, task bars and window lists are the way back: they skip tool windows.
    QCOMPARE(mainWindow.windowType(), Qt::Window);
    const QString notice = u"This desktop does not minimise the window"_s;
    auto *minimum = rig.control<QPushButton>(u"minimumButton"_s);
    minimum->click();
    if (!saysUpFront) {
        QVERIFY(mainWindow.isHiddenAway()); // asked; whether it was done is known only later
        minimum->click();
    }
    QVERIFY(!mainWindow.isHiddenAway());
    QVERIFY(!mainWindow.isMinimized());
    // filter counts log lines containing the notice text.
    QCOMPARE(rig.log().filter(notice).size(), 1);
    for (int press = 0; press < 4; ++press)
        minimum->click();
    QCOMPARE(rig.log().filter(notice).size(), 1); // said once

    // With a tray present, Minimum hides the window off-screen even though the desktop refuses to
    // minimise.
    rig.platform->tray = true; // a tray host has started: the window hides to its icon
    minimum->click();
    QVERIFY(mainWindow.isHiddenAway());
    QCOMPARE(mainWindow.frameGeometry().topLeft(), QPoint(200000, 200000));
}

// setUp empties the log without waiting for the attach. Empty lines at the start and at the end
// stay lines of their own, giving three.
void TestMainWindow::emptyFirstLogLineIsKept()
{
    Rig rig;
    rig.mainWindow->setUp(); // the log is emptied; the attach answers later, from the event loop
    rig.mainWindow->logLine(QString());
    rig.mainWindow->logLine(u"second"_s);
    rig.mainWindow->logLine(QString());
    QCOMPARE(rig.log(), (QStringList{QString(), u"second"_s, QString()}));
}

// Four ways to change the box, numbered for the switch in the test: 0 mouse, 1 keyboard, 2
// accessibility action, 3 setChecked.
void TestMainWindow::overlayFollowsTheBoxHoweverItChanges_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("mouse") << 0;
    QTest::newRow("keyboard") << 1;
    QTest::newRow("screen reader") << 2;
    QTest::newRow("program") << 3;
}

// overlayMode must follow the box's checked state whichever way it changes. Case 3 emits no
// clicked signal, so the window cannot rely on clicks alone.
void TestMainWindow::overlayFollowsTheBoxHoweverItChanges()
{
    QFETCH(int, how);
    Rig rig;
    rig.mainWindow->start();
    auto *box = rig.control<QCheckBox>(u"overlayModeBox"_s);
    const auto change = [&] {
        switch (how) {
        case 0:
            QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
            break;
        case 1:
            // The space key toggles a check box only when it has focus.
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Space);
            break;
        case 2: {
            // The accessibility toggle action, as a screen reader would use it; the test fails if
            // the box offers no action interface.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(box);
            QVERIFY(accessible && accessible->actionInterface());
            accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            break;
        }
        default:
            box->setChecked(!box->isChecked());
        }
    };
    change();
    QVERIFY(box->isChecked());
    QVERIFY(rig.mainWindow->overlayMode());
    change();
    QVERIFY(!box->isChecked());
    QVERIFY(!rig.mainWindow->overlayMode());
    QVERIFY(rig.reporter->reports.isEmpty());
}

// Columns: whether the panel reports a click as Trigger, the reason sent, and whether it restores.
// Without clickTray only DoubleClick restores; with it Trigger and DoubleClick restore, and
// Context never does.
void TestMainWindow::trayActivation_data()
{
    QTest::addColumn<bool>("clickTray");
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("restores");
    QTest::newRow("xembed double click") << false << QSystemTrayIcon::DoubleClick << true;
    QTest::newRow("xembed click") << false << QSystemTrayIcon::Trigger << false;
    QTest::newRow("xembed middle click") << false << QSystemTrayIcon::MiddleClick << false;
    QTest::newRow("status notifier click") << true << QSystemTrayIcon::Trigger << true;
    QTest::newRow("status notifier double click") << true << QSystemTrayIcon::DoubleClick << true;
    QTest::newRow("status notifier context") << true << QSystemTrayIcon::Context << false;
}

// A panel that speaks StatusNotifierItem reports a click as Trigger and never as a double click.
void TestMainWindow::trayActivation()
{
    QFETCH(bool, clickTray);
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, restores);
    Rig rig;
    rig.platform->clickTray = clickTray;
    rig.mainWindow->start();
    const QRect before = rig.mainWindow->frameGeometry();
    rig.control<QPushButton>(u"minimumButton"_s)->click();
    // Emitting activated directly stands for the panel reporting that reason.
    emit rig.control<QSystemTrayIcon>(u"trayIcon"_s)->activated(reason);
    // A window that did not restore must still be hidden away.
    QCOMPARE(rig.mainWindow->isHiddenAway(), !restores);
    if (restores)
        QCOMPARE(rig.mainWindow->frameGeometry(), before);
}

// A restart while hidden leaves the window hidden, off-screen, with the bounds saved before
// hiding, so showAction still brings it back there.
void TestMainWindow::restartWhileHidden()
{
    Rig rig;
    QVERIFY(rig.startAndAttach());
    MainWindow &mainWindow = *rig.mainWindow;
    const QRect before = mainWindow.frameGeometry();
    rig.control<QPushButton>(u"minimumButton"_s)->click();
    QSignalSpy attached(&mainWindow, &MainWindow::attached);
    rig.control<QPushButton>(u"restartButton"_s)->click();
    QVERIFY(attached.wait(5000));
    QVERIFY(mainWindow.isHiddenAway());
    QCOMPARE(mainWindow.frameGeometry().topLeft(), QPoint(200000, 200000));
    QCOMPARE(mainWindow.savedBounds(), before);
    rig.control<QAction>(u"showAction"_s)->trigger();
    QCOMPARE(mainWindow.frameGeometry(), before);
}

// The flag is checked on the native window handle, so the change must reach the window system. The
// window must stay visible and keep its place both times.
void TestMainWindow::stayOnTopSwitchKeepsWindow()
{
    Rig rig;
    rig.mainWindow->start();
    MainWindow &mainWindow = *rig.mainWindow;
    const QRect before = mainWindow.frameGeometry();
    mainWindow.setStayOnTop(false);
    QVERIFY(mainWindow.isVisible());
    QVERIFY(!mainWindow.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    mainWindow.setStayOnTop(true);
    QVERIFY(mainWindow.isVisible());
    QVERIFY(mainWindow.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(mainWindow.frameGeometry(), before);
}

// close is accepted, closed is emitted exactly once, and closing() stays true afterwards.
void TestMainWindow::closingEndsProgram()
{
    Rig rig;
    QVERIFY(rig.startAndAttach());
    QSignalSpy closed(rig.mainWindow.get(), &MainWindow::closed);
    QVERIFY(rig.mainWindow->close());
    QCOMPARE(closed.count(), 1);
    QVERIFY(rig.mainWindow->closing());
}

namespace {
// Overlay windows are top-level, so they are found among the application's top-level widgets
// rather than as children of the main window.
QList<OverlayWindow *> overlays()
{
    QList<OverlayWindow *> found;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *overlay = qobject_cast<OverlayWindow *>(window))
            found.append(overlay);
    }
    return found;
}
} // namespace

// Turning the mode on creates exactly one overlay, which takes comments. Turning it off destroys
// the overlay along with its comment, and a comment with no overlay creates nothing and reports
// nothing.
void TestMainWindow::overlaySwitch()
{
    Rig rig;
    rig.mainWindow->start();
    auto *mode = rig.control<QCheckBox>(u"overlayModeBox"_s);
    QVERIFY(!rig.mainWindow->overlayMode());
    mode->click();
    // value(0) yields an empty report when none was made, so the failure message is empty rather
    // than out of range.
    QVERIFY2(rig.mainWindow->overlayMode(), qPrintable(rig.reporter->reports.value(0).text));
    QCOMPARE(overlays().size(), 1);
    rig.mainWindow->addComment(u"hello"_s);
    QCOMPARE(overlays().constFirst()->comments().comments().size(), std::size_t(1));
    mode->click();
    QVERIFY(!rig.mainWindow->overlayMode());
    QVERIFY(overlays().isEmpty());                     // freed with its comment
    rig.mainWindow->addComment(u"nobody sees this"_s); // no overlay: nothing happens
    QVERIFY(overlays().isEmpty());
    QVERIFY(rig.reporter->reports.isEmpty());
}

// A Wayland session whose desktop turns the overlay down only once asked on the bus (GNOME Shell
// without Lumotalk's extension, here nobody at all): the box is cleared again and the user told why.
void TestMainWindow::overlayTurnedDownLater()
{
    // Points the platform variable at a display that does not exist, so the desktop turns the
    // overlay down only after the window asks. The guard resets the variable on every exit,
    // including a failed check.
    qputenv("WAYLAND_DISPLAY", "lumotalk-test-no-such-display");
    const auto restore = qScopeGuard([] { qputenv("WAYLAND_DISPLAY", ""); });
    Rig rig;
    rig.mainWindow->start();
    auto *mode = rig.control<QCheckBox>(u"overlayModeBox"_s);
    mode->click();
    // The box is cleared later, from the event loop, hence QTRY.
    QTRY_VERIFY(!mode->isChecked());
    QVERIFY(!rig.mainWindow->overlayMode());
    QCOMPARE(rig.reporter->reports.size(), 1);
    QVERIFY2(rig.reporter->reports.constFirst().text.startsWith(u"The overlay stays closed: "_s),
             qPrintable(rig.reporter->reports.constFirst().text));
    rig.mainWindow->addComment(u"nobody sees this"_s);
    // Asking again is turned down again and reported a second time; refusals are not silenced
    // after the first.
    mode->click(); // asked again, told again
    QTRY_COMPARE(rig.reporter->reports.size(), 2);
    QVERIFY(!mode->isChecked());
}

namespace {
// Only shown boxes count, so a closed box still waiting for deletion is left out.
QList<QMessageBox *> visibleBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}
} // namespace

// Uses the real reporter with no Rig. The box is not modal, so reporting never blocks the caller.
void TestMainWindow::errorBoxOneAtATime()
{
    MessageBoxErrorReporter reporter;
    reporter.report(Protocol::Error::AccessDenied, u"Access denied"_s);
    QCOMPARE(visibleBoxes().size(), 1);
    QMessageBox *box = visibleBoxes().constFirst();
    QCOMPARE(box->windowTitle(), u"Lumotalk"_s);
    QVERIFY(box->text().contains(u"Access denied"_s));
    QVERIFY(box->text().contains(u"68"_s));
    QVERIFY(!box->isModal()); // a handler never waits in a nested event loop for the user

    // A flood: still one box, the latest error shown, the others counted.
    for (int i = 1; i <= 500; ++i)
        reporter.report(std::nullopt, u"Unreadable reply %1"_s.arg(i));
    QCOMPARE(visibleBoxes(), QList<QMessageBox *>{box});
    QVERIFY2(box->text().startsWith(u"Unreadable reply 500"_s), qPrintable(box->text()));
    QVERIFY2(box->text().endsWith(u"and 500 more"_s), qPrintable(box->text()));

    // Closed, it stays closed until the next error, which opens a box of its own.
    QPointer<QMessageBox> closed(box);
    // Closing the box deletes it. Deletion happens later, hence QTRY on the QPointer.
    box->close();
    QTRY_VERIFY(!closed);
    QVERIFY(visibleBoxes().isEmpty());
    // The next error opens a new box whose text is exactly "Later", so the count of earlier errors
    // does not carry over.
    reporter.report(std::nullopt, u"Later"_s);
    QCOMPARE(visibleBoxes().size(), 1);
    QCOMPARE(visibleBoxes().constFirst()->text(), u"Later"_s);
}

// Each refresh triggered by a call's status change fails. Every report must have a matching log
// line, so the two counts end equal.
void TestMainWindow::errorsReachTheLog()
{
    Rig rig;
    QVERIFY(rig.startAndAttach());
    rig.gate.closed = {u"SEARCH ACTIVECALLS"_s};
    // Every status change of the call refreshes the list, and each refresh fails.
    rig.world.placeCall({u"alice"_s});
    rig.world.placeCall({u"bob"_s});
    QTRY_VERIFY(rig.reporter->reports.size() >= 2);
    QTRY_COMPARE(rig.log().filter(u"Error: Skype refused it with error 68: Access denied"_s).size(),
                 rig.reporter->reports.size());
}

// markup: the box must show the text character for character. logged: the start of the expected
// log line, where each line break in the text is written as a backslash and n.
void TestMainWindow::clientTextShownVerbatim_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("markup");    // shown in the box character for character
    QTest::addColumn<QString>("logged"); // how the log line starts
    const QString image = u"<img src=\"x.png\" width=\"20000\" height=\"20000\">"_s;
    QTest::newRow("heading") << u"<h1>BIG</h1>"_s << true << u"<h1>BIG</h1>"_s;
    QTest::newRow("huge image") << image << true << image;
    QTest::newRow("entities") << u"<b>bold</b> &amp; &lt;"_s << true << u"<b>bold</b> &amp; &lt;"_s;
    // Only the first 100 characters are compared, so this checks how the line starts, not its
    // length.
    QTest::newRow("long run") << QString(100000, u'W') << false << QString(100, u'W');
    QTest::newRow("many lines") << u"line\n"_s.repeated(1000) << false << u"line\\nline\\n"_s;
    // Every kind of line break written as backslash-n, with \r\n as one break: "b\r\nc" becomes b,
    // \n, c. The literal is split after \x0b and \x0c because a following f or g would otherwise
    // be read as part of the hex escape.
    QTest::newRow("line breaks of every kind") << u"a\rb\r\nc\u2028d\u2029e\x0b"
                                                  u"f\x0c"
                                                  u"g"_s
                                               << false << u"a\\nb\\nc\\nd\\ne\\nf\\ng"_s;
}

void TestMainWindow::clientTextShownVerbatim()
{
    QFETCH(QString, text);
    QFETCH(bool, markup);
    QFETCH(QString, logged);
    // The box: plain text, and it fits the screen with its button on it.
    MessageBoxErrorReporter reporter;
    reporter.report(std::nullopt, text);
    // box() gives the box just opened; the test deletes it before building a Rig.
    QMessageBox *box = reporter.box();
    QVERIFY(box);
    // Plain text, so markup from the client is shown as typed and never rendered.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    if (markup)
        QCOMPARE(box->text(), text);
    // The box's size hint must fit the screen's available area even for a huge image or a
    // 100000-character run.
    const QSize screen = box->screen()->availableSize();
    QVERIFY2(box->sizeHint().width() <= screen.width() && box->sizeHint().height() <= screen.height(),
             qPrintable(u"%1x%2"_s.arg(box->sizeHint().width()).arg(box->sizeHint().height())));
    delete box;

    // The log: one line per entry, whatever the text holds, with the markup as typed.
    Rig rig;
    QVERIFY(rig.startAndAttach());
    const qsizetype before = rig.log().size();
    // The line count grows by exactly one, so no break in the text split the entry.
    rig.mainWindow->logLine(u"topic: "_s + text);
    QCOMPARE(rig.log().size(), before + 1);
    QVERIFY2(rig.log().constLast().startsWith(u"topic: "_s + logged),
             qPrintable(rig.log().constLast().left(80)));
    rig.mainWindow->showActiveCalls({text});
    QCOMPARE(rig.calls().size(), 1);
    // A call-list row holds no newline either.
    QVERIFY(!rig.calls().constFirst().contains(u'\n'));
}

void TestMainWindow::windowAnswersWhileTheClientIsSlowOrHung_data()
{
    // The server's reply delay in ms; -1 means it never answers.
    QTest::addColumn<int>("replyDelayMs");
    QTest::newRow("slow client") << 400;
    QTest::newRow("hung client") << -1;
}

// While a handler waits for the client's answer, the window goes on: timers tick and input is
// handled before the answer comes (or, from a hung client, never comes).
void TestMainWindow::windowAnswersWhileTheClientIsSlowOrHung()
{
    QFETCH(int, replyDelayMs);
    Rig rig;
    QVERIFY(rig.startAndAttach());
    // 1500 ms is longer than the 400 ms delay, so the slow row finishes normally while the hung
    // row times out once.
    rig.mainWindow->skype()->setCommandTimeout(1500);
    int commandsServed = 0;
    // served fires for each command the server takes in. The handler waits for each reply before
    // sending the next command, so the count stays at 1 until the first reply comes.
    QObject::connect(&rig.server, &ApiServer::served, rig.mainWindow.get(), [&] { ++commandsServed; });
    rig.server.setReplyDelay(replyDelayMs);
    QVERIFY(rig.world.say(rig.world.account().handle, rig.chatName(), u"/host"_s).ok());
    rig.world.advanceBy(1000);
    QTRY_VERIFY(commandsServed > 0);

    int ticks = 0;
    // Counts frames; ticks show the event loop keeps running while the handler waits.
    QTimer frame;
    QObject::connect(&frame, &QTimer::timeout, &frame, [&] { ++ticks; });
    frame.start(16);
    auto *box = rig.control<QCheckBox>(u"remoteJoinBox"_s);
    const QPoint at = box->rect().center();
    // The press and release are posted, not sent, so they go through the event queue like real
    // input and are handled only if the loop runs during the wait.
    QCoreApplication::postEvent(box, new QMouseEvent(QEvent::MouseButtonPress, at, box->mapToGlobal(at),
                                                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(box, new QMouseEvent(QEvent::MouseButtonRelease, at, box->mapToGlobal(at),
                                                     Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    // The box is checked and at least 5 ticks, about 80 ms, have passed.
    QTRY_VERIFY(box->isChecked() && ticks >= 5);
    // All of that before the handler got its first answer.
    QCOMPARE(commandsServed, 1);
    QVERIFY(!rig.mainWindow->conference().hosting);

    if (replyDelayMs >= 0) {
        QTRY_VERIFY(rig.mainWindow->conference().hosting);
        QVERIFY(rig.log().contains(u"We are now hosting a conference call in "_s +
                                   rig.world.chats().constFirst().topic));
        QVERIFY(rig.reporter->reports.isEmpty());
    } else {
        // The one time-out is reported once, and the window still answers after it.
        QTRY_COMPARE(rig.reporter->reports.size(), 1);
        QVERIFY2(rig.reporter->reports.constFirst().text.contains(u"did not answer"_s),
                 qPrintable(rig.reporter->reports.constFirst().text));
        QVERIFY(!rig.mainWindow->conference().hosting);
        // After the time-out a click still toggles the box, now back off.
        box->click();
        QVERIFY(!box->isChecked());
    }
}

// Two chat commands whose reads are slow are handled one after the other, in the order they came:
// the second "/host" sees the first one's hosting, and their log lines do not interleave.
void TestMainWindow::slowReadsNeverInterleaveTwoMessages()
{
    // Each reply is delayed 30 ms and /host is typed twice. The second must be handled after the
    // first has finished, so it sees the hosting and logs its two refusal lines straight after the
    // hosting line.
    Rig rig;
    QVERIFY(rig.startAndAttach());
    rig.server.setReplyDelay(30);
    const QString me = rig.world.account().handle;
    QVERIFY(rig.world.say(me, rig.chatName(), u"/host"_s).ok());
    QVERIFY(rig.world.say(me, rig.chatName(), u"/host"_s).ok());
    rig.world.advanceBy(1000);
    const QString hosting =
        u"We are now hosting a conference call in "_s + rig.world.chats().constFirst().topic;
    QTRY_VERIFY(rig.log().contains(u"so we cannot host a new one."_s));
    const QStringList log = rig.log();
    // The hosting line occurs exactly once, and only the two refusal lines follow it, so no other
    // line came between them.
    const qsizetype started = log.indexOf(hosting);
    QVERIFY(started >= 0);
    QCOMPARE(log.count(hosting), 1);
    QCOMPARE(log.mid(started + 1),
             (QStringList{u"There is already a conference call host,"_s, u"so we cannot host a new one."_s}));
    // Both typed /host messages reached the chat.
    QCOMPARE(rig.sentBodies().count(u"/host"_s), 2);
}

// Creates the application object and runs every private test slot, once per data row where a _data
// slot exists.
QTEST_MAIN(TestMainWindow)
#include "tst_appwindow.moc"
