// The client layer against the real simulator, joined in-process: every operation, the attach
// statuses, both notifications, the client's errors and whole call lives, with the simulator's
// clock stepped instead of waited for; and a client that is slow or hangs while the event loop
// must go on and notification handlers must still run one after another.

#include "apiserver.h"
#include "loopbacktransport.h"
#include "protocol.h"
#include "skypeclient.h"
#include "taskwait.h"
#include "world.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <functional>

using namespace Qt::StringLiterals;

// Runs the client layer against the real simulator through an in-process loopback and checks what
// comes back. Each test builds a Rig: a World, an ApiServer over it, and a SkypeClient whose
// transport is a PacedLoopback around a LoopbackTransport, so replies can be held back or never
// given. The Rig records every call status, attachment status and served command text. Tests
// attach, act through the client or directly on the world, step the world's clock with advanceBy,
// and compare those records. awaitTask drives one coroutine to its result; observe lets one run in
// the background and stores how it ended in a CommandOutcome.
Q_DECLARE_METATYPE(SkypeChatMessage)
Q_DECLARE_METATYPE(SkypeCall)

namespace {

using CallEvent = std::pair<int, int>; // call id, status

// The loopback with the client's pace in front: each reply comes replyDelayMs late, or, below 0,
// never (the command still reaches the simulator; only the time-out ends the wait).
class PacedLoopback final : public Transport
{
    Q_OBJECT
public:
    explicit PacedLoopback(ApiServer *server)
        : m_inner(new LoopbackTransport(server, this))
    {
        // The client only ever holds this wrapper, so the inner transport's notifications and
        // availability changes are re-emitted as its own. Without these two connections the client
        // would hear no notification at all.
        connect(m_inner, &Transport::notificationReceived, this, &Transport::notificationReceived);
        connect(m_inner, &Transport::serviceAvailabilityChanged, this,
                &Transport::serviceAvailabilityChanged);
    }

    LoopbackTransport *inner() const { return m_inner; }
    bool isServiceAvailable() const override { return m_inner->isServiceAvailable(); }

    // replyDelayMs is read when each command is sent and copied into its callback, so changing it
    // later does not affect replies already on their way.
    void invokeAsync(const QString &command, int timeoutMs, ReplyHandler done) override
    {
        // Hung-client mode: the command is still sent, with no time-out (-1) and its reply
        // discarded, so the simulator serves it and the served log shows it. The caller hears only
        // the time-out made here after timeoutMs, or nothing at all when timeoutMs is negative.
        if (replyDelayMs < 0) {
            m_inner->invokeAsync(command, -1, [](const TransportResult &) {});
            if (timeoutMs >= 0) {
                QTimer::singleShot(timeoutMs, this, [done = std::move(done), timeoutMs] {
                    done({SkypeError::timeout(u"Skype did not answer within %1 ms."_s.arg(timeoutMs)), {}});
                });
            }
            return;
        }
        // Paced mode: the inner transport's own result, reply or error, is handed on delay ms
        // later. Even with a delay of 0 the singleShot posts it to a later turn of the event loop
        // instead of calling done inside the inner callback.
        m_inner->invokeAsync(
            command, timeoutMs,
            [this, done = std::move(done), delay = replyDelayMs](const TransportResult &result) {
                QTimer::singleShot(delay, this, [done, result] { done(result); });
            });
    }

    // Tests set this after attaching, so the attach handshake itself is never paced.
    int replyDelayMs = 0;

private:
    LoopbackTransport *m_inner;
};

// World, protocol server and one client over the loopback, torn down client first.
struct Rig
{
    // server is built from &world, which works because world is declared above server and members
    // are initialised in declaration order.
    Rig()
        : server(&world)
    {
        // The transport's ownership moves into the client; paced and transport are raw pointers
        // taken before the move and stay valid as long as skype lives.
        auto owned = std::make_unique<PacedLoopback>(&server);
        paced = owned.get();
        transport = owned->inner();
        skype = std::make_unique<SkypeClient>(std::move(owned));
        // Each recorder uses the client as its context object, so the connection ends when the
        // client is destroyed, which happens first at teardown because skype is the last member
        // declared.
        QObject::connect(skype.get(), &SkypeClient::OnCallStatus, skype.get(),
                         [this](const SkypeCall &call, int status) {
                             callEvents.append({call.Id(), status});
                         });
        QObject::connect(skype.get(), &SkypeClient::OnAttachmentStatus, skype.get(),
                         [this](int status) { attachEvents.append(status); });
        // Every command the server answers is logged whatever client sent it, including the attach
        // handshake; attach() clears the log so tests compare only the commands they caused.
        QObject::connect(&server, &ApiServer::served, skype.get(),
                         [this](ApiServer::ClientId, const QString &command, const QString &) {
                             commands.append(command);
                         });
    }

    // Starts the handshake with protocol 8 and runs the event loop for up to 5 s until
    // AttachSuccess is among the attach statuses heard; false if it never comes.
    bool attach()
    {
        skype->Attach(8);
        if (!QTest::qWaitFor([this] { return attachEvents.contains(Protocol::AttachSuccess); }, 5000))
            return false;
        commands.clear();
        return true;
    }

    // The statuses this client has heard for one call, in order.
    QList<int> heard(int callId) const
    {
        // Filters the shared event list by call id and keeps arrival order; for events (5,
        // Routing), (6, Routing), (5, Ringing), heard(5) gives Routing then Ringing.
        QList<int> statuses;
        for (const CallEvent &event : callEvents) {
            if (event.first == callId)
                statuses.append(event.second);
        }
        return statuses;
    }

    // The client's error code; -1 when the operation raised no error or one not the client's.
    int errorCode(const std::function<void()> &operation)
    {
        // Only SkypeError is caught; any other exception leaves this function and fails the test.
        try {
            operation();
        } catch (const SkypeError &error) {
            // A SkypeError that is not a client error also gives -1, so it can never equal an
            // expected protocol code.
            return error.isClientError() ? error.code() : -1;
        }
        return -1;
    }

    // The tests take the world's first chat to be the group chat, whose topic chatOperations
    // expects to be "Lumotalk demo conference".
    QString groupChat() const { return world.chats().constFirst().name; }

    World world;
    ApiServer server;
    PacedLoopback *paced = nullptr;
    LoopbackTransport *transport = nullptr;
    std::unique_ptr<SkypeClient> skype;
    QList<CallEvent> callEvents;
    QList<int> attachEvents;
    QStringList commands;
};

// What one awaited command came to: its result as text, or its error.
struct CommandOutcome
{
    // Set only when the awaited task has finished, with a value or with an error.
    bool done = false;
    QString value;
    std::optional<SkypeError> error;
};

// Callers drop the returned task, so the only record of the result is outcome, which must outlive
// the awaited command. A QString result is stored as it is, any other through QString::number (an
// int 3 becomes "3"), and a void task leaves value empty.
template <typename T> QCoro::Task<> observe(QCoro::Task<T> task, CommandOutcome *outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            const T value = co_await std::move(task);
            if constexpr (std::is_same_v<T, QString>)
                outcome->value = value;
            else
                outcome->value = QString::number(value);
        }
    } catch (const SkypeError &error) {
        // done is still set after an error, so waiting on done covers both endings.
        outcome->error = error;
    }
    outcome->done = true;
}

// A message handler as the program writes one: it holds the notifications behind it while it
// reads the message, so its steps never interleave with the next one's.
QCoro::Task<> readMessage([[maybe_unused]] EventHold hold, SkypeChatMessage message, QStringList *trace)
{
    // The hold parameter lives in the coroutine frame until the coroutine ends, so it spans both
    // awaited reads. The start and end lines in trace show whether two handlers overlapped.
    trace->append(u"start %1"_s.arg(message.Id()));
    const QString body = co_await message.Body();
    const QString from = co_await message.FromHandle();
    trace->append(u"end %1: %2 says %3"_s.arg(message.Id()).arg(from, body));
}

QCoro::Task<> recordMessage([[maybe_unused]] EventHold hold, SkypeChatMessage message, int status,
                            QList<std::pair<QString, int>> *heard)
{
    // status is captured when the signal fires, so a message heard as Sending and then Sent is
    // recorded twice with the same body.
    heard->append({co_await message.Body(), status});
}

} // namespace

class TestSkypeLoopback final : public QObject
{
    Q_OBJECT

private slots:
    void readsTheClient();
    void chatOperations_data();
    void chatOperations();
    void commands();
    void clientErrors_data();
    void clientErrors();
    void attachStatuses();
    void attachPendingAuthorization_data();
    void attachPendingAuthorization();
    void serviceComesAndGoes();
    void messageNotifications();
    void historyEvents_data();
    void historyEvents();
    void answeredCallWholeLife();
    void unansweredCalls_data();
    void unansweredCalls();
    void activeCallsListTheLiveOnes();
    void eventLoopRunsWhileACommandWaits_data();
    void eventLoopRunsWhileACommandWaits();
    void handlersRunOneAfterAnother_data();
    void handlersRunOneAfterAnother();
};

// Every read becomes one command. The second SilentMode read after setSilentMode(true) sees the
// new value, and the log holds GET SILENT_MODE twice, so the answer is not reused from the first
// read.
void TestSkypeLoopback::readsTheClient()
{
    Rig rig;
    QVERIFY(rig.attach());
    QCOMPARE(awaitTask(rig.skype->CurrentUser().Handle()), u"me.lumo"_s);
    QCOMPARE(awaitTask(rig.skype->SilentMode()), false);
    rig.world.setSilentMode(true);
    QCOMPARE(awaitTask(rig.skype->SilentMode()), true);
    QCOMPARE(awaitTask(rig.skype->ActiveCalls().Count()), 0);
    QCOMPARE(rig.commands, (QStringList{u"GET CURRENTUSERHANDLE"_s, u"GET SILENT_MODE"_s,
                                        u"GET SILENT_MODE"_s, u"SEARCH ACTIVECALLS"_s}));
}

// The bodies must come back unchanged: leading and trailing blanks, embedded CR and LF, characters
// outside the BMP, tabs, and 1,048,576 copies of one character.
void TestSkypeLoopback::chatOperations_data()
{
    QTest::addColumn<QString>("body");
    QTest::newRow("plain") << u"/join"_s;
    QTest::newRow("blanks and line feeds") << u"  /host \n second line\r\n "_s;
    QTest::newRow("unicode") << u"ぬむぬむ☆ 😀 \t é"_s;
    QTest::newRow("1 MB") << QString(1024 * 1024, u'ä');
}

void TestSkypeLoopback::chatOperations()
{
    QFETCH(QString, body);
    Rig rig;
    QVERIFY(rig.attach());
    const QString chatName = rig.groupChat();
    const SkypeChat chat = rig.skype->Chat(chatName);
    QCOMPARE(awaitTask(chat.Name()), chatName);
    QCOMPARE(awaitTask(chat.Topic()), u"Lumotalk demo conference"_s);

    // Ours, sent through the client.
    const SkypeChatMessage sent = awaitTask(chat.SendMessage(body));
    // Checked both through the client and directly in the world, so a round trip that altered the
    // text in both directions alike would still be caught.
    QCOMPARE(awaitTask(sent.Body()), body);
    QCOMPARE(awaitTask(sent.FromHandle()), u"me.lumo"_s);
    QCOMPARE(awaitTask(sent.ChatName()), chatName);
    QCOMPARE(rig.world.message(sent.Id())->body, body);

    // A contact's, read back through its chat.
    const qint64 theirs = rig.world.say(u"bob"_s, chatName, body).value;
    const SkypeChatMessage received = rig.skype->Message(int(theirs));
    QCOMPARE(awaitTask(received.Body()), body);
    QCOMPARE(awaitTask(received.FromHandle()), u"bob"_s);
    QCOMPARE(awaitTask(awaitTask(received.Chat()).Topic()), u"Lumotalk demo conference"_s);
}

void TestSkypeLoopback::commands()
{
    Rig rig;
    QVERIFY(rig.attach());
    // The served log shows this command under the id given as Command's first argument, as "#12346
    // SET SILENT_MODE ON".
    awaitTask(rig.skype->SendCommand(rig.skype->Command(12346, u"SET SILENT_MODE ON"_s, {}, true, 1)));
    QVERIFY(rig.world.silentMode());
    QCOMPARE(rig.commands, QStringList{u"#12346 SET SILENT_MODE ON"_s});

    awaitTask(rig.skype->SendCommand(rig.skype->Command(7, u"SET SILENT_MODE OFF"_s, {}, false, 0)));
    QVERIFY(!rig.world.silentMode());

    try {
        // An unknown command comes back as a SkypeError with UnknownCommand; reaching QFAIL means
        // SendCommand returned normally.
        awaitTask(rig.skype->SendCommand(rig.skype->Command(8, u"FROBNICATE"_s, {}, true, 1000)));
        QFAIL("no error raised");
    } catch (const SkypeError &error) {
        QCOMPARE(error.code(), Protocol::Error::UnknownCommand);
    }
}

void TestSkypeLoopback::clientErrors_data()
{
    // Each row names a key in clientErrors' operations table and the protocol error code that
    // operation must raise.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("code");
    QTest::newRow("status of an unknown call")
        << u"unknown call status"_s << int(Protocol::Error::UnknownCall);
    QTest::newRow("hold an unknown call") << u"unknown call hold"_s << int(Protocol::Error::UnknownCall);
    QTest::newRow("call yourself") << u"call self"_s << int(Protocol::Error::CannotCallSelf);
    QTest::newRow("call an invalid handle") << u"call invalid"_s << int(Protocol::Error::InvalidUserHandle);
    QTest::newRow("hold an unanswered call") << u"hold unanswered"_s << int(Protocol::Error::CannotHold);
    QTest::newRow("resume an unanswered call")
        << u"resume unanswered"_s << int(Protocol::Error::CannotResume);
    QTest::newRow("join unanswered calls")
        << u"join unanswered"_s << int(Protocol::Error::CannotCreateConference);
    QTest::newRow("body of an unknown message")
        << u"unknown message"_s << int(Protocol::Error::UnknownMessage);
    QTest::newRow("topic of an unknown chat") << u"unknown chat"_s << int(Protocol::Error::InvalidChatName);
    QTest::newRow("empty message") << u"empty message"_s << int(Protocol::Error::EmptyMessage);
}

void TestSkypeLoopback::clientErrors()
{
    QFETCH(QString, operation);
    QFETCH(int, code);
    Rig rig;
    QVERIFY(rig.attach());
    // carol never answers and the world's clock is never advanced here, so every call to her stays
    // unanswered for the hold, resume and join rows.
    rig.world.setBehaviour(u"carol"_s, {Behaviour::NeverAnswer, 0});
    const QHash<QString, std::function<void()>> operations = {
        {u"unknown call status"_s, [&] { awaitTask(rig.skype->Call(4242).Status()); }},
        {u"unknown call hold"_s, [&] { awaitTask(rig.skype->Call(4242).Hold()); }},
        {u"call self"_s, [&] { awaitTask(rig.skype->PlaceCall(u"me.lumo"_s)); }},
        {u"call invalid"_s, [&] { awaitTask(rig.skype->PlaceCall(u"bad/handle"_s)); }},
        {u"hold unanswered"_s, [&] { awaitTask(awaitTask(rig.skype->PlaceCall(u"carol"_s)).Hold()); }},
        {u"resume unanswered"_s, [&] { awaitTask(awaitTask(rig.skype->PlaceCall(u"carol"_s)).Resume()); }},
        {u"join unanswered"_s,
         [&] {
             // Two unanswered calls to carol; joining the second into the first must be refused.
             const SkypeCall a = awaitTask(rig.skype->PlaceCall(u"carol"_s));
             awaitTask(awaitTask(rig.skype->PlaceCall(u"carol"_s)).Join(a.Id()));
         }},
        {u"unknown message"_s, [&] { awaitTask(rig.skype->Message(4242).Body()); }},
        {u"unknown chat"_s, [&] { awaitTask(rig.skype->Chat(u"#nobody/$nowhere"_s).Topic()); }},
        {u"empty message"_s, [&] { awaitTask(rig.skype->Chat(rig.groupChat()).SendMessage({})); }},
    };
    // Guards against a row naming an operation missing from the table: value() would then give an
    // empty std::function, whose call throws std::bad_function_call, which errorCode does not
    // catch.
    QVERIFY(operations.contains(operation));
    QCOMPARE(rig.errorCode(operations.value(operation)), code);
}

void TestSkypeLoopback::attachStatuses()
{
    Rig rig;
    // Before Attach, commands fail with SkypeError.
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(rig.skype->SilentMode()));
    rig.skype->Attach(8);
    QVERIFY(rig.attachEvents.isEmpty()); // never from inside Attach
    QTRY_COMPARE(rig.attachEvents, QList<int>{Protocol::AttachSuccess});
    QCOMPARE(rig.skype->AttachmentStatus(), int(Protocol::AttachSuccess));
    // The whole handshake is two commands: NAME with the program's name, then PROTOCOL with the
    // version passed to Attach.
    QCOMPARE(rig.commands, (QStringList{u"NAME Lumotalk"_s, u"PROTOCOL 8"_s}));
}

void TestSkypeLoopback::attachPendingAuthorization_data()
{
    QTest::addColumn<bool>("allow");
    QTest::addColumn<int>("status");
    QTest::newRow("allowed") << true << int(Protocol::AttachSuccess);
    QTest::newRow("refused") << false << int(Protocol::AttachRefused);
}

void TestSkypeLoopback::attachPendingAuthorization()
{
    QFETCH(bool, allow);
    QFETCH(int, status);
    Rig rig;
    // With auto-allow off the server holds the attach until resolveAuthorization, and the client
    // reports PendingAuthorization meanwhile.
    rig.server.setAutoAllow(false);
    QSignalSpy asked(&rig.server, &ApiServer::authorizationRequested);
    rig.skype->Attach(8);
    QTRY_COMPARE(rig.attachEvents, QList<int>{Protocol::AttachPendingAuthorization});
    QCOMPARE(asked.size(), 1);
    // The request's second argument is the name the client gave.
    QCOMPARE(asked.at(0).at(1).toString(), u"Lumotalk"_s);
    rig.skype->Attach(8); // no second request while one waits
    QCOMPARE(rig.commands, QStringList{});

    // The decision is keyed by the loopback's client id; the final status follows the pending one,
    // and asked stays at one request.
    rig.server.resolveAuthorization(rig.transport->clientId(), allow);
    QTRY_COMPARE(rig.attachEvents, (QList<int>{Protocol::AttachPendingAuthorization, status}));
    QCOMPARE(asked.size(), 1);
    if (allow)
        QCOMPARE(awaitTask(rig.skype->CurrentUser().Handle()), u"me.lumo"_s);
    else
        QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(rig.skype->CurrentUser().Handle()));
}

void TestSkypeLoopback::serviceComesAndGoes()
{
    Rig rig;
    // As the program does: attach again whenever the client becomes available.
    QObject::connect(rig.skype.get(), &SkypeClient::OnAttachmentStatus, rig.skype.get(), [&rig](int status) {
        if (status == Protocol::AttachAvailable)
            rig.skype->Attach(8);
    });
    // Losing the service makes the client report NotAvailable; an explicit Attach while it is gone
    // reports NotAvailable again.
    rig.transport->setServiceAvailable(false);
    QTRY_COMPARE(rig.attachEvents, QList<int>{Protocol::AttachNotAvailable});
    rig.skype->Attach(8);
    QTRY_COMPARE(rig.attachEvents, (QList<int>{Protocol::AttachNotAvailable, Protocol::AttachNotAvailable}));

    // When the service returns, Available is reported, the handler above attaches again, and
    // Success follows: four statuses in this order.
    rig.transport->setServiceAvailable(true);
    QTRY_COMPARE(rig.attachEvents, (QList<int>{Protocol::AttachNotAvailable, Protocol::AttachNotAvailable,
                                               Protocol::AttachAvailable, Protocol::AttachSuccess}));
    QCOMPARE(awaitTask(rig.skype->CurrentUser().Handle()), u"me.lumo"_s);

    // Losing the service after attaching also makes later commands fail.
    rig.transport->setServiceAvailable(false);
    QTRY_COMPARE(rig.attachEvents.last(), int(Protocol::AttachNotAvailable));
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(rig.skype->CurrentUser().Handle()));
}

void TestSkypeLoopback::messageNotifications()
{
    Rig rig;
    QVERIFY(rig.attach());
    QList<std::pair<QString, int>> heard; // body, status
    QObject::connect(rig.skype.get(), &SkypeClient::OnMessageStatus, rig.skype.get(),
                     [&heard, &rig](const SkypeChatMessage &message, int status) {
                         // The hold is taken inside the signal handler, before the coroutine first
                         // suspends.
                         recordMessage(rig.skype->holdEvents(), message, status, &heard);
                     });
    // A contact's message is reported once, as MessageReceived.
    rig.world.say(u"bob"_s, rig.groupChat(), u" /join"_s);
    QTRY_COMPARE(heard.size(), 1);
    QCOMPARE(heard.at(0), std::pair(u" /join"_s, int(Protocol::MessageReceived)));

    // Our own message is reported as Sending; stepping the clock by sendMs moves it to Sent,
    // making three records in all.
    awaitTask(rig.skype->Chat(rig.groupChat()).SendMessage(u"/host"_s));
    rig.world.advanceBy(rig.world.setup().sendMs);
    QTRY_COMPARE(heard.size(), 3);
    QCOMPARE(heard.at(1), std::pair(u"/host"_s, int(Protocol::MessageSending)));
    QCOMPARE(heard.at(2), std::pair(u"/host"_s, int(Protocol::MessageSent)));
}

void TestSkypeLoopback::historyEvents_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("callHistory");
    QTest::addColumn<int>("messageHistory");
    // The two counts are how many call-history and message-history notifications the command must
    // raise; the refused clear raises neither.
    QTest::newRow("chat history") << u"CLEAR CHATHISTORY"_s << 0 << 1;
    QTest::newRow("all calls") << u"CLEAR CALLHISTORY ALL"_s << 1 << 0;
    QTest::newRow("one user's missed calls") << u"CLEAR CALLHISTORY MISSED carol"_s << 1 << 0;
    QTest::newRow("refused clear") << u"CLEAR CALLHISTORY SOME"_s << 0 << 0;
}

// A clear, whoever makes it, is an event of the client's.
void TestSkypeLoopback::historyEvents()
{
    QFETCH(QString, command);
    QFETCH(int, callHistory);
    QFETCH(int, messageHistory);
    Rig rig;
    QVERIFY(rig.attach());
    QSignalSpy calls(rig.skype.get(), &SkypeClient::OnCallHistory);
    QSignalSpy messages(rig.skype.get(), &SkypeClient::OnMessageHistory);
    // The clear goes straight to the world, not through the client, yet must reach the client as a
    // notification.
    rig.world.execute(command);
    // A ping behind it: once its reply is in, so is any notification before it.
    awaitTask(rig.skype->CurrentUser().Handle());
    // Waiting on the sum lets every expected notification arrive before the exact split is
    // compared; for the refused row the sum is 0 and only the ping above gives stray notifications
    // their chance.
    QTRY_COMPARE(calls.size() + messages.size(), callHistory + messageHistory);
    QCOMPARE(calls.size(), callHistory);
    QCOMPARE(messages.size(), messageHistory);
}

void TestSkypeLoopback::answeredCallWholeLife()
{
    Rig rig;
    QVERIFY(rig.attach());
    // carol answers 700 ms after ringing starts.
    rig.world.setBehaviour(u"carol"_s, {Behaviour::Answer, 700});

    const SkypeCall first = awaitTask(rig.skype->PlaceCall(u"alice"_s));
    QCOMPARE(awaitTask(first.Status()), int(Protocol::CallRouting));
    QCOMPARE(awaitTask(first.PartnerHandle()), u"alice"_s);
    // alice gets the world's default behaviour: after routingMs she rings, and 2000 ms later the
    // call is in progress.
    rig.world.advanceBy(rig.world.setup().routingMs);
    QCOMPARE(awaitTask(first.Status()), int(Protocol::CallRinging));
    rig.world.advanceBy(2000);
    QCOMPARE(awaitTask(first.Status()), int(Protocol::CallInProgress));

    awaitTask(first.Hold());
    QCOMPARE(awaitTask(first.Status()), int(Protocol::CallLocalHold));
    awaitTask(first.Resume());
    QCOMPARE(awaitTask(first.Status()), int(Protocol::CallInProgress));

    // The conference: hold it, call the next one, merge the new call into the held one.
    awaitTask(first.Hold());
    const SkypeCall second = awaitTask(rig.skype->PlaceCall(u"carol"_s));
    // routingMs for routing plus carol's 700 ms answer delay.
    rig.world.advanceBy(rig.world.setup().routingMs + 700);
    QCOMPARE(awaitTask(second.Status()), int(Protocol::CallInProgress));
    // Joining merges the second call into the held first: first is in progress again and both
    // share one non-zero confId.
    awaitTask(second.Join(first.Id()));
    QCOMPARE(awaitTask(first.Status()), int(Protocol::CallInProgress));
    QVERIFY(rig.world.call(first.Id())->confId != 0);
    QCOMPARE(rig.world.call(second.Id())->confId, rig.world.call(first.Id())->confId);

    rig.world.remoteHangUp(second.Id());
    QCOMPARE(awaitTask(second.Status()), int(Protocol::CallFinished));
    rig.world.remoteHangUp(first.Id());

    // Each hold and resume is heard as its own status, so first's life has eight entries, second's
    // four.
    const QList<int> firstLife = {
        Protocol::CallRouting,    Protocol::CallRinging,   Protocol::CallInProgress, Protocol::CallLocalHold,
        Protocol::CallInProgress, Protocol::CallLocalHold, Protocol::CallInProgress, Protocol::CallFinished};
    const QList<int> secondLife = {Protocol::CallRouting, Protocol::CallRinging, Protocol::CallInProgress,
                                   Protocol::CallFinished};
    // QTRY because the notifications arrive after the status reads above.
    QTRY_COMPARE(rig.heard(first.Id()), firstLife);
    QTRY_COMPARE(rig.heard(second.Id()), secondLife);
    QCOMPARE(awaitTask(rig.skype->ActiveCalls().Count()), 0);
}

void TestSkypeLoopback::unansweredCalls_data()
{
    QTest::addColumn<QString>("contact");
    QTest::addColumn<int>("ringMs");
    QTest::addColumn<QList<int>>("life");
    // ringMs is how long to step the clock after routing before the final status: bob refuses
    // within 5000 ms, carol is missed after 60000 ms, and dave, erin and zed end during routing.
    QTest::newRow("refused") << u"bob"_s << 5000
                             << QList<int>{Protocol::CallRouting, Protocol::CallRinging,
                                           Protocol::CallRefused};
    QTest::newRow("busy") << u"dave"_s << 0 << QList<int>{Protocol::CallRouting, Protocol::CallBusy};
    QTest::newRow("missed") << u"carol"_s << 60000
                            << QList<int>{Protocol::CallRouting, Protocol::CallRinging, Protocol::CallMissed};
    QTest::newRow("offline") << u"erin"_s << 0 << QList<int>{Protocol::CallRouting, Protocol::CallFailed};
    QTest::newRow("unknown contact") << u"zed"_s << 0
                                     << QList<int>{Protocol::CallRouting, Protocol::CallFailed};
}

void TestSkypeLoopback::unansweredCalls()
{
    QFETCH(QString, contact);
    QFETCH(int, ringMs);
    QFETCH(QList<int>, life);
    Rig rig;
    QVERIFY(rig.attach());
    const SkypeCall call = awaitTask(rig.skype->PlaceCall(contact));
    // Two steps, first the routing time, then ringMs; the final status read must equal the last
    // entry of life, and the heard statuses must equal life exactly.
    rig.world.advanceBy(rig.world.setup().routingMs);
    rig.world.advanceBy(ringMs);
    QCOMPARE(awaitTask(call.Status()), life.last());
    QTRY_COMPARE(rig.heard(call.Id()), life);
    QCOMPARE(awaitTask(rig.skype->ActiveCalls().Count()), 0);
}

void TestSkypeLoopback::activeCallsListTheLiveOnes()
{
    Rig rig;
    QVERIFY(rig.attach());
    rig.world.setBehaviour(u"carol"_s, {Behaviour::NeverAnswer, 0});
    // carol never answers and alice follows the default, so three calls are live and listed in the
    // order placed, numbered from 1.
    const int a = awaitTask(rig.skype->PlaceCall(u"carol"_s)).Id();
    const int b = awaitTask(rig.skype->PlaceCall(u"dave"_s)).Id();
    const int c = awaitTask(rig.skype->PlaceCall(u"alice"_s)).Id();
    const SkypeCallList calls = rig.skype->ActiveCalls();
    QCOMPARE(awaitTask(calls.Count()), 3);
    QCOMPARE(awaitTask(calls.Item(1)).Id(), a);
    QCOMPARE(awaitTask(calls.Item(2)).Id(), b);
    QCOMPARE(awaitTask(calls.Item(3)).Id(), c);
    rig.world.advanceBy(rig.world.setup().routingMs); // dave is busy
    // calls is read again on each use, not kept as a snapshot: after dave's call ends the count is
    // 2, c moves to item 2, and items 3 and 0 are out of range.
    QCOMPARE(awaitTask(calls.Count()), 2);
    QCOMPARE(awaitTask(calls.Item(2)).Id(), c);
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(calls.Item(3)));
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(calls.Item(0)));
}

void TestSkypeLoopback::eventLoopRunsWhileACommandWaits_data()
{
    QTest::addColumn<int>("replyDelayMs"); // < 0: the client never answers
    QTest::addColumn<bool>("abandon");     // given up by the program before the time-out
    QTest::addColumn<QString>("expected"); // the reply read, or the kind of error
    QTest::newRow("slow client") << 400 << false << u"me.lumo"_s;
    QTest::newRow("hung client, time-out") << -1 << false << u"timeout"_s;
    QTest::newRow("hung client, abandoned") << -1 << true << u"abandoned"_s;
}

// A command that waits for the client keeps nothing else waiting: a 60 Hz timer goes on ticking
// and posted work is done meanwhile. A hung client costs one time-out: it then counts as not
// answering, once, however many commands waited, and later commands fail at once unsent.
void TestSkypeLoopback::eventLoopRunsWhileACommandWaits()
{
    QFETCH(int, replyDelayMs);
    QFETCH(bool, abandon);
    QFETCH(QString, expected);
    Rig rig;
    QVERIFY(rig.attach());
    // With a 1000 ms time-out the slow row's 400 ms delay stays inside it while the hung rows
    // exceed it.
    rig.skype->setCommandTimeout(1000);
    QSignalSpy answering(rig.skype.get(), &SkypeClient::OnAnsweringChanged);
    rig.paced->replyDelayMs = replyDelayMs;

    int ticks = 0;
    QTimer frame;
    // 1000 / 60 in integer arithmetic gives a 16 ms interval.
    frame.setInterval(1000 / 60);
    QObject::connect(&frame, &QTimer::timeout, &frame, [&] { ++ticks; });
    frame.start();

    CommandOutcome outcomes[3];
    // Three identical reads started together; observe returns at each one's first suspension,
    // leaving all three pending.
    for (CommandOutcome &outcome : outcomes)
        observe(rig.skype->CurrentUser().Handle(), &outcome);
    bool posted = false;
    // A zero-delay timer posted after them must still run and the frame timer must tick at least
    // three times (about 48 ms) while none of the three has finished; the slow row's 400 ms delay
    // keeps them pending for that long.
    QTimer::singleShot(0, &frame, [&] { posted = true; });
    QTRY_VERIFY(posted);
    QTRY_VERIFY(ticks >= 3);
    for (const CommandOutcome &outcome : outcomes)
        QVERIFY(!outcome.done);
    // All three reached the simulator even when the client is hung, because PacedLoopback still
    // forwards the command.
    QCOMPARE(rig.commands.count(u"GET CURRENTUSERHANDLE"_s), 3);

    if (abandon)
        rig.skype->abandonPendingCommands(u"The program is ending."_s);
    QTRY_VERIFY(std::all_of(std::begin(outcomes), std::end(outcomes),
                            [](const CommandOutcome &o) { return o.done; }));
    for (const CommandOutcome &outcome : outcomes) {
        if (expected == u"timeout")
            QVERIFY(outcome.error && outcome.error->kind() == SkypeError::Kind::Timeout);
        else if (expected == u"abandoned")
            QVERIFY(outcome.error && outcome.error->kind() == SkypeError::Kind::Abandoned);
        else
            QCOMPARE(outcome.value, expected);
    }

    // Only the time-out row marks the client as not answering, with one OnAnsweringChanged for all
    // three commands.
    const bool silent = expected == u"timeout";
    QCOMPARE(answering.size(), silent ? 1 : 0);
    QCOMPARE(rig.skype->isAnswering(), !silent);
    rig.commands.clear();
    CommandOutcome later;
    // After a time-out the next command fails at once with Timeout and nothing is sent; otherwise
    // it is sent and waits like any other.
    observe(rig.skype->SilentMode(), &later);
    if (silent) {
        QVERIFY(later.done);
        QVERIFY(later.error && later.error->kind() == SkypeError::Kind::Timeout);
        QVERIFY(rig.commands.isEmpty());
    } else {
        QVERIFY(!later.done); // sent as usual
        QCOMPARE(rig.commands, QStringList{u"GET SILENT_MODE"_s});
        if (abandon)
            rig.skype->abandonPendingCommands(u"The program is ending."_s);
        QTRY_VERIFY(later.done);
    }
}

void TestSkypeLoopback::handlersRunOneAfterAnother_data()
{
    QTest::addColumn<int>("replyDelayMs");
    // A 60 ms delay on each of the two reads per message widens the window in which the second
    // message's handling could start early.
    QTest::newRow("prompt client") << 0;
    QTest::newRow("slow client") << 60;
}

// Two messages whose reads are slow: the second one's handling starts only once the first one's
// has ended, and both are read whole.
void TestSkypeLoopback::handlersRunOneAfterAnother()
{
    QFETCH(int, replyDelayMs);
    Rig rig;
    QVERIFY(rig.attach());
    rig.paced->replyDelayMs = replyDelayMs;
    QStringList trace;
    QObject::connect(rig.skype.get(), &SkypeClient::OnMessageStatus, rig.skype.get(),
                     [&](const SkypeChatMessage &message, int status) {
                         // Only MessageReceived starts a reader; Sending and Sent statuses are
                         // ignored here.
                         if (status == Protocol::MessageReceived)
                             readMessage(rig.skype->holdEvents(), message, &trace);
                     });
    const qint64 first = rig.world.say(u"bob"_s, rig.groupChat(), u"/join"_s).value;
    const qint64 second = rig.world.say(u"alice"_s, rig.groupChat(), u"/host"_s).value;
    QTRY_COMPARE(trace.size(), 4);
    // The ids come from the world, so the expected trace is built from them: both lines for the
    // first message before any for the second.
    QCOMPARE(trace, (QStringList{u"start %1"_s.arg(first), u"end %1: bob says /join"_s.arg(first),
                                 u"start %1"_s.arg(second), u"end %1: alice says /host"_s.arg(second)}));
}

QTEST_GUILESS_MAIN(TestSkypeLoopback)
#include "tst_skypeloopback.moc"
