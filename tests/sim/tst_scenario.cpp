// The scenario player of skypesim: what a scenario file may say (each kind of mistake with the
// message that names its step), and how a good one plays on a running world.

#include "apiserver.h"
#include "protocol.h"
#include "protocolextras.h"
#include "scenario.h"
#include "world.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The demo conference's topic. Scenario::findChat accepts a chat name, a contact's handle or a
// chat's topic, so the scenarios below name this same chat by this text.
const QString Group = u"Lumotalk demo conference"_s;

// Defined at the end, out of the way of the test class.
QByteArray oneStep(const char *step);
WorldSetup quickWorld();

// Plays json on a real-time world until the player finishes; the finished() arguments.
struct Run
{
    // False both when the player reports failure and when play() gives up before a finish: a load
    // error or no finish within 20 s. message then says which.
    bool ok = false;
    // On success this is the player's summary, such as "played to the end (14 steps)". On a load
    // error it is the parser's error prefixed with "load: ".
    QString message;
    // Holds only the non-empty narrations, in the order their steps started.
    QStringList narrations;
};

// Loads first and returns without creating a player if validation fails. Otherwise the spy and the
// stepStarted connection are in place before start(), so nothing emitted during start() is missed.
// onStart runs synchronously right after start(). Its own waits spin the event loop, so the player
// advances while it drives the player.
Run play(World &world, ApiServer &server, const QByteArray &json,
         const std::function<void(ScenarioPlayer &)> &onStart = nullptr)
{
    Run run;
    QString error;
    // Validation needs the world because contacts, senders, chats and memberships are checked at
    // load time, not while playing.
    std::optional<Scenario> scenario = Scenario::fromJson(json, world, &error);
    if (!scenario) {
        run.message = u"load: "_s + error;
        return run;
    }
    ScenarioPlayer player(&world, &server);
    QSignalSpy finished(&player, &ScenarioPlayer::finished);
    // The player is the context object, so the connection ends when the player goes out of scope
    // at the end of play(). run is declared before player and so outlives it, which keeps the
    // captured reference valid for every emission.
    QObject::connect(&player, &ScenarioPlayer::stepStarted, &player,
                     [&run](int, int, const QString &, const QString &narration) {
                         // stepStarted fires for every step, but only narrated steps are kept. In
                         // goodFilePlays 14 steps start and only 2 carry "narrate", so narrations
                         // holds 2 entries.
                         if (!narration.isEmpty())
                             run.narrations.append(narration);
                     });
    // The scenario is moved into the player; the optional is not read again.
    player.start(std::move(*scenario));
    if (onStart)
        onStart(player);
    // The finish may already have happened inside onStart, for example after stop(). A finished()
    // signal that has already fired does not come again, so waiting then would only run into the
    // 20 s limit.
    if (finished.isEmpty() && !finished.wait(20000)) {
        run.message = u"did not finish"_s;
        return run;
    }
    // finished() carries the outcome first and the message second.
    run.ok = finished.constFirst().at(0).toBool();
    run.message = finished.constFirst().at(1).toString();
    return run;
}

} // namespace

// QtTest runs each private slot as a test, feeding the foo_data rows to foo. Each test that plays
// builds its own World and ApiServer, so runs do not share state. The exception is the second play
// in accountStepsPlay, which reuses its world on purpose.
class TestScenario final : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a scenario with the exact error text. Rows built by oneStep put the bad step
    // second, after a valid narrate step, so their messages name step 2. File-level errors carry
    // no step prefix.
    void badFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");

        // The input is 11 bytes long, so the reported offset is the end of the input, where the
        // array is still open.
        QTest::newRow("not JSON") << QByteArray("{\"steps\": [")
                                  << u"not JSON: unterminated array at offset 11"_s;
        QTest::newRow("not an object")
            << QByteArray("[]") << u"the scenario must be a JSON object with \"steps\""_s;
        QTest::newRow("unknown top key") << QByteArray(R"({"steps": [], "speed": 2})")
                                         << u"unknown key \"speed\" (allowed: title, steps)"_s;
        QTest::newRow("no steps") << QByteArray(R"({"title": "x"})")
                                  << u"\"steps\" is missing or not a list of steps"_s;
        // An empty list is rejected with the same message as a missing one.
        QTest::newRow("empty steps") << QByteArray(R"({"steps": []})")
                                     << u"\"steps\" is missing or not a list of steps"_s;
        // This file has both a bad title and an empty list, yet the title is reported. The title
        // is therefore checked before the steps.
        QTest::newRow("title not text")
            << QByteArray(R"({"title": 3, "steps": []})") << u"\"title\" must be a text"_s;
        // Steps are counted from 1, and the first step is oneStep's narrate step.
        QTest::newRow("step not object") << oneStep("\"say\"") << u"step 2: must be an object with \"do\""_s;
        QTest::newRow("no do")
            << oneStep(R"({"contact": "bob"})")
            << u"step 2: \"do\" is missing or not a text (one of answer, bookmark, busy, callMe, "
               "clearHistory, edit, hangUp, hold, mood, mute, narrate, pause, placeCall, refuse, "
               "remoteAnswer, "
               "remoteHangUp, requestAuthorization, resume, say, setBehaviour, silentMode, userStatus, "
               "waitCall, "
               "waitNotified, waitProgram, waitServed)"_s;
        QTest::newRow("unknown action")
            << oneStep(R"({"do": "dance"})")
            << u"step 2: unknown action \"dance\" (answer, bookmark, busy, callMe, clearHistory, edit, "
               "hangUp, hold, mood, mute, narrate, pause, placeCall, refuse, remoteAnswer, remoteHangUp, "
               "requestAuthorization, resume, say, setBehaviour, silentMode, userStatus, waitCall, "
               "waitNotified, "
               "waitProgram, waitServed)"_s;
        // The allowed keys depend on the action. Every step may have do, afterMs, narrate and
        // mark, plus the keys of its own action: here only contact for callMe.
        QTest::newRow("key of another action")
            << oneStep(R"({"do": "callMe", "contact": "bob", "text": "hi"})")
            << u"step 2 (\"callMe\"): unknown key \"text\" (allowed here: do, afterMs, narrate, mark, contact)"_s;
        QTest::newRow("missing text") << oneStep(R"({"do": "say", "from": "bob", "chat": "bob"})")
                                      << u"step 2 (\"say\"): \"text\" is missing"_s;
        QTest::newRow("empty text") << oneStep(R"({"do": "say", "from": "bob", "chat": "bob", "text": ""})")
                                    << u"step 2 (\"say\"): \"text\" is empty"_s;
        QTest::newRow("narrate without words")
            << oneStep(R"({"do": "narrate"})") << u"step 2 (\"narrate\"): \"narrate\" is missing"_s;
        // afterMs and timeoutMs share one rule: a whole number from 0 to 86400000 ms, which is 24
        // hours. A negative value, a fraction and a text all get the same message.
        QTest::newRow("negative delay")
            << oneStep(R"({"do": "pause", "afterMs": -5})")
            << u"step 2 (\"pause\"): \"afterMs\" must be a whole number of milliseconds "
               "from 0 to 86400000"_s;
        QTest::newRow("fractional timeout")
            << oneStep(R"({"do": "waitProgram", "timeoutMs": 1.5})")
            << u"step 2 (\"waitProgram\"): \"timeoutMs\" must be a whole number of milliseconds from 0 to 86400000"_s;
        QTest::newRow("delay as text")
            << oneStep(R"({"do": "pause", "afterMs": "2 s"})")
            << u"step 2 (\"pause\"): \"afterMs\" must be a whole number of milliseconds "
               "from 0 to 86400000"_s;
        // "zed" is absent from the default world's contacts, and contact names are checked at load
        // time.
        QTest::newRow("unknown contact") << oneStep(R"({"do": "callMe", "contact": "zed"})")
                                         << u"step 2 (\"callMe\"): \"zed\" is not a contact"_s;
        QTest::newRow("contact not a text") << oneStep(R"({"do": "callMe", "contact": 7})")
                                            << u"step 2 (\"callMe\"): \"contact\" must be a text"_s;
        QTest::newRow("unknown sender")
            << oneStep(R"({"do": "say", "from": "zed", "chat": "bob", "text": "hi"})")
            << u"step 2 (\"say\"): \"zed\" is neither the local account nor a contact"_s;
        QTest::newRow("unknown chat")
            << oneStep(R"({"do": "say", "from": "bob", "chat": "Friday call", "text": "hi"})")
            << u"step 2 (\"say\"): no chat \"Friday call\" (give a chat name, a contact's handle or a chat's topic)"_s;
        // Chat membership is checked when loading, so this say fails before any step plays.
        QTest::newRow("sender not in chat")
            << oneStep(R"({"do": "say", "from": "bob", "chat": "alice", "text": "/join"})")
            << u"step 2 (\"say\"): \"bob\" is not a member of the chat \"alice\""_s;
        // The C++ escapes make the JSON text hold two backslashes, which JSON decodes into the
        // pattern CALL (\d+ with its group left open. The message ends with the regular-expression
        // library's own error text.
        QTest::newRow("bad regular expression")
            << oneStep("{\"do\": \"waitServed\", \"match\": \"CALL (\\\\d+\"}")
            << u"step 2 (\"waitServed\"): \"match\" is not a valid regular expression: missing closing parenthesis"_s;
        // Behaviours are words, and some take an optional delay in milliseconds. The same syntax
        // appears as "answer 0" in goodFilePlays.
        QTest::newRow("unknown behaviour")
            << oneStep(R"({"do": "setBehaviour", "contact": "bob", "behaviour": "dance"})")
            << u"step 2 (\"setBehaviour\"): unknown behaviour \"dance\" (answer [ms], refuse [ms], busy, "
               u"noanswer, "
               "never, offline)"_s;
        QTest::newRow("unknown status")
            << oneStep(R"({"do": "waitCall", "contact": "bob", "status": "TALKING"})")
            << u"step 2 (\"waitCall\"): unknown call status \"TALKING\" (a word such as INPROGRESS, "
               u"LOCALHOLD, "
               "FINISHED)"_s;
        QTest::newRow("on not a truth value") << oneStep(R"({"do": "silentMode", "on": "yes"})")
                                              << u"step 2 (\"silentMode\"): \"on\" must be true or false"_s;
        QTest::newRow("unknown user status")
            << oneStep(R"({"do": "userStatus", "status": "SLEEPY"})")
            << u"step 2 (\"userStatus\"): unknown user status \"SLEEPY\" (ONLINE, AWAY, NA, DND, INVISIBLE, "
               "SKYPEME, OFFLINE)"_s;
        // Call statuses and user statuses are separate vocabularies. INPROGRESS is accepted by
        // waitCall but rejected here.
        QTest::newRow("user status is no call status")
            << oneStep(R"({"do": "userStatus", "status": "INPROGRESS"})")
            << u"step 2 (\"userStatus\"): unknown user status \"INPROGRESS\" (ONLINE, AWAY, NA, DND, "
               u"INVISIBLE, "
               "SKYPEME, OFFLINE)"_s;
        QTest::newRow("edit by a non-member")
            << oneStep(R"({"do": "edit", "from": "bob", "chat": "alice", "text": "x"})")
            << u"step 2 (\"edit\"): \"bob\" is not a member of the chat \"alice\""_s;
        // Only a handle that is valid and not already a contact may request authorisation. bob is
        // a contact.
        QTest::newRow("authorisation from a contact")
            << oneStep(R"({"do": "requestAuthorization", "handle": "bob"})")
            << u"step 2 (\"requestAuthorization\"): \"bob\" is not a handle that can ask for authorisation "
               u"(a "
               "valid handle, no contact)"_s;
        QTest::newRow("bookmark without on") << oneStep(R"({"do": "bookmark", "chat": "bob"})")
                                             << u"step 2 (\"bookmark\"): \"on\" is missing"_s;
    }

    // A default World is enough here because loading only reads contacts and chats. fromJson must
    // both return nothing and set the exact text.
    void badFile()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const World world;
        QString actual;
        QVERIFY(!Scenario::fromJson(json, world, &actual));
        QCOMPARE(actual, error);
    }

    // Only the prefix is compared, since the reason after the colon comes from the file system.
    void fileErrorsNameTheFile()
    {
        const World world;
        QString error;
        QVERIFY(!Scenario::fromFile(u"/nonexistent/tour.json"_s, world, &error));
        QVERIFY2(error.startsWith(u"cannot read the scenario file /nonexistent/tour.json: "_s),
                 qPrintable(error));
    }

    // LUMOTALK_SCENARIOS_DIR is a string-literal macro, so it joins the file name at compile time.
    // The shipped tour must load against the default world, not the quick one.
    void shippedTourFitsTheDemoWorld()
    {
        const World world;
        QString error;
        const std::optional<Scenario> tour =
            Scenario::fromFile(QStringLiteral(LUMOTALK_SCENARIOS_DIR "/tour.json"), world, &error);
        QVERIFY2(tour, qPrintable(error));
        QCOMPARE(tour->title, u"Lumotalk tour"_s);
        QCOMPARE(tour->steps.constFirst().action, ScenarioStep::Action::WaitProgram);
        // Every step that acts says why, so the window always has something to show.
        for (const ScenarioStep &step : tour->steps) {
            // A pause holds the player until resume(), and pauseWaitsForResume shows the paused
            // signal carries the step's narration. Without it the window would have nothing to
            // show during the pause.
            if (step.action == ScenarioStep::Action::Pause)
                QVERIFY(!step.narration.isEmpty());
        }
    }

    // A good file acts on the world in order; waits see what happened since the step before.
    void goodFilePlays()
    {
        // quickWorld sets routing, sending and answer/refuse delays to 0, so the waits below are
        // met quickly.
        World world(quickWorld());
        world.setRealTime(true);
        ApiServer server(&world);
        // Trace: alice's /join is delivered and notified. bob's incoming call rings, is answered
        // and is held after 10 ms. dave is set to answer after 0 ms, so the placed call reaches
        // INPROGRESS, and then dave hangs up. Hanging up bob finishes the first call, and silent
        // mode is switched on.
        const Run run = play(world, server, R"({
            "title": "calls",
            "steps": [
                {"do": "say", "from": "alice", "chat": "Lumotalk demo conference", "text": "/join",
                 "narrate": "alice asks"},
                {"do": "waitNotified", "match": "^CHATMESSAGE \\d+ STATUS RECEIVED$"},
                {"do": "callMe", "contact": "bob", "narrate": "bob rings"},
                {"do": "waitCall", "contact": "bob", "status": "RINGING"},
                {"do": "answer", "contact": "bob"},
                {"do": "waitCall", "contact": "bob", "status": "INPROGRESS"},
                {"do": "hold", "contact": "bob", "afterMs": 10},
                {"do": "waitCall", "contact": "bob", "status": "LOCALHOLD"},
                {"do": "setBehaviour", "contact": "dave", "behaviour": "answer 0"},
                {"do": "placeCall", "contact": "dave"},
                {"do": "waitCall", "contact": "dave", "status": "INPROGRESS"},
                {"do": "remoteHangUp", "contact": "dave"},
                {"do": "hangUp", "contact": "bob"},
                {"do": "silentMode", "on": true}
            ]})");
        QVERIFY2(run.ok, qPrintable(run.message));
        QCOMPARE(run.message, u"played to the end (14 steps)"_s);
        QCOMPARE(run.narrations, (QStringList{u"alice asks"_s, u"bob rings"_s}));
        const QList<Message> messages = world.messages(Scenario::findChat(world, Group));
        QCOMPARE(messages.constLast().sender, u"alice"_s);
        QCOMPARE(messages.constLast().body, u"/join"_s);
        const QList<Call> calls = world.calls();
        // Exactly two calls: bob's from callMe first, then dave's from placeCall. Each was ended
        // by a different side, yet both end FINISHED.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).partner, u"bob"_s);
        QCOMPARE(calls.at(0).status, int(Protocol::CallFinished));
        QCOMPARE(calls.at(1).partner, u"dave"_s);
        QCOMPARE(calls.at(1).status, int(Protocol::CallFinished));
        QVERIFY(world.silentMode());
    }

    // The local user's status, mood, microphone, bookmarks and history, edits and authorisation
    // requests, as a person at the window sets them.
    void accountStepsPlay()
    {
        World world(quickWorld());
        world.setRealTime(true);
        ApiServer server(&world);
        // The status is given in lower case here, and the check below shows it still maps to DND.
        const Run run = play(world, server, R"({"steps": [
                {"do": "say", "from": "alice", "chat": "Lumotalk demo conference", "text": "see you at 5"},
                {"do": "edit", "from": "alice", "chat": "Lumotalk demo conference", "text": "see you at 6"},
                {"do": "waitNotified", "match": "^CHATMESSAGE \\d+ EDITED_BY alice$"},
                {"do": "bookmark", "chat": "alice", "on": true},
                {"do": "mood", "text": "In a meeting"},
                {"do": "userStatus", "status": "dnd"},
                {"do": "requestAuthorization", "handle": "new.friend", "text": "Hi!"},
                {"do": "mute", "on": true}
            ]})");
        QVERIFY2(run.ok, qPrintable(run.message));
        const QList<Message> messages = world.messages(Scenario::findChat(world, Group));
        // The edit replaced the body of alice's last message rather than adding a new one, and it
        // recorded who edited it.
        QCOMPARE(messages.constLast().body, u"see you at 6"_s);
        QCOMPARE(messages.constLast().editedBy, u"alice"_s);
        QVERIFY(world.chat(Scenario::findChat(world, u"alice"_s))->bookmarked);
        QCOMPARE(world.moodText(), u"In a meeting"_s);
        QCOMPARE(world.userStatus(), int(ProtocolExtras::UserDoNotDisturb));
        QCOMPARE(world.authorizationRequest(u"new.friend"_s)->text, u"Hi!"_s);
        QVERIFY(!world.isMuted()); // no call talks

        // Second run on the same world: clearHistory applies at step 1, so the edit then finds no
        // message by alice and fails at step 2. The final check shows the applied step is not
        // undone by the later failure.
        const Run cleared = play(world, server, R"({"steps": [{"do": "clearHistory"},
                {"do": "edit", "from": "alice", "chat": "Lumotalk demo conference", "text": "gone?"}]})");
        QVERIFY(!cleared.ok);
        QCOMPARE(cleared.message, u"step 2 (\"edit\"): alice has written nothing in that chat"_s);
        QVERIFY(world.messages().isEmpty());
    }

    // Commands a program sent after the last acting step count, each wait takes its match and
    // what came before, so two waits for the same command need two commands.
    void waitServedTakesInOrder()
    {
        World world(quickWorld());
        world.setRealTime(true);
        ApiServer server(&world);
        // A client registered with the server plays the attached program. Commands invoked through
        // it are what waitServed steps look at.
        const ApiServer::ClientId client = server.addClient();
        const auto send = [&](const QString &command) {
            // Replies are ignored; only the fact that the command was served matters.
            server.invoke(client, command, [](const QString &) {});
        };
        // The first PING is matched by the first wait, and GET CURRENTUSERHANDLE by the second.
        // The third wait cannot reuse either, so it needs the PING sent in onStart after the steps
        // have advanced.
        const Run run = play(world, server, R"({"steps": [
                {"do": "narrate", "narrate": "go"},
                {"do": "waitServed", "match": "^PING$", "timeoutMs": 0},
                {"do": "waitServed", "match": "^GET CURRENTUSERHANDLE$", "timeoutMs": 0},
                {"do": "waitServed", "match": "^PING$", "timeoutMs": 0}
            ]})",
                             [&](ScenarioPlayer &player) {
                                 // Sent before the first wait has begun: it still counts.
                                 send(u"PING"_s);
                                 send(u"GET CURRENTUSERHANDLE"_s);
                                 // The spy exists only from here on. QTRY_COMPARE spins the event
                                 // loop until three stepStarted signals arrive or its default
                                 // timeout passes.
                                 QSignalSpy started(&player, &ScenarioPlayer::stepStarted);
                                 QTRY_COMPARE(started.size(), 3);
                                 // Still running shows the earlier PING was taken by the first
                                 // wait and does not satisfy the last.
                                 QVERIFY(player.isRunning());
                                 send(u"PING"_s);
                             });
        QVERIFY2(run.ok, qPrintable(run.message));
    }

    // Messages are compared by prefix. The outgoing-call row therefore fixes only the step and
    // action, not the reason text.
    void runFailure_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        QTest::newRow("answer with no call")
            << QByteArray(R"({"steps": [{"do": "answer", "contact": "bob"}]})")
            << u"step 1 (\"answer\"): there is no active call with bob"_s;
        // carol never answers, so the placed call stays RINGING. Answering it is then refused,
        // because it is the local user's own outgoing call.
        QTest::newRow("answer an outgoing call")
            << QByteArray(R"({"steps": [{"do": "setBehaviour", "contact": "carol", "behaviour": "never"},
                                        {"do": "placeCall", "contact": "carol"},
                                        {"do": "waitCall", "contact": "carol", "status": "RINGING"},
                                        {"do": "answer", "contact": "carol"}]})")
            << u"step 4 (\"answer\"): "_s;
        QTest::newRow("wait runs out")
            << QByteArray(R"({"steps": [{"do": "waitServed", "match": "^CALL bob$", "timeoutMs": 50}]})")
            << u"step 1 (\"waitServed\"): no command served matched /^CALL bob$/ within 50 ms"_s;
        // "(it is not there)" marks that no call with bob exists at all, rather than one in
        // another status.
        QTest::newRow("call never gets there")
            << QByteArray(R"({"steps": [{"do": "waitCall", "contact": "bob", "status": "INPROGRESS",
                                         "timeoutMs": 50}]})")
            << u"step 1 (\"waitCall\"): the call with bob did not become INPROGRESS (it is not there) within 50 ms"_s;
        QTest::newRow("no program") << QByteArray(R"({"steps": [{"do": "waitProgram", "timeoutMs": 50}]})")
                                    << u"step 1 (\"waitProgram\"): no program attached within 50 ms"_s;
    }

    void runFailure()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        World world(quickWorld());
        world.setRealTime(true);
        ApiServer server(&world);
        const Run run = play(world, server, json);
        QVERIFY(!run.ok);
        QVERIFY2(run.message.startsWith(message), qPrintable(run.message));
    }

    // QVERIFY inside the lambda only returns from the lambda on failure, so the result of the
    // first resume() is carried out in resumedByHand and checked after play() returns.
    void pauseWaitsForResume()
    {
        World world(quickWorld());
        world.setRealTime(true);
        ApiServer server(&world);
        bool resumedByHand = false;
        const Run run = play(world, server, R"({"steps": [
                {"do": "pause", "narrate": "tick the box"},
                {"do": "say", "from": "me.lumo", "chat": "alice", "text": "after the pause"}
            ]})",
                             [&](ScenarioPlayer &player) {
                                 QSignalSpy paused(&player, &ScenarioPlayer::paused);
                                 // Waits up to 5 s for the pause to be reached; the signal's first
                                 // argument is the step's narration.
                                 QVERIFY(paused.wait(5000));
                                 QCOMPARE(paused.constFirst().at(0).toString(), u"tick the box"_s);
                                 // Nothing goes on by itself while paused.
                                 QTest::qWait(100);
                                 QVERIFY(player.isPaused());
                                 // The say step after the pause has not run yet.
                                 QVERIFY(world.messages(Scenario::findChat(world, u"alice"_s)).isEmpty());
                                 resumedByHand = player.resume();
                                 // A second resume() returns false once the player is no longer
                                 // paused.
                                 QVERIFY(!player.resume());
                             });
        QVERIFY(resumedByHand);
        QVERIFY2(run.ok, qPrintable(run.message));
        QCOMPARE(world.messages(Scenario::findChat(world, u"alice"_s)).constLast().body,
                 u"after the pause"_s);
    }

    // stop() is called right after start(), while the player is still at step 1. The callMe step
    // has a 200 ms delay, and the 300 ms wait outlasts it, showing the stop also cancelled the
    // scheduled call.
    void stopEndsAtOnce()
    {
        World world(quickWorld());
        world.setRealTime(true);
        ApiServer server(&world);
        const Run run = play(world, server, R"({"steps": [
                {"do": "narrate", "narrate": "one"},
                {"do": "callMe", "contact": "bob", "afterMs": 200}
            ]})",
                             [](ScenarioPlayer &player) { player.stop(); });
        QVERIFY(!run.ok);
        QCOMPARE(run.message, u"stopped at step 1"_s);
        QTest::qWait(300);
        QVERIFY(world.calls().isEmpty());
    }
};

namespace {

// A step list around one step, so each bad case stays one line.
QByteArray oneStep(const char *step)
{
    // A valid narrate step always comes first, so the inserted step is step 2. This also shows
    // that step errors count positions from 1.
    return QByteArray(R"({"steps": [ {"do": "narrate", "narrate": "first"}, )") + step + "]}";
}

// The demo world, with calls that ring and answer at once, so a run is quick on any machine.
WorldSetup quickWorld()
{
    // Starts from the demo world's own setup, with zero routing and send times.
    WorldSetup setup = World::defaultSetup();
    setup.routingMs = 0;
    setup.sendMs = 0;
    // Only answer and refuse behaviours carry a delay that is cleared here. Contacts with busy,
    // noanswer, never or offline behaviours are left as they are.
    for (Contact &contact : setup.contacts) {
        if (contact.behaviour.kind == Behaviour::Answer || contact.behaviour.kind == Behaviour::Refuse)
            contact.behaviour.delayMs = 0;
    }
    return setup;
}

} // namespace

// Runs with a QCoreApplication and no GUI. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestScenario)
#include "tst_scenario.moc"
