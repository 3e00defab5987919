// However the program ends, nobody is left on hold: the real lumotalk program, as a child process
// on an X server of its own, attached to the simulator program on a private session bus. An add
// is brought to a phase on purpose (the simulator's behaviours and its served-command triggers),
// then the program is ended one way or another; on the wire, every call the add held is in
// progress again, no call is left ringing, and the process has ended.

#include <simprocess.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

const QString Me = u"me.lumo"_s;
const QString Topic = u"Lumotalk demo conference"_s;

// carol is the one being added; her behaviour is set per row. Routing takes long enough to tell a
// call being placed from one ringing.
const QByteArray WorldJson = R"({
  "account": { "handle": "me.lumo", "fullName": "Lumo Demo" },
  "contacts": [
    { "handle": "alice", "behaviour": "answer 0" }, { "handle": "dave", "behaviour": "answer 0" },
    { "handle": "carol", "behaviour": "never" }, { "handle": "erin", "behaviour": "answer 0" }
  ],
  "chats": [ { "topic": "Lumotalk demo conference", "members": ["alice", "dave", "carol", "erin"] } ],
  "ringTimeMs": 120000, "routingMs": 1500
})";

bool isRingingWord(const QString &status)
{
    return status == u"ROUTING" || status == u"RINGING" || status == u"EARLYMEDIA" || status == u"UNPLACED";
}

// A private X server for one program run, so that one run may kill it.
class XServer final
{
public:
    ~XServer() { stop(); }

    bool start()
    {
        // -displayfd: the server picks a free display and writes its number once it accepts clients.
        m_process.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s,
                                    u"-nolisten"_s, u"tcp"_s});
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (!out.contains('\n') && waited.elapsed() < 10000 && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(200);
            out += m_process.readAllStandardOutput();
        }
        m_display = u":"_s + QString::fromLatin1(out.trimmed());
        return out.contains('\n');
    }
    QString display() const { return m_display; }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            kill();
    }

private:
    QProcess m_process;
    QString m_display;
};

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// What a window manager does when the user closes a window: WM_DELETE_WINDOW to the main window
// of the process pid. False if no such window is mapped.
bool closeMainWindow(const QString &display, qint64 pid)
{
    xcb_connection_t *connection = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");
    xcb_window_t target = XCB_WINDOW_NONE;
    if (xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr)) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && target == XCB_WINDOW_NONE; ++i) {
            xcb_get_property_reply_t *name = xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 64), nullptr);
            xcb_get_property_reply_t *owner = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                nullptr);
            xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            const QByteArray title = name
                                         ? QByteArray(static_cast<const char *>(xcb_get_property_value(name)),
                                                      xcb_get_property_value_length(name))
                                         : QByteArray();
            const bool ours = owner && xcb_get_property_value_length(owner) == 4 &&
                              *static_cast<const uint32_t *>(xcb_get_property_value(owner)) == uint32_t(pid);
            if (ours && title == "Lumotalk2" && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                target = children[i];
            std::free(name);
            std::free(owner);
            std::free(attributes);
        }
        std::free(tree);
    }
    if (target != XCB_WINDOW_NONE) {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = target;
        event.type = atom(connection, "WM_PROTOCOLS");
        event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, target, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&event));
        // A round trip before leaving: the server may drop the requests of a client that has gone.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    xcb_disconnect(connection);
    return target != XCB_WINDOW_NONE;
}

} // namespace

class TestProgramEnd final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    SimProcess m_sim;
    XServer m_x;
    QProcess m_program;
    QByteArray m_stderr;

    QString recordPath() const { return m_dir.filePath(u"state/Lumotalk/add-in-progress.json"_s); }

    bool startProgram()
    {
        m_stderr.clear();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, m_x.display());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.insert(u"XDG_DATA_HOME"_s, m_dir.filePath(u"state"_s));
        m_program.setProcessEnvironment(environment);
        m_program.setProcessChannelMode(QProcess::SeparateChannels);
        m_program.setStandardOutputFile(QProcess::nullDevice());
        m_sim.clearSeen(); // what an earlier run of the program had served
        m_program.start(QStringLiteral(LUMOTALK_PATH), {});
        if (!m_program.waitForStarted(5000))
            return false;
        // Attached once it has read the calls, which it does right after the handshake.
        return m_sim.waitServed(
            [](const QString &command, const QString &) { return command == u"SEARCH ACTIVECALLS"; }, 10000);
    }

    // The placed call as the record has it, once the program has written it down.
    int recordedNewCall() const
    {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return QJsonDocument::fromJson(file.readAll()).object().value(u"newCall"_s).toInt();
    }

    bool waitProgramEnded(int timeoutMs = 10000)
    {
        const bool ended = m_program.state() == QProcess::NotRunning || m_program.waitForFinished(timeoutMs);
        m_stderr += m_program.readAllStandardError();
        return ended;
    }

    void signalProgram(int signalNumber)
    {
        // Never kill(0, ...): that would signal the test's own process group.
        if (m_program.state() == QProcess::Running && m_program.processId() > 0)
            ::kill(pid_t(m_program.processId()), signalNumber);
    }

    QString status(int call)
    {
        for (const QJsonValue &value : jsonArray(m_sim.control().Calls())) {
            if (value[u"id"_s].toInt() == call)
                return value[u"status"_s].toString();
        }
        return {};
    }

    int callTo(const QString &partner)
    {
        int id = 0;
        for (const QJsonValue &value : jsonArray(m_sim.control().Calls())) {
            if (value[u"partner"_s].toString() == partner)
                id = value[u"id"_s].toInt();
        }
        return id;
    }

    int callInProgress(const QString &from)
    {
        const int id = m_sim.control().CallMe(from).value();
        if (id <= 0 || !controlError(m_sim.control().LocalAnswer(id)).isEmpty())
            return 0;
        return id;
    }

    bool served(const QString &command, int timeoutMs = 10000)
    {
        return m_sim.waitServed([&](const QString &c, const QString &) { return c == command; }, timeoutMs);
    }

    // The program started and hosting the conference chat.
    bool startHosting()
    {
        return startProgram() && m_sim.control().Say(Me, Topic, u"/host"_s).value() > 0 &&
               m_sim.waitServed([](const QString &command, const QString &) {
                   return command.startsWith(u"CHATMESSAGE "_s) && command.contains(u"is now hosting"_s);
               });
    }

    // carol asks to join, and the add places her call.
    bool carolsCallPlaced()
    {
        return m_sim.control().Say(u"carol"_s, Topic, u"/join"_s).value() > 0 && served(u"CALL carol"_s);
    }

    // Every call that is not ringing; the ones named are in progress.
    QString wireProblems(const QList<int> &inProgress)
    {
        QStringList problems;
        for (const QJsonValue &value : jsonArray(m_sim.control().Calls())) {
            const QString state = value[u"status"_s].toString();
            if (isRingingWord(state))
                problems.append(value[u"partner"_s].toString() + u" is left "_s + state);
            if (inProgress.contains(value[u"id"_s].toInt()) && state != u"INPROGRESS")
                problems.append(value[u"partner"_s].toString() + u" is left "_s + state);
        }
        return problems.join(u"; "_s);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile world(m_dir.filePath(u"world.json"_s));
        QVERIFY(world.open(QIODevice::WriteOnly));
        world.write(WorldJson);
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
            QSKIP("Xvfb is needed for a display the test may kill");
    }

    void init()
    {
        QVERIFY2(m_sim.start({u"--world"_s, m_dir.filePath(u"world.json"_s)}), qPrintable(m_sim.errorText()));
        QVERIFY(m_x.start());
        QDir(m_dir.filePath(u"state"_s)).removeRecursively();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            m_stderr += m_program.readAllStandardError();
            qWarning("lumotalk's stderr: %s", m_stderr.constData());
            QStringList commands;
            for (const auto &[command, reply] : m_sim.served())
                commands.append(command + u" -> "_s + reply);
            qWarning("served: %s", qPrintable(commands.join(u"\n"_s)));
        }
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(3000);
        }
        m_x.stop();
        m_sim.stop();
    }

    // phase: where the add is when the end comes. how: the way it ends.
    void endsGivingBack_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("how");
        for (const char *phase : {"holding", "placing", "waiting", "joining", "resuming"})
            QTest::addRow("close while %s", phase) << QString::fromLatin1(phase) << u"close"_s;
        for (const char *how :
             {"SIGTERM", "SIGHUP", "SIGINT", "X server killed", "SIGKILL, then a new start"})
            QTest::addRow("%s while waiting", how) << u"waiting"_s << QString::fromLatin1(how);
        QTest::addRow("SIGTERM while holding") << u"holding"_s << u"SIGTERM"_s;
    }
    void endsGivingBack()
    {
        QFETCH(QString, phase);
        QFETCH(QString, how);

        const int alice = callInProgress(u"alice"_s);
        const int dave = callInProgress(u"dave"_s);
        QVERIFY(alice > 0 && dave > 0);
        QVERIFY(startHosting());

        const QString carolBehaviour = phase == u"joining"    ? u"answer"_s
                                       : phase == u"resuming" ? u"refuse"_s
                                                              : u"never"_s;
        QCOMPARE(controlError(m_sim.control().SetBehaviour(u"carol"_s, carolBehaviour, 0)), QString());
        int erin = 0;
        if (phase == u"holding") {
            // erin's call comes up right after the add's first hold: the hold check waits for it.
            erin = m_sim.control().CallMe(u"erin"_s).value();
            QVERIFY(erin > 0);
            QCOMPARE(
                controlError(m_sim.control().AnswerCallWhenServed(u"ALTER CALL %1 HOLD"_s.arg(alice), erin)),
                QString());
        }
        m_sim.clearSeen();
        QVERIFY(m_sim.control().Say(u"carol"_s, Topic, u"/join"_s).value() > 0);

        // Bring the add to its phase.
        if (phase == u"holding") {
            QVERIFY(served(u"ALTER CALL %1 HOLD"_s.arg(dave)));
            QVERIFY(served(u"GET CALL %1 STATUS"_s.arg(erin))); // the hold check has seen erin's call
            QVERIFY(QFile::exists(recordPath()));
        } else if (phase == u"placing") {
            QVERIFY(served(u"CALL carol"_s));
        } else if (phase == u"waiting") {
            QVERIFY(served(u"CALL carol"_s));
            const int carol = callTo(u"carol"_s);
            QVERIFY(m_sim.waitNotified(
                [&](const QString &text) { return text == u"CALL %1 STATUS RINGING"_s.arg(carol); }));
            QVERIFY(served(u"GET CALL %1 STATUS"_s.arg(carol)));
        } else if (phase == u"joining") {
            QVERIFY(served(u"CALL carol"_s));
            QVERIFY(m_sim.waitServed([](const QString &command, const QString &) {
                return command.contains(u"JOIN_CONFERENCE"_s);
            }));
        } else if (phase == u"resuming") {
            QVERIFY(served(u"ALTER CALL %1 RESUME"_s.arg(alice)));
        }
        const bool placed = phase != u"holding";
        if (placed && phase != u"resuming" && phase != u"joining")
            QVERIFY(isRingingWord(status(callTo(u"carol"_s)))); // what the end has to hang up

        QElapsedTimer toEnd;
        toEnd.start();
        int expectedExit = 0;
        if (how == u"close") {
            QVERIFY(closeMainWindow(m_x.display(), m_program.processId()));
        } else if (how == u"SIGTERM") {
            signalProgram(SIGTERM);
        } else if (how == u"SIGHUP") {
            signalProgram(SIGHUP);
        } else if (how == u"SIGINT") {
            signalProgram(SIGINT);
        } else if (how == u"X server killed") {
            m_x.kill();
            expectedExit = 1; // Qt's own status when the display connection breaks
        } else {
            signalProgram(SIGKILL);
            QVERIFY(waitProgramEnded());
            // Nothing could be given back at that moment.
            QCOMPARE(status(alice), u"LOCALHOLD"_s);
            QVERIFY(isRingingWord(status(callTo(u"carol"_s))));
            QVERIFY(QFile::exists(recordPath()));
            QVERIFY(startProgram());
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(recordPath()), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(wireProblems({alice, dave}), QString(), 5000);
            toEnd.restart();
            signalProgram(SIGTERM);
        }
        QVERIFY(waitProgramEnded());
        qInfo("%s: ended %lld ms after the request", qPrintable(how), qint64(toEnd.elapsed()));
        QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program.exitCode(), expectedExit);
        if (how.startsWith(u"SIG"_s)) {
            const QString line = how.section(u',', 0, 0) == u"SIGKILL"_s ? u"SIGTERM"_s : how;
            QVERIFY2(m_stderr.contains((line + u" received"_s).toLatin1()), m_stderr.constData());
        }

        // On the wire: the conference is whole again, nothing rings, nothing is left to give back.
        QList<int> inProgress{alice, dave};
        if (erin)
            inProgress.append(erin);
        if (phase == u"joining")
            inProgress.append(callTo(u"carol"_s));
        QTRY_COMPARE_WITH_TIMEOUT(wireProblems(inProgress), QString(), 5000);
        QVERIFY(!QFile::exists(recordPath()));
        if (phase == u"holding")
            QVERIFY(callTo(u"carol"_s) == 0); // never placed
    }

    // A second signal does not wait for the tidy-up. Skype stands still, so the first one cannot
    // have finished; SIGTERM then SIGINT, since two of the same kind may arrive as one.
    void secondSignalEndsAtOnce()
    {
        const int alice = callInProgress(u"alice"_s);
        QVERIFY(alice > 0);
        QVERIFY(startHosting());
        QVERIFY(carolsCallPlaced());
        QTRY_VERIFY(recordedNewCall() == callTo(u"carol"_s));
        m_sim.pause();
        signalProgram(SIGTERM);
        signalProgram(SIGINT);
        QVERIFY(waitProgramEnded(2000));
        QCOMPARE(m_program.exitStatus(), QProcess::CrashExit); // ended by the signal itself
        m_sim.unpause();
        // What it could not give back waits in the record for the next start.
        QVERIFY(QFile::exists(recordPath()));
        QVERIFY(startProgram());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(recordPath()), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(wireProblems({alice}), QString(), 5000);
    }

    // Skype answers slowly, or stops answering, in the middle of the add, and then the program is
    // asked to end: it ends within its second for giving back whatever the client does (a command
    // that hangs is given up), with 0. A slow client gets everything back; from a hung one, the
    // next start gives back what was left.
    void endWhileSkypeIsSlowOrHangs_data()
    {
        QTest::addColumn<int>("replyDelayMs");
        QTest::newRow("slow") << 100;
        QTest::newRow("hung, stopped by the system") << -2;
        QTest::newRow("hung, answering nothing") << -1;
    }
    void endWhileSkypeIsSlowOrHangs()
    {
        QFETCH(int, replyDelayMs);
        const int alice = callInProgress(u"alice"_s);
        QVERIFY(alice > 0);
        QVERIFY(startHosting());
        QVERIFY(carolsCallPlaced());
        QTRY_VERIFY(recordedNewCall() == callTo(u"carol"_s));
        if (replyDelayMs == -2)
            m_sim.pause();
        else
            QCOMPARE(controlError(m_sim.control().SetReplyDelay(replyDelayMs)), QString());
        // A command of the add waits for the client when the end comes (a stopped client hears
        // nothing, so its wait is left to the add's next reading).
        if (replyDelayMs != -2)
            QVERIFY(served(u"GET CALL %1 STATUS"_s.arg(callTo(u"carol"_s))));
        signalProgram(SIGTERM);
        QElapsedTimer toEnd;
        toEnd.start();
        QVERIFY(waitProgramEnded(10000));
        qInfo("ended %lld ms after SIGTERM with Skype %s", qint64(toEnd.elapsed()),
              replyDelayMs >= 0 ? "slow" : "not answering");
        QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program.exitCode(), 0);
        if (replyDelayMs == -2)
            m_sim.unpause();
        else
            QCOMPARE(controlError(m_sim.control().SetReplyDelay(0)), QString());
        if (replyDelayMs >= 0) {
            QTRY_COMPARE_WITH_TIMEOUT(wireProblems({alice}), QString(), 5000);
            QVERIFY(!QFile::exists(recordPath()));
            return;
        }
        QVERIFY(QFile::exists(recordPath()));
        QVERIFY(startProgram());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(recordPath()), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(wireProblems({alice}), QString(), 5000);
    }
};

LUMOTALK_PRIVATE_BUS_MAIN(TestProgramEnd, QCoreApplication)
#include "tst_programend.moc"
