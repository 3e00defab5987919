// The whole program path for a chat-driven conference: the main window attached over the
// session bus to the simulator program, the remote side played through its control interface,
// and the outcome checked in the window's log and in what the simulator served and holds.

#include "inorder.h"
#include <dbustransport.h>
#include <mainwindow.h>
#include <protocol.h>
#include <recordingreporter.h>
#include <simprocess.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Each test starts the simulator fresh from a world file written once into a temporary directory,
// then builds a main window with an injected transport and error reporter, and waits for it to
// attach before the test body runs. The helpers read the remote side's view through the
// simulator's control interface: chat messages sent by the local account, calls looked up by
// partner or id, and the commands the simulator served. clearSeen empties that served list, so
// later order checks start from a known point. Tests act by speaking in the chat as a contact or
// as the local user, then poll the window's log and the simulator's state with timeouts. Cleanup
// fails any test that left a report in the reporter, so a test that expects an error must clear
// the reports itself.
const QString Me = u"me.lumo"_s;
const QString Topic = u"Lumotalk demo conference"_s;

// The demo's people, with a ring time short enough for a missed call within a test.
const QByteArray WorldJson = R"({
  "account": { "handle": "me.lumo", "fullName": "Lumo Demo" },
  "contacts": [
    { "handle": "alice", "behaviour": "answer 2000" }, { "handle": "bob", "behaviour": "refuse 1500" },
    { "handle": "carol", "behaviour": "noanswer" }, { "handle": "dave", "behaviour": "busy" },
    { "handle": "erin", "behaviour": "offline" }
  ],
  "chats": [ { "topic": "Lumotalk demo conference", "members": ["alice", "bob", "carol", "dave", "erin"] } ],
  "ringTimeMs": 3000, "routingMs": 200
})";

// Matches the call states that are not yet settled; each scenario ends by checking that no call is
// still in one of them.
bool isRingingWord(const QString &status)
{
    return status == u"ROUTING" || status == u"RINGING" || status == u"EARLYMEDIA" || status == u"UNPLACED";
}

} // namespace

class TestConferenceE2E final : public QObject
{
    Q_OBJECT

private:
    // Holds world.json and the add-record file for the whole run, since it lives as long as the
    // test object.
    QTemporaryDir m_dir;
    // Started in init and stopped in cleanup, so each test gets a simulator in its initial world
    // state.
    SimProcess m_sim;
    // Rebuilt for each test and destroyed in cleanup before the simulator stops.
    std::unique_ptr<MainWindow> m_window;
    // Shared with the window's environment; cleanup requires it to hold no reports.
    std::shared_ptr<RecordingReporter> m_reporter;

    // Splitting into lines lets tests match whole log lines with contains, or check their order
    // with inOrder.
    QStringList log() const
    {
        return m_window->findChild<QPlainTextEdit *>(u"log"_s)->toPlainText().split(u'\n');
    }

    // Keeps only messages whose sender is the local account, in the order the simulator lists
    // them.
    QStringList sentBodies()
    {
        QStringList bodies;
        for (const QJsonValue &value : jsonArray(m_sim.control().Messages(Topic))) {
            if (value[u"sender"_s].toString() == Me)
                bodies.append(value[u"body"_s].toString());
        }
        return bodies;
    }

    // If a partner has several calls, the last one listed wins; with no match the object is empty,
    // so its fields read as undefined (an empty string or 0).
    QJsonObject call(const QString &partner)
    {
        QJsonObject found;
        for (const QJsonValue &value : jsonArray(m_sim.control().Calls())) {
            if (value[u"partner"_s].toString() == partner)
                found = value.toObject();
        }
        return found;
    }

    // Keeps the commands and drops the replies, in the order SimProcess recorded them.
    QStringList served() const
    {
        QStringList commands;
        for (const auto &[command, reply] : m_sim.served())
            commands.append(command);
        return commands;
    }

    // A call from a contact, answered by the local user.
    int callInProgress(const QString &from)
    {
        const int id = m_sim.control().CallMe(from).value();
        // Returns 0 when either the incoming call or the local answer fails, which is why callers
        // check that the id is greater than 0.
        if (id <= 0 || !controlError(m_sim.control().LocalAnswer(id)).isEmpty())
            return 0;
        return id;
    }

    // Saves to artifacts under the current working directory; mkpath succeeds as well when the
    // directory already exists.
    void grab(const QString &name)
    {
        QDir().mkpath(u"artifacts"_s);
        m_window->grab().save(u"artifacts/"_s + name + u".png"_s);
    }

    [[nodiscard]] bool host()
    {
        // Fails at once if the simulator refuses the /host message; otherwise the wait below gets
        // five seconds.
        if (m_sim.control().Say(Me, Topic, u"/host"_s).value() <= 0)
            return false;
        // The announcement is the last step: the calls of the conference are known by then.
        return QTest::qWaitFor(
            [&] {
                // The last sent body must be the announcement, so a later message from the program
                // would make this wait time out.
                return log().contains(u"We are now hosting a conference call in "_s + Topic) &&
                       !sentBodies().isEmpty() &&
                       sentBodies().constLast().startsWith(Me + u" is now hosting"_s);
            },
            5000);
    }

    // Looks up by call id and returns an empty string for an unknown id.
    QString status(int call)
    {
        for (const QJsonValue &value : jsonArray(m_sim.control().Calls())) {
            if (value[u"id"_s].toInt() == call)
                return value[u"status"_s].toString();
        }
        return {};
    }

private slots:
    // The file is closed when world goes out of scope, which flushes the JSON before any init
    // starts the simulator with it.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile world(m_dir.filePath(u"world.json"_s));
        QVERIFY(world.open(QIODevice::WriteOnly));
        world.write(WorldJson);
    }

    void init()
    {
        QVERIFY2(m_sim.start({u"--world"_s, m_dir.filePath(u"world.json"_s)}), qPrintable(m_sim.errorText()));
        m_reporter = std::make_shared<RecordingReporter>();
        MainWindow::Environment environment;
        // Each call of the factory makes a new DBusTransport.
        environment.transportFactory = [] { return std::make_unique<DBusTransport>(); };
        environment.errorReporter = m_reporter;
        // Keeps the window's add record inside the temporary directory rather than the working
        // directory.
        environment.addRecordPath = m_dir.filePath(u"add-in-progress.json"_s);
        m_window = std::make_unique<MainWindow>(std::move(environment));
        // The spy exists before start, so an attached signal emitted during start is counted; the
        // count check covers that case and the wait covers a later signal.
        QSignalSpy attached(m_window.get(), &MainWindow::attached);
        m_window->start();
        QVERIFY(attached.count() > 0 || attached.wait(10000));
    }

    void cleanup()
    {
        // The screenshot is named after the failing test function, for example
        // failed-conference-scenarios.
        if (QTest::currentTestFailed() && m_window)
            grab(u"failed-conference-"_s + QString::fromLatin1(QTest::currentTestFunction()));
        // The window goes first, so it detaches while the simulator is still running.
        m_window.reset();
        m_sim.stop();
        // Checked after teardown, so errors reported while closing also fail the test.
        QVERIFY2(m_reporter->reports.isEmpty(), qPrintable(m_reporter->reports.join(u'\n')));
    }

    void joinIsHeldPlacedAnsweredJoined()
    {
        QVERIFY(host());
        const int bob = callInProgress(u"bob"_s);
        const int dave = callInProgress(u"dave"_s);
        QVERIFY(bob > 0 && dave > 0);
        // Cleared after the two answered calls, so the served order below covers only the add.
        m_sim.clearSeen();
        // A picture of the window while the add waits for alice to answer.
        bool waitingShown = false;
        QObject scope; // ends both the connection and the timer with this test
        // The 300 ms delay lets the window log its waiting line after CALL alice is served;
        // alice's world behaviour answers after 2000 ms, so both the check and the picture fall
        // inside the wait.
        connect(&m_sim, &SimProcess::servedSeen, &scope, [&](const QString &command, const QString &) {
            if (command == u"CALL alice")
                QTimer::singleShot(300, &scope, [&] {
                    waitingShown = log().endsWith(u"Waiting for the new call to become InProgress"_s);
                    grab(u"conference-join-waiting"_s);
                });
        });
        QVERIFY(m_sim.control().Say(u"alice"_s, Topic, u"/join"_s).value() > 0);

        QVERIFY(m_sim.waitServed(
            [](const QString &command, const QString &) { return command == u"CALL alice"; }));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(u"Joining this new call up with existing conference call."_s),
                                 15000);
        // The log must show the hold, the call placement, the wait for InProgress and the join in
        // this order.
        QVERIFY(inOrder(log(), {u"Remote join request detected."_s, u"Adding alice to the conference.."_s,
                                u"Initiating OnHold sequence"_s, u"Initiating OnHold check sequence"_s,
                                u"OnHold check sequence finished"_s, u"Placing new call to alice"_s,
                                u"Waiting for the new call to become InProgress"_s,
                                u"New call to alice has entered InProgress state."_s,
                                u"Joining this new call up with existing conference call."_s}));
        // Alice's id is known only after the window has placed the call to her.
        const int alice = call(u"alice"_s)[u"id"_s].toInt();
        // For example, alice with id 3 and bob with id 1 gives "ALTER CALL 3 JOIN_CONFERENCE 1".
        const QString join = u"ALTER CALL %1 JOIN_CONFERENCE %2"_s.arg(alice).arg(bob);
        QVERIFY(m_sim.waitServed([&](const QString &command, const QString &) { return command == join; }));
        // Both held calls come before the new call, and the join comes last.
        QVERIFY(inOrder(served(), {u"ALTER CALL %1 HOLD"_s.arg(bob), u"ALTER CALL %1 HOLD"_s.arg(dave),
                                   u"CALL alice"_s, join}));
        QTRY_VERIFY(sentBodies().contains(u"alice added to the conference."_s));
        QVERIFY(inOrder(sentBodies(), {u"Adding alice - putting the conference on hold."_s,
                                       u"alice added to the conference."_s}));
        QCOMPARE(call(u"alice"_s)[u"status"_s].toString(), u"INPROGRESS"_s);
        // The same conference id shows that alice's call was merged into bob's conference.
        QCOMPARE(call(u"alice"_s)[u"confId"_s], call(u"bob"_s)[u"confId"_s]);
        // Every call the add held is given back, not only the one joined.
        QCOMPARE(call(u"dave"_s)[u"status"_s].toString(), u"INPROGRESS"_s);
        // Set by the timer callback above, which ran while the add was waiting.
        QVERIFY(waitingShown);
        grab(u"conference-joined"_s);
    }

    void refusedJoinResumesConference()
    {
        QVERIFY(host());
        const int alice = callInProgress(u"alice"_s);
        QVERIFY(alice > 0);
        // Bob's world behaviour is "refuse 1500", so this add ends in a refusal.
        QVERIFY(m_sim.control().Say(u"bob"_s, Topic, u"/join"_s).value() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(u"Adding bob failed."_s), 15000);
        QTRY_VERIFY(sentBodies().contains(u"Call to bob failed. Resuming conference."_s));
        QTRY_COMPARE(call(u"alice"_s)[u"status"_s].toString(), u"INPROGRESS"_s);
        // The refused call stays listed with its final status.
        QCOMPARE(call(u"bob"_s)[u"status"_s].toString(), u"REFUSED"_s);
    }

    // A conference of alice and dave, plus carol's call that the user holds, and bob asking to
    // join; each row adds what happens on the way. Afterwards no call of the conference is on
    // hold, nothing rings unattended, and the hosting state matches the calls.
    void scenarios_data()
    {
        QTest::addColumn<QString>("behaviour"); // bob's, when called
        // Names an extra happening that scenarios wires up; an empty value means none.
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("doneLine"); // the log line that ends the scenario
        QTest::addColumn<QStringList>("chat"); // the program's messages after its announcement
        QTest::addColumn<QString>("bobEnds");  // bob's call at the end
        QTest::addColumn<bool>("hostingAfter");

        const QString hold = u"Adding bob - putting the conference on hold."_s;
        const QString failed = u"Call to bob failed. Resuming conference."_s;
        const QString added = u"bob added to the conference."_s;
        const QString failedLine = u"Adding bob failed."_s;
        const QString joinedLine = u"Joining this new call up with existing conference call."_s;
        // Keeps each row to a single call in the same column order as the addColumn calls above.
        const auto row = [](const char *name, const QString &behaviour, const QString &event,
                            const QString &done, const QStringList &chat, const QString &bobEnds,
                            bool hostingAfter) {
            QTest::newRow(name) << behaviour << event << done << chat << bobEnds << hostingAfter;
        };
        // A behaviour is a word plus an optional number that scenarios splits and passes to
        // SetBehaviour.
        row("refused", u"refuse 500"_s, {}, failedLine, {hold, failed}, u"REFUSED"_s, true);
        row("busy", u"busy"_s, {}, failedLine, {hold, failed}, u"BUSY"_s, true);
        row("missed", u"noanswer"_s, {}, failedLine, {hold, failed}, u"MISSED"_s, true);
        row("voicemail", u"voicemail 500"_s, {}, failedLine, {hold, failed}, u"FINISHED"_s, true);
        row("not answered in time", u"never"_s, {}, failedLine, {hold, failed}, u"CANCELLED"_s, true);
        row("answered, then held", u"answerhold 500"_s, {}, joinedLine, {hold, added}, u"INPROGRESS"_s, true);
        row("participant hangs up during the add", u"answer 1500"_s, u"dave hangs up"_s, joinedLine,
            {hold, u"dave dropped from the conference."_s, added}, u"INPROGRESS"_s, true);
        row("a call vanishes mid-walk", u"answer 500"_s, u"carol vanishes"_s, joinedLine, {hold, added},
            u"INPROGRESS"_s, true);
        // Each "/join" is answered: the second finds bob's call ringing.
        row("two quick /join", u"answer 1500"_s, u"bob joins again"_s, joinedLine,
            {hold, u"There already is a call up with bob."_s, added}, u"INPROGRESS"_s, true);
        row("refused /remote_reboot from another chat", u"answer 1500"_s, u"remote reboot elsewhere"_s,
            joinedLine, {hold, added}, u"INPROGRESS"_s, true);
        row("a private call ends while hosting", u"answer 1500"_s, u"carol hangs up"_s, joinedLine,
            {hold, added}, u"INPROGRESS"_s, true);
        // An empty behaviour leaves bob unchanged, and this row says /silent instead of /join.
        row("client refuses silent mode", QString(), u"silent refused"_s, u"Please, Click"_s, {}, QString(),
            true);
        row("restart during the add", u"never"_s, u"restart"_s,
            u"The calls held for adding bob were resumed."_s,
            {hold, u"reboot"_s, u"Not hosting any more, so bob is not added."_s}, u"CANCELLED"_s, false);
        // An empty doneLine skips the log wait, because the window closes during the add.
        row("close during the add", u"never"_s, u"close"_s, QString(), {hold}, u"CANCELLED"_s, false);
    }
    void scenarios()
    {
        QFETCH(QString, behaviour);
        QFETCH(QString, event);
        QFETCH(QString, doneLine);
        QFETCH(QStringList, chat);
        QFETCH(QString, bobEnds);
        QFETCH(bool, hostingAfter);

        // Short only where bob is to be given up on for not answering.
        m_window->conference().waitBounds.answerMs = behaviour == u"never" && event.isEmpty() ? 2500 : 30000;
        // Alice and dave are called before hosting, and carol after it, so carol's call stays the
        // user's own.
        const int alice = callInProgress(u"alice"_s);
        const int dave = callInProgress(u"dave"_s);
        QVERIFY(alice > 0 && dave > 0);
        QVERIFY(host());
        const int carol = callInProgress(u"carol"_s);
        QVERIFY(carol > 0);
        // Carol's call is on hold by the user's choice; the end checks expect LOCALHOLD unless
        // carol's call ended.
        QCOMPARE(controlError(m_sim.control().Hold(carol)), QString());
        // Waits until the window lists all three calls, so the add starts from a settled view.
        QTRY_VERIFY(m_window->findChild<QListWidget *>(u"callList"_s)->count() == 3);
        // The index of the first message after the announcement, used with mid() at the end.
        const qsizetype announced = sentBodies().size();
        if (!behaviour.isEmpty()) {
            const QStringList words = behaviour.split(u' ');
            // For example, "answer 1500" becomes SetBehaviour("bob", "answer", 1500), and "busy"
            // passes -1.
            QCOMPARE(controlError(m_sim.control().SetBehaviour(u"bob"_s, words.at(0),
                                                               words.size() > 1 ? words.at(1).toInt() : -1)),
                     QString());
        }
        // Cleared after setup, so served() and count checks see only the add and its events.
        m_sim.clearSeen();

        QObject scope;
        // Runs the action each time CALL bob is served; parenting the connection to scope ends it
        // when this function returns.
        const auto onCallBob = [&](std::function<void()> action) {
            connect(&m_sim, &SimProcess::servedSeen, &scope,
                    [action](const QString &command, const QString &) {
                        if (command == u"CALL bob")
                            action();
                    });
        };
        if (event == u"dave hangs up")
            onCallBob([&] { m_sim.control().HangUp(dave).waitForFinished(); });
        else if (event == u"carol vanishes")
            QCOMPARE(controlError(m_sim.control().EndCallWhenServed(u"SEARCH ACTIVECALLS"_s, carol)),
                     QString());
        else if (event == u"bob joins again")
            onCallBob([&] { m_sim.control().Say(u"bob"_s, Topic, u"/join"_s).waitForFinished(); });
        else if (event == u"remote reboot elsewhere")
            onCallBob(
                [&] { m_sim.control().Say(u"erin"_s, u"erin"_s, u"/remote_reboot"_s).waitForFinished(); });
        else if (event == u"carol hangs up")
            onCallBob([&] { m_sim.control().HangUp(carol).waitForFinished(); });
        else if (event == u"restart") {
            // Ticked before erin's request in the topic chat; this row expects a reboot message
            // and hosting to end.
            m_window->findChild<QCheckBox *>(u"remoteRebootBox"_s)->setChecked(true);
            onCallBob([&] { m_sim.control().Say(u"erin"_s, Topic, u"/remote_reboot"_s).waitForFinished(); });
        } else if (event == u"close")
            onCallBob([&] { QTimer::singleShot(0, m_window.get(), [&] { m_window->close(); }); });

        if (event == u"silent refused") {
            // Makes the simulator refuse this command with code 68 and the text "Access denied",
            // which the program must report.
            QCOMPARE(
                controlError(m_sim.control().RefuseCommand(u"SET SILENT_MODE ON"_s, 68, u"Access denied"_s)),
                QString());
            QVERIFY(m_sim.control().Say(Me, Topic, u"/silent"_s).value() > 0);
            // Exactly one report is expected, and it must carry the refusal text.
            QTRY_COMPARE(m_reporter->reports.size(), 1);
            QVERIFY2(m_reporter->reports.first().contains(u"Access denied"_s),
                     qPrintable(m_reporter->reports.first()));
            // Cleared because cleanup fails any test that still holds reports.
            m_reporter->reports.clear();
            // Replaces the row's empty chat; /silent is listed because the local user said it.
            chat = QStringList{u"/silent"_s, u"Silent Mode ON"_s, u"Error:Wait Time Out"_s};
        } else {
            QVERIFY(m_sim.control().Say(u"bob"_s, Topic, u"/join"_s).value() > 0);
        }

        if (!doneLine.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(log().contains(doneLine), 15000);
        // The end of the add: whatever the add held is in progress again.
        QTRY_VERIFY_WITH_TIMEOUT(
            status(alice) == u"INPROGRESS" &&
                (event == u"dave hangs up" ? status(dave) == u"FINISHED" : status(dave) == u"INPROGRESS"),
            10000);
        if (!bobEnds.isEmpty())
            QTRY_COMPARE(call(u"bob"_s)[u"status"_s].toString(), bobEnds);
        // Compares only what was sent after the hosting announcement, in order.
        QTRY_COMPARE(sentBodies().mid(announced), chat);
        // Skips the rest, which reads the window, because the window is closed by now.
        if (event == u"close")
            return;

        // No call rings unattended; carol's call stays as the user left it unless it ended.
        for (const QJsonValue &value : jsonArray(m_sim.control().Calls()))
            QVERIFY2(!isRingingWord(value[u"status"_s].toString()),
                     qPrintable(value[u"partner"_s].toString()));
        // A call that ends becomes FINISHED; otherwise carol's call must still be held by the
        // user.
        const QString carolEnds =
            event == u"carol vanishes" || event == u"carol hangs up" ? u"FINISHED"_s : u"LOCALHOLD"_s;
        QTRY_COMPARE(status(carol), carolEnds);
        // Bob counts as joined only if his call shares alice's conference id.
        if (bobEnds == u"INPROGRESS")
            QCOMPARE(call(u"bob"_s)[u"confId"_s], call(u"alice"_s)[u"confId"_s]);
        // Hosting ends only in the restart and close rows.
        QCOMPARE(m_window->conference().hosting, hostingAfter);
        if (event == u"bob joins again") {
            QVERIFY(log().contains(u"There already is a call up with bob"_s));
            // Bob is called only once even though he asked to join twice.
            QCOMPARE(served().count(u"CALL bob"_s), 1);
        }
        if (event == u"carol hangs up")
            QVERIFY(log().contains(u"carol dropped (from the conference)."_s));
        if (event == u"remote reboot elsewhere") {
            // Erin's private chat ends with the program's reply to the reboot request.
            QCOMPARE(jsonArray(m_sim.control().Messages(u"erin"_s)).last()[u"body"_s].toString(),
                     u"It is not possible to use it."_s);
            // The hosted chat still has the topic chat's name, not erin's private chat.
            QCOMPARE(m_window->conference().hostedChat->knownName(),
                     jsonArray(m_sim.control().Chats())[0][u"name"_s].toString());
        }
    }

    void silentButton()
    {
        QVERIFY(host());
        m_sim.clearSeen();
        m_window->findChild<QPushButton *>(u"silentButton"_s)->click();
        // Matches the served command exactly, including its prefix.
        QVERIFY(m_sim.waitServed(
            [](const QString &command, const QString &) { return command == u"#12346 SET SILENT_MODE ON"; }));
        QVERIFY(inOrder(log(), {u"Silent Mode ON"_s, u"Error:Wait Time Out"_s, u"Please, Click"_s}));
        // The window is kept above other windows after the silent button is clicked.
        QVERIFY(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }
};

int main(int argc, char *argv[])
{
    // Called before the application object exists, with the raw arguments.
    runOnPrivateSessionBus(argc, argv);
    // Set before QApplication is constructed, because the platform plugin is chosen during
    // construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestConferenceE2E test;
    // Records the source directory for QTest to resolve test data paths.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_conference_e2e.moc"
