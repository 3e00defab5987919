// The client layer over the real session bus against the running simulator program.

#include "dbusnames.h"
#include "dbustransport.h"
#include "protocol.h"
#include "simprocess.h"
#include "skypeclient.h"
#include "taskwait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// What the contact does to a ringing call.
using RemoteAction = QDBusPendingReply<> (SimControlProxy::*)(int);

// One program using the client: a SkypeClient on its own bus connection, recording every event.
// Like the real program, it asks to attach again whenever the client becomes available.
class Program final
{
public:
    // Reads the transport's unique bus name before the transport moves into the SkypeClient,
    // because after std::move the local unique_ptr is null. Each handler uses the client as its
    // context object, so recording stops when the client is destroyed (see the reset in the
    // notification test). A status of AttachAvailable triggers a fresh Attach, so a client that
    // comes back gets attached to again without the test asking.
    Program()
    {
        auto transport = std::make_unique<DBusTransport>();
        // Must come before the move on the next line; busName is the address a fake Notify is sent
        // to in notificationsComeOnlyFromTheClient.
        busName = transport->uniqueName();
        skype = std::make_unique<SkypeClient>(std::move(transport));
        SkypeClient *s = skype.get();
        // Records every status, including a pending one that only a slow handshake produces;
        // settledStatuses filters that one out again.
        QObject::connect(s, &SkypeClient::OnAttachmentStatus, s, [this, s](int status) {
            statuses.append(status);
            // Re-attaching here gives the sequence not available, available, success each time the
            // simulator starts. Read with the list at the end of clientRestartsAndComesBack, that
            // is why attachFollowsTheSimulatorComingAndGoing expects {3, 4, 0} and then 3 after a
            // stop.
            if (status == Protocol::AttachAvailable)
                s->Attach(Protocol::Version);
        });
        QObject::connect(s, &SkypeClient::OnCallStatus, s, [this](const SkypeCall &call, int status) {
            callStatuses.append({call.Id(), status});
        });
        // Keeps the message object as well as its id and status, so a test can read the body of
        // the newest received message through messages.
        QObject::connect(s, &SkypeClient::OnMessageStatus, s,
                         [this](const SkypeChatMessage &message, int status) {
                             messages.append(message);
                             messageStatuses.append({message.Id(), status});
                         });
    }

    // Looks only at the last status, so it also returns true at once if the program is already
    // attached. Gives up after 5 s and returns false if success never arrives, for example when
    // the person has to authorize first.
    bool attach()
    {
        skype->Attach(Protocol::Version);
        return QTest::qWaitFor([this] { return lastStatus() == Protocol::AttachSuccess; }, 5000);
    }

    // Attachment statuses without "pending": that one shows only if the handshake is slow.
    QList<int> settledStatuses() const
    {
        // removeAll drops every pending entry, not just the first, so lists can be compared
        // whatever the timing.
        QList<int> settled = statuses;
        settled.removeAll(Protocol::AttachPendingAuthorization);
        return settled;
    }

    // Keeps the statuses of one call in the order they were reported, for comparing whole life
    // cycles or the newest status.
    QList<int> statusesOfCall(int id) const
    {
        QList<int> result;
        for (const auto &[call, status] : callStatuses) {
            if (call == id)
                result.append(status);
        }
        return result;
    }

    // Without the empty check, constLast on an empty list is undefined. -2 lets a wait for a
    // particular status keep polling before anything has been heard.
    int lastStatus() const { return statuses.isEmpty() ? -2 : statuses.constLast(); }

    // Order-free checks: true if that exact (id, status) pair was reported at any time, whatever
    // came after it.
    bool heardCall(int id, int status) const { return callStatuses.contains({id, status}); }
    bool heardMessage(int id, int status) const { return messageStatuses.contains({id, status}); }

    // Held by pointer so a test can reset it and make this program leave the bus while another
    // program stays.
    std::unique_ptr<SkypeClient> skype;
    QString busName;
    QList<int> statuses;
    QList<std::pair<int, int>> callStatuses;
    QList<std::pair<int, int>> messageStatuses;
    QList<SkypeChatMessage> messages;
};

// For an empty array this gives an empty object. Its value() then reads as an empty string, so a
// comparison fails cleanly instead of reading past the end.
QJsonObject lastOf(const QJsonArray &array)
{
    return array.isEmpty() ? QJsonObject() : array.last().toObject();
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a pointer to a SimControlProxy member function as a data
// column.
Q_DECLARE_METATYPE(RemoteAction)

class TestDBusTransport final : public QObject
{
    Q_OBJECT

private slots:
    void attachFollowsTheSimulatorComingAndGoing();
    void callLifeOverTheBus();
    void remoteSideEndsRinging_data();
    void remoteSideEndsRinging();
    void chatMessagesKeepEveryCharacter();
    void everyAttachedProgramHearsEveryNotification();
    void notificationsComeOnlyFromTheClient();
    void attachWaitsForThePersonWithoutBlockingOthers();
    void lostSimulatorMidCommandIsAnError_data();
    void lostSimulatorMidCommandIsAnError();
    void takenNameStopsTheSimulator_data();
    void takenNameStopsTheSimulator();
    void controlInterfaceRoundTrip();
    void lostAndLateReplies_data();
    void lostAndLateReplies();
    void clientRestartsAndComesBack();
};

void TestDBusTransport::attachFollowsTheSimulatorComingAndGoing()
{
    SimProcess sim;
    Program program;
    program.skype->Attach(Protocol::Version);
    // With no simulator running, the attach is answered with not available alone, and commands
    // fail rather than wait.
    QTRY_COMPARE(program.statuses, QList<int>{Protocol::AttachNotAvailable});
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(program.skype->CurrentUser().Handle()));

    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    QTRY_COMPARE_WITH_TIMEOUT(program.settledStatuses(), (QList<int>{3, 4, 0}), 5000);
    QCOMPARE(awaitTask(program.skype->CurrentUser().Handle()), u"me.lumo"_s);

    sim.stop();
    // Stopping the simulator appends not available to the earlier three statuses; nothing else may
    // appear in between.
    QTRY_COMPARE_WITH_TIMEOUT(program.settledStatuses(), (QList<int>{3, 4, 0, 3}), 5000);
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(program.skype->CurrentUser().Handle()));

    // A new simulator is a new client: the program attaches to it without being told twice.
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    QTRY_COMPARE_WITH_TIMEOUT(program.settledStatuses(), (QList<int>{3, 4, 0, 3, 4, 0}), 5000);
    QCOMPARE(awaitTask(program.skype->CurrentUser().Handle()), u"me.lumo"_s);
}

void TestDBusTransport::callLifeOverTheBus()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    // The test expects the call to keep ringing until it answers the call itself through the
    // control interface a few steps later.
    QCOMPARE(controlError(sim.control().SetBehaviour(u"alice"_s, u"never"_s, -1)), QString());
    Program program;
    QVERIFY(program.attach());

    SkypeCall call = awaitTask(program.skype->PlaceCall(u"alice"_s));
    const int id = call.Id();
    QTRY_VERIFY(program.heardCall(id, Protocol::CallRinging));
    // The ringing notification is awaited first, so the queried status is already settled when it
    // is read.
    QCOMPARE(awaitTask(call.Status()), int(Protocol::CallRinging));
    QCOMPARE(awaitTask(call.PartnerHandle()), u"alice"_s);
    QCOMPARE(awaitTask(program.skype->ActiveCalls().Count()), 1);
    // The collection is indexed from 1 here: with Count() == 1, Item(1) is the only active call.
    QCOMPARE(awaitTask(program.skype->ActiveCalls().Item(1)).Id(), id);

    QCOMPARE(controlError(sim.control().Answer(id)), QString());
    QTRY_VERIFY(program.heardCall(id, Protocol::CallInProgress));
    awaitTask(call.Hold());
    QTRY_VERIFY(program.heardCall(id, Protocol::CallLocalHold));
    awaitTask(call.Resume());
    // Resume is checked through the newest status, because in progress was already heard once
    // before the hold.
    QTRY_COMPARE(program.statusesOfCall(id).constLast(), int(Protocol::CallInProgress));
    QCOMPARE(controlError(sim.control().HangUp(id)), QString());
    QTRY_VERIFY(program.heardCall(id, Protocol::CallFinished));

    QCOMPARE(program.statusesOfCall(id),
             (QList<int>{Protocol::CallRouting, Protocol::CallRinging, Protocol::CallInProgress,
                         Protocol::CallLocalHold, Protocol::CallInProgress, Protocol::CallFinished}));
    QCOMPARE(awaitTask(call.Status()), int(Protocol::CallFinished));
    QCOMPARE(awaitTask(program.skype->ActiveCalls().Count()), 0);

    // The simulator served exactly what the program sent, and told the program what it did.
    const QString hold = u"ALTER CALL %1 HOLD"_s.arg(id);
    // waitServed looks through what the simulator handled. For HOLD the reply echoes the command
    // text exactly.
    QVERIFY(sim.waitServed(
        [&](const QString &command, const QString &reply) { return command == hold && reply == hold; }));
    QCOMPARE(lastOf(jsonArray(sim.control().Calls())).value(u"status"_s).toString(), u"FINISHED"_s);
}

void TestDBusTransport::remoteSideEndsRinging_data()
{
    QTest::addColumn<RemoteAction>("action");
    QTest::addColumn<int>("status");
    // Each row pairs a control action on a ringing call with the status the program must see last.
    // Hanging up while ringing is expected to read as refused, the same as refuse.
    QTest::newRow("answer") << &SimControlProxy::Answer << int(Protocol::CallInProgress);
    QTest::newRow("refuse") << &SimControlProxy::Refuse << int(Protocol::CallRefused);
    QTest::newRow("busy") << &SimControlProxy::Busy << int(Protocol::CallBusy);
    QTest::newRow("hang up") << &SimControlProxy::HangUp << int(Protocol::CallRefused);
}

void TestDBusTransport::remoteSideEndsRinging()
{
    QFETCH(RemoteAction, action);
    QFETCH(int, status);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    QCOMPARE(controlError(sim.control().SetBehaviour(u"carol"_s, u"never"_s, -1)), QString());
    Program program;
    QVERIFY(program.attach());

    const int id = awaitTask(program.skype->PlaceCall(u"carol"_s)).Id();
    QTRY_VERIFY(program.heardCall(id, Protocol::CallRinging));
    // Calls the chosen member through the proxy; an empty controlError result means the control
    // call succeeded.
    QCOMPARE(controlError((sim.control().*action)(id)), QString());
    QTRY_COMPARE(program.statusesOfCall(id).constLast(), status);
}

void TestDBusTransport::chatMessagesKeepEveryCharacter()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    Program program;
    QVERIFY(program.attach());

    // Leading blanks, line feeds and characters beyond the BMP cross the bus untouched.
    const QString body = u"  Grüße\n日本語 ☆ 😀 \"quoted\" <b>not bold</b>"_s;
    // Say returns the new message's id, which is greater than zero on success.
    const int id = sim.control().Say(u"alice"_s, u"alice"_s, body).value();
    QVERIFY(id > 0);
    QTRY_VERIFY(program.heardMessage(id, Protocol::MessageReceived));
    // Takes the newest recorded message; the id check on the next line fails the test if a later
    // notification came in between.
    const SkypeChatMessage message = program.messages.constLast();
    QCOMPARE(message.Id(), id);
    QCOMPARE(awaitTask(message.Body()), body);
    QCOMPARE(awaitTask(message.FromHandle()), u"alice"_s);

    // The program answers in the same chat; the simulator shows it as the local user's.
    const SkypeChat chat = awaitTask(message.Chat());
    const int sent = awaitTask(chat.SendMessage(u"/host"_s)).Id();
    QTRY_VERIFY(program.heardMessage(sent, Protocol::MessageSent));
    QVERIFY(program.messageStatuses.indexOf({sent, Protocol::MessageSending}) <
            program.messageStatuses.indexOf({sent, Protocol::MessageSent}));
    // Looks the chat up on the control side by the name the program reads, so both sides must
    // agree on chat names.
    const QJsonObject shown = lastOf(jsonArray(sim.control().Messages(awaitTask(chat.Name()))));
    QCOMPARE(shown.value(u"body"_s).toString(), u"/host"_s);
    QCOMPARE(shown.value(u"sender"_s).toString(), u"me.lumo"_s);
}

void TestDBusTransport::everyAttachedProgramHearsEveryNotification()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    Program first;
    Program second;
    QVERIFY(first.attach());
    QVERIFY(second.attach());

    const int message = sim.control().Say(u"bob"_s, u"bob"_s, u"/join"_s).value();
    QTRY_VERIFY(first.heardMessage(message, Protocol::MessageReceived));
    QTRY_VERIFY(second.heardMessage(message, Protocol::MessageReceived));

    // A call one program places is news for the other one too.
    const int call = awaitTask(first.skype->PlaceCall(u"dave"_s)).Id();
    // Only first placed the call, yet second must hear its busy status, and first as well.
    QTRY_VERIFY(second.heardCall(call, Protocol::CallBusy));
    QTRY_VERIFY(first.heardCall(call, Protocol::CallBusy));

    // One program leaving does not cost the other its notifications.
    first.skype.reset();
    const int incoming = sim.control().CallMe(u"alice"_s).value();
    QVERIFY(incoming > 0);
    QTRY_VERIFY(second.heardCall(incoming, Protocol::CallRinging));
}

void TestDBusTransport::notificationsComeOnlyFromTheClient()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    Program program;
    QVERIFY(program.attach());

    // Another program on the bus tries to pass off a message as the client's.
    QDBusMessage fake = QDBusMessage::createMethodCall(program.busName, DBusNames::ClientPath,
                                                       DBusNames::ClientInterface, DBusNames::ClientNotify);
    fake << u"CHATMESSAGE 424242 STATUS RECEIVED"_s;
    const QDBusPendingCall delivered = QDBusConnection::sessionBus().asyncCall(fake);
    // Waiting for delivery makes sure the fake was handled before the real message. Once the real
    // one has been heard, the fake's absence means it was ignored, not merely delayed.
    QTRY_VERIFY(delivered.isFinished());

    const int real = sim.control().Say(u"alice"_s, u"alice"_s, u"real"_s).value();
    QTRY_VERIFY(program.heardMessage(real, Protocol::MessageReceived));
    QVERIFY(!program.heardMessage(424242, Protocol::MessageReceived));
}

void TestDBusTransport::attachWaitsForThePersonWithoutBlockingOthers()
{
    SimProcess sim;
    // With --no-auto-allow, every attach waits until Authorize is called through the control
    // interface.
    QVERIFY2(sim.start({u"--no-auto-allow"_s}), qPrintable(sim.errorText()));
    Program allowed;
    allowed.skype->Attach(Protocol::Version);
    QTRY_COMPARE(allowed.statuses, QList<int>{Protocol::AttachPendingAuthorization});

    // While that attach waits, the simulator goes on serving everyone else.
    QCOMPARE(jsonArray(sim.control().Calls()), QJsonArray());
    // Authorize returns how many waiting attaches it resolved; exactly one is waiting here.
    QCOMPARE(sim.control().Authorize(true).value(), 1);
    QTRY_COMPARE(allowed.lastStatus(), int(Protocol::AttachSuccess));
    QCOMPARE(awaitTask(allowed.skype->CurrentUser().Handle()), u"me.lumo"_s);

    Program refused;
    refused.skype->Attach(Protocol::Version);
    int resolved = 0;
    // The refused attach may not have reached the simulator yet, so Authorize can return 0 at
    // first. QTRY repeats the expression and adds up the results until something is resolved, and
    // the next check requires the total to be exactly 1.
    QTRY_VERIFY((resolved += sim.control().Authorize(false).value()) > 0);
    QCOMPARE(resolved, 1);
    QTRY_COMPARE(refused.lastStatus(), int(Protocol::AttachRefused));
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(refused.skype->CurrentUser().Handle()));
}

void TestDBusTransport::lostSimulatorMidCommandIsAnError_data()
{
    QTest::addColumn<bool>("killed");
    QTest::addColumn<int>("timeoutMs");
    // Stopped: only the time limit ends the wait. Killed: the bus reports the loss at once,
    // long before the (long) time limit.
    QTest::newRow("stopped") << false << 1000;
    // Killed uses a 60 s limit so that an end well inside 20 s proves the bus reported the loss,
    // not the time-out.
    QTest::newRow("killed") << true << 60000;
}

void TestDBusTransport::lostSimulatorMidCommandIsAnError()
{
    QFETCH(bool, killed);
    QFETCH(int, timeoutMs);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    Program program;
    QVERIFY(program.attach());
    // Set after attaching, so only the command below runs under the short or long limit.
    program.skype->setCommandTimeout(timeoutMs);

    sim.pause();
    // The kill has to land while the command below is already waiting, so a separate thread sends
    // SIGKILL 300 ms later.
    std::thread killer;
    if (killed) {
        const pid_t pid = pid_t(sim.pid());
        killer = std::thread([pid] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(pid, SIGKILL);
        });
    }
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(program.skype->CurrentUser().Handle()));
    // A std::thread that is still joinable calls std::terminate when destroyed, so it is joined on
    // every path that reaches here.
    if (killer.joinable())
        killer.join();
    // Not a hang: the wait ended within its bound (and for a kill, far sooner).
    QVERIFY2(elapsed.elapsed() < (killed ? 20000 : timeoutMs + 10000),
             qPrintable(QString::number(elapsed.elapsed())));

    // Only a killed process leaves the bus, so only then must the program see not available.
    if (killed)
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), int(Protocol::AttachNotAvailable), 5000);
    // Ends the paused simulator in the stopped case before the test returns.
    sim.stop();
}

void TestDBusTransport::takenNameStopsTheSimulator_data()
{
    QTest::addColumn<bool>("bySimulator");
    QTest::addColumn<QString>("name");
    QTest::newRow("another client") << false << DBusNames::ApiService;
    QTest::newRow("another simulator") << true << DBusNames::SimControlService;
}

void TestDBusTransport::takenNameStopsTheSimulator()
{
    QFETCH(bool, bySimulator);
    QFETCH(QString, name);
    SimProcess first;
    // The scope guard removes this named connection on every way out of the test, including a
    // failed QVERIFY.
    QDBusConnection squatter = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"squatter"_s);
    const auto leave = qScopeGuard([] { QDBusConnection::disconnectFromBus(u"squatter"_s); });
    // Either a first simulator already holds both names, or a plain connection takes the client's
    // API name.
    if (bySimulator)
        QVERIFY2(first.start(), qPrintable(first.errorText()));
    else
        QVERIFY(squatter.registerService(DBusNames::ApiService));

    SimProcess second;
    // The second simulator must fail to start, and its error must name the taken service and must
    // not read as a clean exit with code 0.
    QVERIFY(!second.start());
    QVERIFY(!second.isRunning());
    QVERIFY2(second.errorText().contains(name), qPrintable(second.errorText()));
    QVERIFY2(second.errorText().contains(u"already taken"_s), qPrintable(second.errorText()));
    QVERIFY2(!second.errorText().contains(u"exited with code 0"_s), qPrintable(second.errorText()));
}

void TestDBusTransport::controlInterfaceRoundTrip()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    Program program;
    QVERIFY(program.attach());

    // Served tells what the program asked and what it got.
    QCOMPARE(awaitTask(program.skype->CurrentUser().Handle()), u"me.lumo"_s);
    QVERIFY(sim.waitServed([](const QString &command, const QString &reply) {
        return command == u"GET CURRENTUSERHANDLE"_s && reply == u"CURRENTUSERHANDLE me.lumo"_s;
    }));
    bool inTraffic = false;
    // Each traffic entry carries a kind and a text; the program's own command must appear among
    // them as a command.
    for (const QJsonValue &entry : jsonArray(sim.control().Traffic())) {
        inTraffic |= entry[u"kind"_s] == u"command"_s && entry[u"text"_s] == u"GET CURRENTUSERHANDLE"_s;
    }
    QVERIFY(inTraffic);
    // After ClearTraffic the log must be empty, so entries are not kept elsewhere.
    QCOMPARE(controlError(sim.control().ClearTraffic()), QString());
    QCOMPARE(jsonArray(sim.control().Traffic()), QJsonArray());

    // A chat can be named by its name, its topic or the contact of a dialog.
    const QJsonArray chats = jsonArray(sim.control().Chats());
    QVERIFY(!chats.isEmpty());
    const QJsonObject chat = chats.first().toObject();
    const QString name = chat[u"name"_s].toString();
    // Uses the first chat's last member as the sender, and then names the chat by its name, its
    // topic if it has one, and the contact alice for a dialog.
    const QString member = chat[u"members"_s].toArray().last().toString();
    QVERIFY(sim.control().Say(member, name, u"by name"_s).value() > 0);
    if (!chat[u"topic"_s].toString().isEmpty())
        QVERIFY(sim.control().Say(member, chat[u"topic"_s].toString(), u"by topic"_s).value() > 0);
    QCOMPARE(lastOf(jsonArray(sim.control().Messages(name)))[u"sender"_s].toString(), member);
    QVERIFY(sim.control().Say(u"alice"_s, u"alice"_s, u"in the dialog"_s).value() > 0);
    QCOMPARE(lastOf(jsonArray(sim.control().Messages(u"alice"_s)))[u"body"_s].toString(), u"in the dialog"_s);

    // Failures come back as errors with readable texts.
    const std::pair<QDBusPendingCall, QString> failures[] = {
        {sim.control().Say(u"alice"_s, u"no such chat"_s, u"x"_s), u"no such chat"_s},
        {sim.control().SetBehaviour(u"nobody"_s, u"answer"_s, -1), u"nobody"_s},
        {sim.control().SetBehaviour(u"alice"_s, u"sing"_s, -1), u"sing"_s},
        {sim.control().Answer(999999), u"Unknown call"_s},
    };
    for (const auto &[reply, text] : failures) {
        const QString error = controlError(reply);
        QVERIFY2(error.contains(text), qPrintable(error));
    }

    // The client's state as the program reads it follows the control interface.
    QCOMPARE(controlError(sim.control().SetSilentMode(true)), QString());
    // The control interface changes the client's state, and the program's next read sees that
    // change.
    QVERIFY(awaitTask(program.skype->SilentMode()));
    QCOMPARE(controlError(sim.control().SetSilentMode(false)), QString());
    QVERIFY(!awaitTask(program.skype->SilentMode()));

    const int call = sim.control().CallMe(u"alice"_s).value();
    QVERIFY(call > 0);
    QCOMPARE(lastOf(jsonArray(sim.control().Calls()))[u"direction"_s].toString(), u"incoming"_s);
    QCOMPARE(controlError(sim.control().LocalAnswer(call)), QString());
    QCOMPARE(lastOf(jsonArray(sim.control().Calls()))[u"status"_s].toString(), u"INPROGRESS"_s);

    // Reset clears the stored messages and ends the calls, which the program sees as zero active
    // calls.
    QCOMPARE(controlError(sim.control().Reset()), QString());
    QVERIFY(jsonArray(sim.control().Messages(u"alice"_s)).isEmpty());
    QCOMPARE(awaitTask(program.skype->ActiveCalls().Count()), 0);
}

void TestDBusTransport::lostAndLateReplies_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("stopMs");
    QTest::addColumn<int>("answerAgainAfterMs"); // StopAnswering(0) then; -1: never
    QTest::addColumn<int>("commandTimeoutMs");
    QTest::addColumn<bool>("answered");
    // Row example: answers again within the wait stops answering for 60 s, resumes after 300 ms,
    // and has a 5000 ms limit, so the reply arrives. After the wait resumes at 1000 ms, past its
    // 300 ms limit, so the command fails. By itself stops for only 1000 ms, still more than the
    // 300 ms limit.
    QTest::newRow("dropped reply") << u"drop"_s << 0 << -1 << 500 << false;
    QTest::newRow("answers again within the wait") << u"stop"_s << 60000 << 300 << 5000 << true;
    QTest::newRow("answers again after the wait") << u"stop"_s << 60000 << 1000 << 300 << false;
    QTest::newRow("answers again by itself") << u"stop"_s << 1000 << -1 << 300 << false;
}

// A reply that never comes, or comes late, as the program sees it; the client answers the
// program again afterwards.
void TestDBusTransport::lostAndLateReplies()
{
    QFETCH(QString, fault);
    QFETCH(int, stopMs);
    QFETCH(int, answerAgainAfterMs);
    QFETCH(int, commandTimeoutMs);
    QFETCH(bool, answered);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    Program program;
    QVERIFY(program.attach());
    program.skype->setCommandTimeout(commandTimeoutMs);
    if (fault == u"drop")
        QCOMPARE(controlError(sim.control().DropReply(u"GET SILENT_MODE"_s)), QString());
    else
        QCOMPARE(controlError(sim.control().StopAnswering(stopMs)), QString());
    if (answerAgainAfterMs >= 0)
        QTimer::singleShot(answerAgainAfterMs, &sim, [&sim] { sim.control().StopAnswering(0); });

    QElapsedTimer waited;
    waited.start();
    bool gotReply = true;
    try {
        // Only a SkypeError counts as no reply; any other exception goes on up to the test
        // framework.
        awaitTask(program.skype->SilentMode());
    } catch (const SkypeError &) {
        gotReply = false;
    }
    QCOMPARE(gotReply, answered);
    // With 300 ms the reply must take at least 270 ms, as 300 * 9 / 10 = 270.
    if (answered) // not before the client answered again (a coarse timer may fire 5% early)
        QVERIFY2(waited.elapsed() >= answerAgainAfterMs * 9 / 10,
                 qPrintable(QString::number(waited.elapsed())));
    // In every row the client layer has to count the client as answering again, and the next
    // command is then answered normally.
    QTRY_VERIFY_WITH_TIMEOUT(program.skype->isAnswering(), 5000);
    QCOMPARE(awaitTask(program.skype->SilentMode()), false);
}

// A client restart: the program loses its attachment and its calls, and attaches again once the
// client is back.
void TestDBusTransport::clientRestartsAndComesBack()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    Program program;
    QVERIFY(program.attach());
    const int call = sim.control().CallMe(u"alice"_s).value();
    QCOMPARE(controlError(sim.control().LocalAnswer(call)), QString());
    QCOMPARE(awaitTask(program.skype->ActiveCalls().Count()), 1);

    // GoAway(60000) removes the client from the bus. The simulator then finishes the call without
    // telling the program.
    QCOMPARE(controlError(sim.control().GoAway(60000)), QString());
    QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), int(Protocol::AttachNotAvailable), 5000);
    QCOMPARE(lastOf(jsonArray(sim.control().Calls()))[u"status"_s].toString(), u"FINISHED"_s);
    QVERIFY(!program.heardCall(call, Protocol::CallFinished)); // a client that restarts says nothing
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(program.skype->CurrentUser().Handle()));

    // Back sooner than first said.
    QCOMPARE(controlError(sim.control().GoAway(0)), QString());
    QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), int(Protocol::AttachSuccess), 5000);
    // Only the last three settled statuses are compared, so the statuses from the first attach do
    // not matter.
    QCOMPARE(program.settledStatuses().mid(program.settledStatuses().size() - 3),
             (QList<int>{Protocol::AttachNotAvailable, Protocol::AttachAvailable, Protocol::AttachSuccess}));
    // No call survives the restart, and the program sees none after attaching again.
    QCOMPARE(awaitTask(program.skype->ActiveCalls().Count()), 0);
    QCOMPARE(awaitTask(program.skype->CurrentUser().Handle()), u"me.lumo"_s);
}

LUMOTALK_PRIVATE_BUS_MAIN(TestDBusTransport, QCoreApplication)

#include "tst_dbustransport.moc"
