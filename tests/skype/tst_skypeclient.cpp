// The client layer against a scripted transport: what each operation sends, how each reply is
// read, which replies are refused, and how attach statuses and notifications are delivered.

#include "faketransport.h"
#include "protocol.h"
#include "skypeclient.h"
#include "taskwait.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

// Registered so that the QVariant arguments a QSignalSpy records for OnMessageStatus can be turned
// back into a handle with value<SkypeChatMessage>(), as notifications() and
// silentClientCostsOneTimeOut() do. The SkypeCall line below does the same for OnCallStatus.
Q_DECLARE_METATYPE(SkypeChatMessage)
Q_DECLARE_METATYPE(SkypeCall)

namespace {

// A chat name used verbatim throughout. The rows build commands and replies from it by plain
// concatenation and expect it back unchanged, so any change the client made to it would show up as
// a mismatch.
const QString GroupChat = u"#me/$0123456789abcdef"_s;

// Every operation of the object model, by name, with its result as text. Coroutines without
// captures, so nothing they use goes with a temporary while they wait.
QCoro::Task<QString> startOperation(SkypeClient &skype, const QString &operation)
{
    using Operation = QCoro::Task<QString> (*)(SkypeClient &);
    // Built once on first call. Captureless lambdas convert to plain function pointers, so each
    // coroutine frame holds only its SkypeClient reference. That client must stay alive until the
    // task ends, or be destroyed on purpose, as waitingCommandAbandoned does. The keys are the
    // operation names used in every _data table; an operation gets a fresh entry here before any
    // row can name it.
    static const QHash<QString, Operation> operations = {
        {u"CurrentUser.Handle"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> { co_return co_await s.CurrentUser().Handle(); }},
        {u"ActiveCalls.Count"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             // The count becomes text so that every row compares strings. For example, "CALLS 3,
             // 7" gives 2, and both "CALLS" and "CALLS " give 0.
             co_return QString::number(co_await s.ActiveCalls().Count());
         }},
        {u"ActiveCalls.Item(1)"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             // Item is 1-based. With "CALLS 3, 7", Item(1) is call 3 and Item(2) is call 7.
             // Item(2) of "CALLS 3" is refused with RefusedInput, not BadReply, because the reply
             // itself was readable.
             co_return QString::number((co_await s.ActiveCalls().Item(1)).Id());
         }},
        {u"ActiveCalls.Item(2)"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             co_return QString::number((co_await s.ActiveCalls().Item(2)).Id());
         }},
        {u"SkypeCall.Status"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             // Status returns the numeric status. INPROGRESS comes back as 5, and a word the
             // client does not know comes back as -1 rather than raising.
             co_return QString::number(co_await s.Call(5).Status());
         }},
        {u"SkypeCall.PartnerHandle"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> { co_return co_await s.Call(5).PartnerHandle(); }},
        {u"SkypeCall.Hold"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             // Hold has no result. The fixed text "done" stands for success, so these rows compare
             // like the others; a failure arrives as a SkypeError instead.
             co_await s.Call(5).Hold();
             co_return u"done"_s;
         }},
        {u"SkypeCall.Resume"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             co_await s.Call(5).Resume();
             co_return u"done"_s;
         }},
        {u"SkypeCall.Join"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             co_await s.Call(5).Join(3);
             co_return u"done"_s;
         }},
        {u"SkypeCall.HangUp"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             // The rows expect the line sent to begin with "#12347", so that is what this command
             // id produces. The 1000 is the wait in milliseconds for the numbered reply.
             co_await s.Call(5).HangUp(CommandId::HangUp, 1000);
             co_return u"done"_s;
         }},
        {u"PlaceCall"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             // One target and three empty ones. The row expects "CALL alice", so empty targets are
             // left out rather than sent as blanks.
             co_return QString::number((co_await s.PlaceCall(u"alice"_s, {}, {}, {})).Id());
         }},
        {u"PlaceCall(3)"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             // The third target is empty and is skipped. The others are joined with ", ", giving
             // "CALL alice, bob, carol".
             co_return QString::number((co_await s.PlaceCall(u"alice"_s, u"bob"_s, {}, u"carol"_s)).Id());
         }},
        {u"SkypeChatMessage.Body"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> { co_return co_await s.Message(12).Body(); }},
        {u"SkypeChatMessage.FromHandle"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> { co_return co_await s.Message(12).FromHandle(); }},
        {u"SkypeChatMessage.ChatName"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> { co_return co_await s.Message(12).ChatName(); }},
        {u"SkypeChat.Name"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> { co_return co_await s.Chat(GroupChat).Name(); }},
        {u"SkypeChat.Topic"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> { co_return co_await s.Chat(GroupChat).Topic(); }},
        {u"SkypeChat.SendMessage"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             // The body has a leading blank, a line feed and a trailing blank. The row expects the
             // sent line to be the chat name, one separating blank, and then the body unchanged.
             co_return QString::number((co_await s.Chat(GroupChat).SendMessage(u" hi,\nall "_s)).Id());
         }},
        {u"SilentMode"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             // The boolean becomes "on" or "off". A reply that is neither SILENT_MODE ON nor OFF
             // is expected to raise BadReply before this point.
             co_return co_await s.SilentMode() ? u"on"_s : u"off"_s;
         }},
        {u"TurnOnSilentMode"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             // The rows expect "#12346 SET SILENT_MODE ON" on the wire for this command id.
             co_await s.TurnOnSilentMode(CommandId::SilentMode, 1000);
             co_return u"done"_s;
         }},
        {u"SendCommand"_s,
         [](SkypeClient &s) -> QCoro::Task<QString> {
             // The explicit id 12346 becomes the "#12346" prefix. With true the call waits for the
             // numbered reply; nonBlockingCommandDoesNotWait passes false and returns without one.
             // The last argument is the wait in milliseconds, which commandTimeoutCountsAsSent
             // reads back as lastTimeoutMs == 1.
             co_await s.SendCommand(s.Command(12346, u"SET SILENT_MODE ON"_s, {}, true, 1));
             co_return u"done"_s;
         }},
    };
    // Looked up by name so that a row can choose its operation as data.
    const auto it = operations.find(operation);
    // A misspelt name in a row aborts the run instead of letting the row pass without exercising
    // anything.
    if (it == operations.end())
        qFatal("no operation %s", qPrintable(operation));
    // The operation starts running at once, before anyone awaits it. waitingCommandAbandoned
    // relies on this: it finds the command already in the log right after calling here.
    return it.value()(skype);
}

// Runs one operation to its end and returns its text. refusedReply and transportErrorKinds catch
// SkypeError around this call, so an error inside the task reaches the caller as an exception.
QString runOperation(SkypeClient &skype, const QString &operation)
{
    return awaitTask(startOperation(skype, operation));
}

// What one awaited operation came to: its result, or its error.
struct Outcome
{
    // Set only after the awaited task has finished, with either a value or an error. The caller
    // polls this instead of awaiting.
    bool done = false;
    // Filled only on success. It stays empty when an error was caught.
    QString value;
    // Set only when the task raised a SkypeError. Any other exception is not caught here.
    std::optional<SkypeError> error;
};

// The caller keeps the returned task unused and the Outcome alive, then reads outcome->done. This
// lets a test act while the operation still waits for its reply.
QCoro::Task<> observe(QCoro::Task<QString> task, Outcome *outcome)
{
    try {
        // The task is moved in so that this coroutine owns it until it completes.
        outcome->value = co_await std::move(task);
    } catch (const SkypeError &error) {
        // Copied, so the error outlives the catch block and the test can inspect its kind and text
        // later.
        outcome->error = error;
    }
    // Reached both after a value and after a caught SkypeError, so done alone says the wait has
    // ended.
    outcome->done = true;
}

// A message handler as the program writes one: it holds the notifications behind it while it
// waits for the client, and says how its wait ended.
QCoro::Task<> readHolding([[maybe_unused]] EventHold hold, SkypeChatMessage message, QStringList *trace)
{
    // The hold parameter lives in the coroutine frame for the whole body. The notifications behind
    // this one therefore stay held until the body ends, whether the read succeeds or fails.
    try {
        // The handler suspends here waiting for the body. If the client goes meanwhile, the wait
        // ends with an error instead.
        trace->append(co_await message.Body());
    } catch (const SkypeError &error) {
        // Abandoned is written as the fixed word "abandoned" so that
        // clientDestroyedUnderAHoldingHandler can compare the trace exactly. Other errors keep
        // their own text.
        trace->append(error.kind() == SkypeError::Kind::Abandoned ? u"abandoned"_s : error.text());
    }
}

// A SkypeClient that owns a FakeTransport, plus direct access to the transport's scripted replies
// and its log of sent lines.
struct Fixture
{
    // The transport is created first so that a raw pointer and the log can be taken from it before
    // ownership moves into the client.
    Fixture()
    {
        // Owned by the client from here on. Its lifetime ends with the client, as
        // handlerMayDestroyTheSkype and waitingCommandAbandoned check through QPointer.
        auto owned = std::make_unique<FakeTransport>();
        // This pointer dangles once skype is reset. Tests that destroy the client stop using it,
        // or watch it with QPointer.
        transport = owned.get();
        // Shared, so the log stays readable after the transport is gone, as
        // handlesOutliveTheirSkype does with firstLog.
        log = transport->log;
        skype = std::make_unique<SkypeClient>(std::move(owned));
    }

    // Runs the attach handshake with protocol 8 and reports whether it ended in AttachSuccess.
    bool attach()
    {
        // The spy must exist before Attach, since the status may be emitted during the call or
        // later from the event loop.
        QSignalSpy spy(skype.get(), &SkypeClient::OnAttachmentStatus);
        skype->Attach(8);
        // wait returns false if nothing new arrived within 2 s. The isEmpty check still accepts a
        // status that was emitted before the wait began.
        if (!spy.wait(2000) && spy.isEmpty())
            return false;
        // Clears the handshake lines (NAME, then PROTOCOL 8), so tests comparing the log see only
        // their own commands.
        log->clear();
        // Only the most recent status counts. An earlier pending status followed by success still
        // gives true.
        return spy.last().at(0).toInt() == Protocol::AttachSuccess;
    }

    // Non-owning. Valid only while skype holds the transport.
    FakeTransport *transport = nullptr;
    // The same list the transport appends each sent line to. Replies are looked up by exactly
    // these lines.
    std::shared_ptr<QStringList> log;
    // Destroying this also destroys the transport and, as the abandon tests expect, ends every
    // command still waiting.
    std::unique_ptr<SkypeClient> skype;
};

} // namespace

// Data-driven Qt tests for SkypeClient over FakeTransport. Each _data function fills a table, and
// its test runs once per row with a fresh Fixture.
class TestSkypeClient final : public QObject
{
    Q_OBJECT

private slots:
    // Each row names an operation, the exact line it must send, the scripted reply, and the
    // expected result as text.
    void operation_data();
    void operation();
    // Each row gives a reply the client must refuse, with the SkypeError kind it must raise.
    void refusedReply_data();
    void refusedReply();
    void callStatusWords_data();
    void callStatusWords();
    void callStatusGroups_data();
    void callStatusGroups();
    // Checks that an error quoting a huge reply stays under 400 characters.
    void errorTextsStayShort();
    void transportFailure_data();
    void transportFailure();
    void transportErrorKinds_data();
    void transportErrorKinds();
    // Checks names that would break the command line are refused before anything is sent.
    void unsafeNamesAreNotSent_data();
    void unsafeNamesAreNotSent();
    void activeCallsAreFetchedAfresh();
    void messageChatHandle();
    void handlesOutliveTheirSkype();
    void attachNotAvailable();
    void attachSucceedsFromTheEventLoop();
    void attachRefused_data();
    void attachRefused();
    void attachPendingThenAllowed();
    void secondAttachDuringHandshake();
    void availabilityDrivesReattach();
    void commandsBeforeAttachThrow();
    void notifications_data();
    void notifications();
    void junkNotificationsDropped_data();
    void junkNotificationsDropped();
    void notificationsBeforeAttachIgnored();
    void handlerMayDestroyTheSkype();
    void waitingCommandAbandoned_data();
    // Rows cover four operations, each either abandoned or with its client destroyed.
    void waitingCommandAbandoned();
    void clientDestroyedUnderAHoldingHandler();
    void commandTimeoutCountsAsSent();
    void commandErrorRaises();
    void commandGoneServiceRaises();
    void nonBlockingCommandDoesNotWait();
    void silentClientCostsOneTimeOut();
    void shortCommandTimeOutSaysNothingAboutTheClient();
    void callStatusTexts_data();
    void callStatusTexts();
};

// One row per operation and reply shape. The operation sends exactly the command column and must
// turn the reply column into the result column.
void TestSkypeClient::operation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("result");

    // 1,048,576 copies of a non-ASCII letter. The body row with it checks that a large reply
    // passes through whole.
    const QString megabyte(1024 * 1024, u'é');
    QTest::newRow("current user") << u"CurrentUser.Handle"_s << u"GET CURRENTUSERHANDLE"_s
                                  << u"CURRENTUSERHANDLE me.lumo"_s << u"me.lumo"_s;
    // Ids are separated by a comma and a blank. Two ids give a count of 2.
    QTest::newRow("active calls, two")
        << u"ActiveCalls.Count"_s << u"SEARCH ACTIVECALLS"_s << u"CALLS 3, 7"_s << u"2"_s;
    // A trailing blank with no ids counts as none, the same as the bare word in the next row.
    QTest::newRow("active calls, none with blank")
        << u"ActiveCalls.Count"_s << u"SEARCH ACTIVECALLS"_s << u"CALLS "_s << u"0"_s;
    QTest::newRow("active calls, none bare")
        << u"ActiveCalls.Count"_s << u"SEARCH ACTIVECALLS"_s << u"CALLS"_s << u"0"_s;
    // A reply starting with ACTIVECALLS is accepted like CALLS, here with one id. A reply starting
    // with CHATS is refused in refusedReply_data.
    QTest::newRow("active calls, other first word")
        << u"ActiveCalls.Count"_s << u"SEARCH ACTIVECALLS"_s << u"ACTIVECALLS 4"_s << u"1"_s;
    QTest::newRow("active call item 1")
        << u"ActiveCalls.Item(1)"_s << u"SEARCH ACTIVECALLS"_s << u"CALLS 3, 7"_s << u"3"_s;
    QTest::newRow("active call item 2")
        << u"ActiveCalls.Item(2)"_s << u"SEARCH ACTIVECALLS"_s << u"CALLS 3, 7"_s << u"7"_s;
    QTest::newRow("call status") << u"SkypeCall.Status"_s << u"GET CALL 5 STATUS"_s
                                 << u"CALL 5 STATUS INPROGRESS"_s << u"5"_s;
    // An upper-case word not in the client's table gives -1 rather than an error. A lower-case
    // word is BadReply in refusedReply_data.
    QTest::newRow("call status unknown word")
        << u"SkypeCall.Status"_s << u"GET CALL 5 STATUS"_s << u"CALL 5 STATUS WAITING_REDIAL"_s << u"-1"_s;
    QTest::newRow("call partner") << u"SkypeCall.PartnerHandle"_s << u"GET CALL 5 PARTNER_HANDLE"_s
                                  << u"CALL 5 PARTNER_HANDLE alice"_s << u"alice"_s;
    // ALTER commands are confirmed by an echo of the same line. Any other echo is BadReply.
    QTest::newRow("hold") << u"SkypeCall.Hold"_s << u"ALTER CALL 5 HOLD"_s << u"ALTER CALL 5 HOLD"_s
                          << u"done"_s;
    QTest::newRow("resume") << u"SkypeCall.Resume"_s << u"ALTER CALL 5 RESUME"_s << u"ALTER CALL 5 RESUME"_s
                            << u"done"_s;
    QTest::newRow("join") << u"SkypeCall.Join"_s << u"ALTER CALL 5 JOIN_CONFERENCE 3"_s
                          << u"ALTER CALL 5 JOIN_CONFERENCE 3"_s << u"done"_s;
    // The placed call's id is read from the CALL <id> STATUS reply, here 9.
    QTest::newRow("place call") << u"PlaceCall"_s << u"CALL alice"_s << u"CALL 9 STATUS ROUTING"_s << u"9"_s;
    QTest::newRow("place call, several targets")
        << u"PlaceCall(3)"_s << u"CALL alice, bob, carol"_s << u"CALL 10 STATUS ROUTING"_s << u"10"_s;
    // After BODY there are three blanks, and the result keeps two. Only the one separating blank
    // is removed; the line feed and the trailing CR LF stay.
    QTest::newRow("body kept exactly")
        << u"SkypeChatMessage.Body"_s << u"GET CHATMESSAGE 12 BODY"_s
        << u"CHATMESSAGE 12 BODY   /join\n second line \r\n"_s << u"  /join\n second line \r\n"_s;
    // Includes a NUL character and characters outside the basic plane, all of which must come back
    // unchanged.
    QTest::newRow("body unicode") << u"SkypeChatMessage.Body"_s << u"GET CHATMESSAGE 12 BODY"_s
                                  << u"CHATMESSAGE 12 BODY ぬむぬむ☆ 😀 \u0000 é"_s
                                  << u"ぬむぬむ☆ 😀 \u0000 é"_s;
    // A body of nothing after the separating blank gives an empty string, compared against
    // QString().
    QTest::newRow("body empty") << u"SkypeChatMessage.Body"_s << u"GET CHATMESSAGE 12 BODY"_s
                                << u"CHATMESSAGE 12 BODY "_s << QString();
    // The reply is the prefix plus the megabyte string, and the result must be that megabyte
    // string exactly.
    QTest::newRow("body 1 MB") << u"SkypeChatMessage.Body"_s << u"GET CHATMESSAGE 12 BODY"_s
                               << u"CHATMESSAGE 12 BODY "_s + megabyte << megabyte;
    QTest::newRow("sender") << u"SkypeChatMessage.FromHandle"_s << u"GET CHATMESSAGE 12 FROM_HANDLE"_s
                            << u"CHATMESSAGE 12 FROM_HANDLE bob"_s << u"bob"_s;
    QTest::newRow("chat name") << u"SkypeChatMessage.ChatName"_s << u"GET CHATMESSAGE 12 CHATNAME"_s
                               << u"CHATMESSAGE 12 CHATNAME "_s + GroupChat << GroupChat;
    QTest::newRow("chat's name") << u"SkypeChat.Name"_s << u"GET CHAT "_s + GroupChat + u" NAME"_s
                                 << u"CHAT "_s + GroupChat + u" NAME "_s + GroupChat << GroupChat;
    // Two blanks after TOPIC leave one blank at the start of the topic. The line feed inside the
    // topic is kept.
    QTest::newRow("topic") << u"SkypeChat.Topic"_s << u"GET CHAT "_s + GroupChat + u" TOPIC"_s
                           << u"CHAT "_s + GroupChat + u" TOPIC  Friday\ncall ☆"_s << u" Friday\ncall ☆"_s;
    // The sent line is CHATMESSAGE, the chat name, one blank and the body as given. The reply's
    // id, 33, becomes the new message's id.
    QTest::newRow("send message") << u"SkypeChat.SendMessage"_s
                                  << u"CHATMESSAGE "_s + GroupChat + u"  hi,\nall "_s
                                  << u"CHATMESSAGE 33 STATUS SENDING"_s << u"33"_s;
    QTest::newRow("silent on") << u"SilentMode"_s << u"GET SILENT_MODE"_s << u"SILENT_MODE ON"_s << u"on"_s;
    QTest::newRow("silent off") << u"SilentMode"_s << u"GET SILENT_MODE"_s << u"SILENT_MODE OFF"_s
                                << u"off"_s;
    // A numbered command is confirmed by a reply carrying the same "#12346" prefix. A different
    // number is BadReply.
    QTest::newRow("command") << u"SendCommand"_s << u"#12346 SET SILENT_MODE ON"_s
                             << u"#12346 SILENT_MODE ON"_s << u"done"_s;
    QTest::newRow("hang up") << u"SkypeCall.HangUp"_s << u"#12347 ALTER CALL 5 HANGUP"_s
                             << u"#12347 ALTER CALL 5 HANGUP"_s << u"done"_s;
    // Sends the same line as the SendCommand row, reached through its own method.
    QTest::newRow("turn on silent mode")
        << u"TurnOnSilentMode"_s << u"#12346 SET SILENT_MODE ON"_s << u"#12346 SILENT_MODE ON"_s << u"done"_s;
}

// Attaches first, since commands before attach throw. It then scripts one reply and runs the
// operation.
void TestSkypeClient::operation()
{
    QFETCH(QString, operation);
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(QString, result);

    Fixture f;
    QVERIFY(f.attach());
    // FakeTransport answers by exact line, so this entry is used only if the operation sends
    // exactly command.
    f.transport->replies.insert(command, reply);
    QCOMPARE(runOperation(*f.skype, operation), result);
    // Exactly one line was sent. Extra traffic, such as a second query or a retry, fails here.
    QCOMPARE(*f.log, QStringList{command});
}

// Each row scripts a reply for one operation and names the SkypeError the client must raise.
// Client errors (ERROR <code> <text>) keep the client's code and text; unreadable replies are
// BadReply; an index the client does not have is RefusedInput.
void TestSkypeClient::refusedReply_data()
{
    using Kind = SkypeError::Kind;
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("code");     // a client error's
    QTest::addColumn<QString>("text"); // the client's own text; empty: ours, any

    // The exact line SkypeChat.Topic sends for GroupChat, reused by the "other chat's topic" row.
    const QString chatTopic = u"GET CHAT "_s + GroupChat + u" TOPIC"_s;
    // The client's own errors keep code and text.
    QTest::newRow("unknown call") << u"SkypeCall.Status"_s << u"GET CALL 5 STATUS"_s
                                  << u"ERROR 12 Unknown call"_s << Kind::Client << 12 << u"Unknown call"_s;
    // The code comes from the number after ERROR, and the text is everything after it.
    QTest::newRow("cannot hold") << u"SkypeCall.Hold"_s << u"ALTER CALL 5 HOLD"_s
                                 << u"ERROR 22 Cannot hold this call"_s << Kind::Client << 22
                                 << u"Cannot hold this call"_s;
    QTest::newRow("cannot call self")
        << u"PlaceCall"_s << u"CALL alice"_s << u"ERROR 94 Cannot call yourself"_s << Kind::Client << 94
        << u"Cannot call yourself"_s;
    // Code 0 is still a client error with its code kept, not a sign of success.
    QTest::newRow("error code 0") << u"SilentMode"_s << u"GET SILENT_MODE"_s << u"ERROR 0 Oops"_s
                                  << Kind::Client << 0 << u"Oops"_s;
    // No text follows the code. The text column is empty, so only the check that the error text is
    // not empty applies, and the client supplies a text of its own.
    QTest::newRow("error without text")
        << u"SilentMode"_s << u"GET SILENT_MODE"_s << u"ERROR 7"_s << Kind::Client << 7 << QString();
    // A numbered command's error keeps its "#12346" prefix, and code and text are read after it.
    QTest::newRow("command error") << u"SendCommand"_s << u"#12346 SET SILENT_MODE ON"_s
                                   << u"#12346 ERROR 2 Unknown command"_s << Kind::Client << 2
                                   << u"Unknown command"_s;
    QTest::newRow("cannot hang up") << u"SkypeCall.HangUp"_s << u"#12347 ALTER CALL 5 HANGUP"_s
                                    << u"#12347 ERROR 24 Cannot hangup inactive call"_s << Kind::Client << 24
                                    << u"Cannot hangup inactive call"_s;
    // Replies that cannot be read (and a position the client does not have).
    QTest::newRow("empty") << u"SkypeCall.Status"_s << u"GET CALL 5 STATUS"_s << QString() << Kind::BadReply
                           << 0 << QString();
    // The reply must name the same call. A status for call 6 does not answer a query for call 5.
    QTest::newRow("other call's status") << u"SkypeCall.Status"_s << u"GET CALL 5 STATUS"_s
                                         << u"CALL 6 STATUS RINGING"_s << Kind::BadReply << 0 << QString();
    QTest::newRow("status missing") << u"SkypeCall.Status"_s << u"GET CALL 5 STATUS"_s << u"CALL 5 STATUS"_s
                                    << Kind::BadReply << 0 << QString();
    // A blank in place of the status word counts as missing, not as an unknown word giving -1.
    QTest::newRow("status blank") << u"SkypeCall.Status"_s << u"GET CALL 5 STATUS"_s << u"CALL 5 STATUS "_s
                                  << Kind::BadReply << 0 << QString();
    // Only upper-case words are read. Compare "call status unknown word" in operation_data, where
    // an unknown upper-case word gives -1.
    QTest::newRow("status lower case") << u"SkypeCall.Status"_s << u"GET CALL 5 STATUS"_s
                                       << u"CALL 5 STATUS ringing"_s << Kind::BadReply << 0 << QString();
    // Any field after the status word makes the reply unreadable.
    QTest::newRow("status extra field") << u"SkypeCall.Status"_s << u"GET CALL 5 STATUS"_s
                                        << u"CALL 5 STATUS RINGING now"_s << Kind::BadReply << 0 << QString();
    QTest::newRow("status emoji") << u"SkypeCall.Status"_s << u"GET CALL 5 STATUS"_s << u"CALL 5 STATUS 😀"_s
                                  << Kind::BadReply << 0 << QString();
    QTest::newRow("other property") << u"SkypeCall.PartnerHandle"_s << u"GET CALL 5 PARTNER_HANDLE"_s
                                    << u"CALL 5 PARTNER_DISPNAME Alice"_s << Kind::BadReply << 0 << QString();
    // The property name must be followed by a blank. PARTNER_HANDLEalice is not PARTNER_HANDLE
    // with value alice.
    QTest::newRow("glued property") << u"SkypeCall.PartnerHandle"_s << u"GET CALL 5 PARTNER_HANDLE"_s
                                    << u"CALL 5 PARTNER_HANDLEalice"_s << Kind::BadReply << 0 << QString();
    // Every id in the list must be a number. One bad id refuses the whole list.
    QTest::newRow("calls, junk id") << u"ActiveCalls.Count"_s << u"SEARCH ACTIVECALLS"_s << u"CALLS 1, x"_s
                                    << Kind::BadReply << 0 << QString();
    QTest::newRow("calls, empty item") << u"ActiveCalls.Count"_s << u"SEARCH ACTIVECALLS"_s
                                       << u"CALLS 1,, 2"_s << Kind::BadReply << 0 << QString();
    // A negative id is refused, not counted.
    QTest::newRow("calls, negative") << u"ActiveCalls.Count"_s << u"SEARCH ACTIVECALLS"_s << u"CALLS -1"_s
                                     << Kind::BadReply << 0 << QString();
    QTest::newRow("calls, wrong word") << u"ActiveCalls.Count"_s << u"SEARCH ACTIVECALLS"_s << u"CHATS 1, 2"_s
                                       << Kind::BadReply << 0 << QString();
    // The reply is readable but has one call, so position 2 does not exist. That is RefusedInput,
    // and the code column is unused.
    QTest::newRow("item out of range") << u"ActiveCalls.Item(2)"_s << u"SEARCH ACTIVECALLS"_s << u"CALLS 3"_s
                                       << Kind::RefusedInput << 0 << QString();
    QTest::newRow("item of none") << u"ActiveCalls.Item(1)"_s << u"SEARCH ACTIVECALLS"_s << u"CALLS"_s
                                  << Kind::RefusedInput << 0 << QString();
    QTest::newRow("placed, id not a number")
        << u"PlaceCall"_s << u"CALL alice"_s << u"CALL x STATUS ROUTING"_s << Kind::BadReply << 0
        << QString();
    // 99999999999 is larger than 2147483647, the largest 32-bit int, so the id is refused rather
    // than wrapped.
    QTest::newRow("placed, id too large")
        << u"PlaceCall"_s << u"CALL alice"_s << u"CALL 99999999999 STATUS ROUTING"_s << Kind::BadReply << 0
        << QString();
    QTest::newRow("placed, no status")
        << u"PlaceCall"_s << u"CALL alice"_s << u"CALL 9"_s << Kind::BadReply << 0 << QString();
    // An ALTER echo must be the very command sent. The RESUME echo does not confirm HOLD.
    QTest::newRow("echo of another command") << u"SkypeCall.Hold"_s << u"ALTER CALL 5 HOLD"_s
                                             << u"ALTER CALL 5 RESUME"_s << Kind::BadReply << 0 << QString();
    QTest::newRow("other message's body")
        << u"SkypeChatMessage.Body"_s << u"GET CHATMESSAGE 12 BODY"_s << u"CHATMESSAGE 13 BODY hello"_s
        << Kind::BadReply << 0 << QString();
    // The reply names a different chat than the one queried, so the topic is not taken.
    QTest::newRow("other chat's topic") << u"SkypeChat.Topic"_s << chatTopic << u"CHAT #me/$other TOPIC x"_s
                                        << Kind::BadReply << 0 << QString();
    // CHATMESSAGE with no id before STATUS leaves nothing to build the new message from.
    QTest::newRow("sent, no id") << u"SkypeChat.SendMessage"_s
                                 << u"CHATMESSAGE "_s + GroupChat + u"  hi,\nall "_s
                                 << u"CHATMESSAGE STATUS SENDING"_s << Kind::BadReply << 0 << QString();
    QTest::newRow("silent, unknown word") << u"SilentMode"_s << u"GET SILENT_MODE"_s << u"SILENT_MODE MAYBE"_s
                                          << Kind::BadReply << 0 << QString();
    QTest::newRow("silent, missing") << u"SilentMode"_s << u"GET SILENT_MODE"_s << u"SILENT_MODE"_s
                                     << Kind::BadReply << 0 << QString();
    // ERROR followed by something that is not a number is unreadable, not a client error with code
    // 0.
    QTest::newRow("error, code not a number")
        << u"SilentMode"_s << u"GET SILENT_MODE"_s << u"ERROR x oops"_s << Kind::BadReply << 0 << QString();
    QTest::newRow("error bare") << u"SilentMode"_s << u"GET SILENT_MODE"_s << u"ERROR"_s << Kind::BadReply
                                << 0 << QString();
    // The reply's number differs from the command's 12346, so it does not answer it.
    QTest::newRow("command, other id") << u"SendCommand"_s << u"#12346 SET SILENT_MODE ON"_s
                                       << u"#12345 SILENT_MODE ON"_s << Kind::BadReply << 0 << QString();
    // A line feed inside a reply makes it unreadable. A body may still hold line feeds, as in
    // operation_data.
    QTest::newRow("line feeds") << u"SkypeCall.Status"_s << u"GET CALL 5 STATUS"_s
                                << u"CALL 5 STATUS\nRINGING"_s << Kind::BadReply << 0 << QString();
}

// The operation must raise. A normal return reaches QFAIL.
void TestSkypeClient::refusedReply()
{
    QFETCH(QString, operation);
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(SkypeError::Kind, kind);
    QFETCH(int, code);
    QFETCH(QString, text);

    Fixture f;
    QVERIFY(f.attach());
    f.transport->replies.insert(command, reply);
    try {
        runOperation(*f.skype, operation);
        QFAIL("no error raised");
    } catch (const SkypeError &error) {
        QCOMPARE(error.kind(), kind);
        // Only client errors carry a code. Other kinds leave the code column unchecked.
        if (error.isClientError())
            QCOMPARE(error.code(), code);
        // An empty text column means the client's own wording, which is not fixed. Only its
        // presence is checked below.
        if (!text.isEmpty())
            QCOMPARE(error.text(), text);
        // Every kind of error must say something, including those of the client's own making.
        QVERIFY(!error.text().isEmpty());
    }
    // Even a refused reply costs just the one command: no retry follows it.
    QCOMPARE(*f.log, QStringList{command});
}

// One row for each status word the client knows, mapped to its Protocol value, plus one unknown
// word that must give -1.
void TestSkypeClient::callStatusWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("status");
    // Written out, so a misspelt word in the client's table fails here.
    QTest::newRow("UNPLACED") << u"UNPLACED"_s << int(Protocol::CallUnplaced);
    QTest::newRow("ROUTING") << u"ROUTING"_s << int(Protocol::CallRouting);
    QTest::newRow("EARLYMEDIA") << u"EARLYMEDIA"_s << int(Protocol::CallEarlyMedia);
    QTest::newRow("FAILED") << u"FAILED"_s << int(Protocol::CallFailed);
    QTest::newRow("RINGING") << u"RINGING"_s << int(Protocol::CallRinging);
    QTest::newRow("INPROGRESS") << u"INPROGRESS"_s << int(Protocol::CallInProgress);
    QTest::newRow("ONHOLD") << u"ONHOLD"_s << int(Protocol::CallOnHold);
    QTest::newRow("FINISHED") << u"FINISHED"_s << int(Protocol::CallFinished);
    QTest::newRow("MISSED") << u"MISSED"_s << int(Protocol::CallMissed);
    QTest::newRow("REFUSED") << u"REFUSED"_s << int(Protocol::CallRefused);
    QTest::newRow("BUSY") << u"BUSY"_s << int(Protocol::CallBusy);
    QTest::newRow("CANCELLED") << u"CANCELLED"_s << int(Protocol::CallCancelled);
    QTest::newRow("LOCALHOLD") << u"LOCALHOLD"_s << int(Protocol::CallLocalHold);
    QTest::newRow("REMOTEHOLD") << u"REMOTEHOLD"_s << int(Protocol::CallRemoteHold);
    QTest::newRow("VM_BUFFERING_GREETING")
        << u"VM_BUFFERING_GREETING"_s << int(Protocol::CallVmBufferingGreeting);
    QTest::newRow("VM_PLAYING_GREETING") << u"VM_PLAYING_GREETING"_s << int(Protocol::CallVmPlayingGreeting);
    QTest::newRow("VM_RECORDING") << u"VM_RECORDING"_s << int(Protocol::CallVmRecording);
    QTest::newRow("VM_UPLOADING") << u"VM_UPLOADING"_s << int(Protocol::CallVmUploading);
    QTest::newRow("VM_SENT") << u"VM_SENT"_s << int(Protocol::CallVmSent);
    QTest::newRow("VM_CANCELLED") << u"VM_CANCELLED"_s << int(Protocol::CallVmCancelled);
    QTest::newRow("VM_FAILED") << u"VM_FAILED"_s << int(Protocol::CallVmFailed);
    QTest::newRow("TRANSFERRING") << u"TRANSFERRING"_s << int(Protocol::CallTransferring);
    QTest::newRow("TRANSFERRED") << u"TRANSFERRED"_s << int(Protocol::CallTransferred);
    // A well-formed upper-case word outside the table is not an error. It gives -1, as does
    // CallUnknown.
    QTest::newRow("unknown") << u"SOMETHING_NEW"_s << -1;
}

// Reads the word through a real Status query on call 41, so the table is checked through the same
// reply parsing the program uses.
void TestSkypeClient::callStatusWords()
{
    QFETCH(QString, word);
    QFETCH(int, status);
    Fixture f;
    QVERIFY(f.attach());
    f.transport->replies.insert(u"GET CALL 41 STATUS"_s, u"CALL 41 STATUS "_s + word);
    QCOMPARE(awaitTask(f.skype->Call(41).Status()), status);
}

// Each status is assigned to exactly one group name, and callStatusGroups derives every
// predicate's expected value from it.
void TestSkypeClient::callStatusGroups_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("group");
    // A call not yet placed counts as ringing, just like ROUTING and EARLYMEDIA.
    QTest::newRow("unplaced") << int(Protocol::CallUnplaced) << u"ringing"_s;
    QTest::newRow("routing") << int(Protocol::CallRouting) << u"ringing"_s;
    QTest::newRow("early media") << int(Protocol::CallEarlyMedia) << u"ringing"_s;
    QTest::newRow("failed") << int(Protocol::CallFailed) << u"failed"_s;
    QTest::newRow("ringing") << int(Protocol::CallRinging) << u"ringing"_s;
    QTest::newRow("in progress") << int(Protocol::CallInProgress) << u"in progress"_s;
    QTest::newRow("on hold") << int(Protocol::CallOnHold) << u"on hold"_s;
    QTest::newRow("finished") << int(Protocol::CallFinished) << u"ended"_s;
    QTest::newRow("missed") << int(Protocol::CallMissed) << u"failed"_s;
    QTest::newRow("refused") << int(Protocol::CallRefused) << u"failed"_s;
    QTest::newRow("busy") << int(Protocol::CallBusy) << u"failed"_s;
    QTest::newRow("cancelled") << int(Protocol::CallCancelled) << u"failed"_s;
    QTest::newRow("local hold") << int(Protocol::CallLocalHold) << u"on hold"_s;
    QTest::newRow("remote hold") << int(Protocol::CallRemoteHold) << u"on hold"_s;
    QTest::newRow("voicemail greeting") << int(Protocol::CallVmBufferingGreeting) << u"voicemail"_s;
    QTest::newRow("voicemail playing") << int(Protocol::CallVmPlayingGreeting) << u"voicemail"_s;
    QTest::newRow("voicemail recording") << int(Protocol::CallVmRecording) << u"voicemail"_s;
    QTest::newRow("voicemail uploading") << int(Protocol::CallVmUploading) << u"voicemail"_s;
    // A voicemail that was sent, cancelled or failed counts as ended, not as voicemail. Only the
    // four active voicemail states are in the voicemail group.
    QTest::newRow("voicemail sent") << int(Protocol::CallVmSent) << u"ended"_s;
    QTest::newRow("voicemail cancelled") << int(Protocol::CallVmCancelled) << u"ended"_s;
    QTest::newRow("voicemail failed") << int(Protocol::CallVmFailed) << u"ended"_s;
    // Transferring is in no group at all, so every predicate must be false for it, as for
    // CallUnknown.
    QTest::newRow("transferring") << int(Protocol::CallTransferring) << u"none"_s;
    QTest::newRow("transferred") << int(Protocol::CallTransferred) << u"ended"_s;
    QTest::newRow("unknown") << int(Protocol::CallUnknown) << u"none"_s;
}

// Each status in exactly the groups the client, the simulator and both windows act on.
void TestSkypeClient::callStatusGroups()
{
    QFETCH(int, status);
    QFETCH(QString, group);
    // Because each row names one group, a status must make exactly one of ringing, on hold, failed
    // and voicemail true, or none of them.
    QCOMPARE(Protocol::isCallRinging(status), group == u"ringing");
    QCOMPARE(Protocol::isCallOnHold(status), group == u"on hold");
    // Answered covers both in-progress calls and every hold state, local and remote included.
    QCOMPARE(Protocol::isCallAnswered(status), group == u"in progress" || group == u"on hold");
    QCOMPARE(Protocol::isCallFailed(status), group == u"failed");
    QCOMPARE(Protocol::isCallInVoicemail(status), group == u"voicemail");
    // Ended is the union of the failed and ended groups. A missed or busy call therefore counts as
    // ended.
    QCOMPARE(Protocol::isCallEnded(status), group == u"failed" || group == u"ended");
}

// The reply is a megabyte of letters where ON or OFF should be, so the client must raise BadReply.
void TestSkypeClient::errorTextsStayShort()
{
    Fixture f;
    QVERIFY(f.attach());
    f.transport->replies.insert(u"GET SILENT_MODE"_s, u"SILENT_MODE "_s + QString(1024 * 1024, u'x'));
    try {
        awaitTask(f.skype->SilentMode());
        QFAIL("no error raised");
    } catch (const SkypeError &error) {
        QCOMPARE(error.kind(), SkypeError::Kind::BadReply);
        // The text is cut to under 400 characters, yet it still names the command that got the bad
        // reply.
        QVERIFY2(error.text().size() < 400, qPrintable(error.text().left(400)));
        QVERIFY(error.text().contains(u"GET SILENT_MODE"_s));
    }
}

// Two ways the transport can fail a send: its own error type, or some other exception. Both must
// reach the caller as TransportFailed.
void TestSkypeClient::transportFailure_data()
{
    QTest::addColumn<FakeTransport::Failure>("failure");
    QTest::newRow("transport's error") << FakeTransport::Failure::TransportError;
    QTest::newRow("other failure") << FakeTransport::Failure::OtherThrown;
}

void TestSkypeClient::transportFailure()
{
    QFETCH(FakeTransport::Failure, failure);
    Fixture f;
    QVERIFY(f.attach());
    // The configured time-out must reach the transport unchanged, as checked through lastTimeoutMs
    // at the end.
    f.skype->setCommandTimeout(750);
    f.transport->failure = failure;
    // Any SkypeError is enough for the first command. The failure setting stays on, so the next
    // command fails the same way.
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(f.skype->Call(5).Status()));
    try {
        // After a transport failure a second command is still attempted and fails with the same
        // kind. Such a failure, unlike a time-out, does not stop later commands.
        awaitTask(f.skype->CurrentUser().Handle());
        QFAIL("no error raised");
    } catch (const SkypeError &error) {
        QCOMPARE(error.kind(), SkypeError::Kind::TransportFailed);
        QVERIFY(!error.text().isEmpty());
    }
    QCOMPARE(f.transport->lastTimeoutMs, 750);
}

// For each failure, the table gives whether the operation raises, with which kind, and whether a
// following command is still sent. Only a time-out or a gone client stops later commands going
// out.
void TestSkypeClient::transportErrorKinds_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<FakeTransport::Failure>("failure");
    QTest::addColumn<bool>("raises");
    QTest::addColumn<SkypeError::Kind>("kind"); // when it raises
    QTest::addColumn<bool>("nextSent");         // whether the next command reaches the client

    using Failure = FakeTransport::Failure;
    using Kind = SkypeError::Kind;
    const QString query = u"SkypeCall.Status"_s;   // waits the whole command time-out
    const QString command = u"TurnOnSilentMode"_s; // a numbered command with a shorter wait
    // A query that got no answer raises Timeout, and afterwards the client counts as not
    // answering, so the next command is not sent.
    QTest::newRow("query, no answer") << query << Failure::NoAnswer << true << Kind::Timeout << false;
    // With the client gone, the next command is not sent either.
    QTest::newRow("query, client gone") << query << Failure::ClientGone << true << Kind::ClientGone << false;
    // A transport error is passed on but says nothing about the client, so the next command goes
    // out.
    QTest::newRow("query, transport's error")
        << query << Failure::TransportError << true << Kind::TransportFailed << true;
    // Only a wait that ran out counts as sent; any other failure of the command is passed on.
    QTest::newRow("command, no answer") << command << Failure::NoAnswer << false << Kind::Timeout << true;
    // A gone client is passed on even for a numbered command with a short wait, since that is not
    // a wait that ran out.
    QTest::newRow("command, client gone")
        << command << Failure::ClientGone << true << Kind::ClientGone << false;
    QTest::newRow("command, transport's error")
        << command << Failure::TransportError << true << Kind::TransportFailed << true;
    // An exception of another type from the transport is reported as TransportFailed, like the
    // transport's own error.
    QTest::newRow("command, exception")
        << command << Failure::OtherThrown << true << Kind::TransportFailed << true;
}

// First runs the operation with the failure on, then turns it off and checks whether the next
// query even reaches the transport.
void TestSkypeClient::transportErrorKinds()
{
    QFETCH(QString, operation);
    QFETCH(FakeTransport::Failure, failure);
    QFETCH(bool, raises);
    QFETCH(SkypeError::Kind, kind);
    QFETCH(bool, nextSent);

    Fixture f;
    QVERIFY(f.attach());
    f.transport->failure = failure;
    try {
        runOperation(*f.skype, operation);
        // Reached only on success, which is allowed only when the row says the operation does not
        // raise.
        QVERIFY2(!raises, "no error raised");
    } catch (const SkypeError &error) {
        QVERIFY2(raises, qPrintable(error.text()));
        QCOMPARE(error.kind(), kind);
        QVERIFY(!error.text().isEmpty());
    }

    // Resetting the failure and clearing the log leaves the log showing only whether this one
    // query was sent.
    f.transport->failure = FakeTransport::Failure::None;
    f.transport->replies.insert(u"GET CURRENTUSERHANDLE"_s, u"CURRENTUSERHANDLE me"_s);
    f.log->clear();
    try {
        awaitTask(f.skype->CurrentUser().Handle());
    } catch (const SkypeError &) {
        // Whether it was sent is what counts here.
    }
    // nextSent is false where a time-out or a gone client left the client refusing commands
    // without sending them.
    QCOMPARE(f.log->contains(u"GET CURRENTUSERHANDLE"_s), nextSent);
}

// Names that must not be sent as call targets, and whether each is still acceptable as a chat
// name.
void TestSkypeClient::unsafeNamesAreNotSent_data()
{
    QTest::addColumn<QString>("handle");
    QTest::addColumn<bool>("chatName"); // still fine as a chat name
    // An empty name would add nothing after CALL.
    QTest::newRow("empty") << QString() << false;
    // A blank would split one name into two fields.
    QTest::newRow("blank") << u"bob eve"_s << false;
    // CALL separates targets with commas; account names, and so chat names, may hold them.
    QTest::newRow("comma") << u"bob,eve"_s << true;
    // A line feed would put a second command on its own line after the name.
    QTest::newRow("line feed") << u"bob\nGET SILENT_MODE"_s << false;
}

// Every unsafe name must be refused as a call target, whether first or second. It is accepted as a
// chat name only where the row allows it.
void TestSkypeClient::unsafeNamesAreNotSent()
{
    QFETCH(QString, handle);
    QFETCH(bool, chatName);
    // True only for a RefusedInput error. A success, or an error of another kind, counts as not
    // refused.
    const auto refused = [](const std::function<void()> &operation) {
        try {
            operation();
        } catch (const SkypeError &error) {
            return error.kind() == SkypeError::Kind::RefusedInput;
        }
        return false;
    };
    Fixture f;
    QVERIFY(f.attach());
    QVERIFY(refused([&] { awaitTask(f.skype->PlaceCall(handle)); }));
    // Empty targets are skipped, as the PlaceCall(3) row shows, so an empty second target would
    // just be left out. A single blank is tried in its place.
    QVERIFY(refused([&] { awaitTask(f.skype->PlaceCall(u"alice"_s, handle.isEmpty() ? u" "_s : handle)); }));
    if (chatName) {
        // The comma name goes out unchanged, between CHATMESSAGE and the body.
        const QString command = u"CHATMESSAGE "_s + handle + u" hi"_s;
        f.transport->replies.insert(command, u"CHATMESSAGE 5 STATUS SENDING"_s);
        // The reply's id 5 becomes the sent message's id.
        QCOMPARE(awaitTask(f.skype->Chat(handle).SendMessage(u"hi"_s)).Id(), 5);
        QCOMPARE(*f.log, QStringList{command});
    } else {
        QVERIFY(refused([&] { awaitTask(f.skype->Chat(handle).SendMessage(u"hi"_s)); }));
        // Refusal happens before anything reaches the transport.
        QVERIFY(f.log->isEmpty());
    }
}

// A SkypeCallList keeps no result. Each Count or Item sends SEARCH ACTIVECALLS again and reads the
// reply current at that moment.
void TestSkypeClient::activeCallsAreFetchedAfresh()
{
    Fixture f;
    QVERIFY(f.attach());
    const SkypeCallList calls = f.skype->ActiveCalls();
    f.transport->replies.insert(u"SEARCH ACTIVECALLS"_s, u"CALLS 3"_s);
    // The first search sees one call.
    QCOMPARE(awaitTask(calls.Count()), 1);
    f.transport->replies.insert(u"SEARCH ACTIVECALLS"_s, u"CALLS 3, 8"_s);
    // The same list object now sees the new reply with two calls.
    QCOMPARE(awaitTask(calls.Count()), 2);
    QCOMPARE(awaitTask(calls.Item(2)).Id(), 8);
    // Three reads sent three searches: nothing was cached between them.
    QCOMPARE(f.log->size(), 3);
}

// Message(12).Chat() builds a SkypeChat from the CHATNAME reply, and that chat's queries then use
// the name it read.
void TestSkypeClient::messageChatHandle()
{
    Fixture f;
    QVERIFY(f.attach());
    f.transport->replies.insert(u"GET CHATMESSAGE 12 CHATNAME"_s, u"CHATMESSAGE 12 CHATNAME "_s + GroupChat);
    f.transport->replies.insert(u"GET CHAT "_s + GroupChat + u" TOPIC"_s,
                                u"CHAT "_s + GroupChat + u" TOPIC Plans"_s);
    const SkypeChat chat = awaitTask(f.skype->Message(12).Chat());
    QCOMPARE(awaitTask(chat.Topic()), u"Plans"_s);
    // Exactly two commands: one to find the chat, one for its topic.
    QCOMPARE(*f.log,
             (QStringList{u"GET CHATMESSAGE 12 CHATNAME"_s, u"GET CHAT "_s + GroupChat + u" TOPIC"_s}));
}

// Handles taken from one client stay usable as values after it is gone. Their calls must fail with
// NotConnected, never reach the next client, and leave both logs empty.
void TestSkypeClient::handlesOutliveTheirSkype()
{
    auto first = std::make_unique<Fixture>();
    QVERIFY(first->attach());
    const SkypeCall call = first->skype->Call(5);
    const SkypeChatMessage message = first->skype->Message(12);
    const SkypeChat chat = first->skype->Chat(GroupChat);
    const SkypeUser user = first->skype->CurrentUser();
    const SkypeCallList calls = first->skype->ActiveCalls();
    // Kept, because the first transport and its client are destroyed by the reset on the next
    // line.
    const std::shared_ptr<QStringList> firstLog = first->log;
    first.reset();

    // A second attached client exists, so the check shows the old handles are not bound to
    // whichever client is current.
    Fixture second;
    QVERIFY(second.attach());
    const auto expectClosed = [](const std::function<void()> &operation) {
        try {
            operation();
            return false;
        } catch (const SkypeError &error) {
            // Only NotConnected with a non-empty text counts. A success or any other error fails
            // the check.
            return error.kind() == SkypeError::Kind::NotConnected && !error.text().isEmpty();
        }
    };
    QVERIFY(expectClosed([&] { awaitTask(call.Status()); }));
    QVERIFY(expectClosed([&] { awaitTask(call.Hold()); }));
    QVERIFY(expectClosed([&] { awaitTask(call.Join(3)); }));
    QVERIFY(expectClosed([&] { awaitTask(message.Body()); }));
    QVERIFY(expectClosed([&] { awaitTask(message.Chat()); }));
    QVERIFY(expectClosed([&] { awaitTask(chat.SendMessage(u"hi"_s)); }));
    QVERIFY(expectClosed([&] { awaitTask(user.Handle()); }));
    QVERIFY(expectClosed([&] { awaitTask(calls.Count()); }));
    // A default-constructed call has no client at all and fails the same way.
    QVERIFY(expectClosed([&] { awaitTask(SkypeCall().Status()); }));
    QVERIFY(firstLog->isEmpty());
    QVERIFY(second.log->isEmpty());
}

// With the client not available, Attach sends nothing. The NotAvailable status arrives later from
// the event loop, never during Attach.
void TestSkypeClient::attachNotAvailable()
{
    Fixture f;
    f.transport->available = false;
    QSignalSpy spy(f.skype.get(), &SkypeClient::OnAttachmentStatus);
    f.skype->Attach(8);
    // Nothing is emitted during Attach itself.
    QCOMPARE(spy.size(), 0);
    QVERIFY(spy.wait(2000));
    QCOMPARE(spy.takeFirst().at(0).toInt(), int(Protocol::AttachNotAvailable));
    // AttachmentStatus() reports the same value that was signalled.
    QCOMPARE(f.skype->AttachmentStatus(), int(Protocol::AttachNotAvailable));
    QVERIFY(f.log->isEmpty());
}

// The handshake sends NAME and then PROTOCOL with the number given to Attach. Its outcome arrives
// from the event loop, not during the call.
void TestSkypeClient::attachSucceedsFromTheEventLoop()
{
    Fixture f;
    QSignalSpy spy(f.skype.get(), &SkypeClient::OnAttachmentStatus);
    f.skype->Attach(8);
    QCOMPARE(spy.size(), 0);
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), int(Protocol::AttachSuccess));
    QCOMPARE(*f.log, (QStringList{u"NAME Lumotalk"_s, u"PROTOCOL 8"_s}));
    // The NAME request waits without a limit: the person may take long to allow it.
    f.log->clear();
    f.transport->replies.insert(u"GET SILENT_MODE"_s, u"SILENT_MODE OFF"_s);
    // Attached, so queries now go out.
    QCOMPARE(awaitTask(f.skype->SilentMode()), false);

    // Attaching again when attached only confirms it.
    f.skype->Attach(8);
    // A second Attach while attached emits AttachSuccess again, and the log below shows it sends
    // no handshake lines.
    QTRY_COMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).toInt(), int(Protocol::AttachSuccess));
    QCOMPARE(*f.log, QStringList{u"GET SILENT_MODE"_s});
}

// A client ERROR to either handshake step gives AttachRefused. An unreadable reply to either gives
// AttachUnknown.
void TestSkypeClient::attachRefused_data()
{
    QTest::addColumn<QString>("nameReply");
    QTest::addColumn<QString>("protocolReply");
    QTest::addColumn<int>("status");
    QTest::newRow("access denied") << u"ERROR 68 Access denied"_s << u"PROTOCOL 8"_s
                                   << int(Protocol::AttachRefused);
    QTest::newRow("protocol refused")
        << u"OK"_s << u"ERROR 68 Access denied"_s << int(Protocol::AttachRefused);
    // An unreadable NAME reply ends the attach as Unknown even though the PROTOCOL reply would
    // have been fine.
    QTest::newRow("name reply unreadable") << u"KO"_s << u"PROTOCOL 8"_s << int(Protocol::AttachUnknown);
    QTest::newRow("protocol unreadable") << u"OK"_s << u"PROTOCOL x"_s << int(Protocol::AttachUnknown);
}

void TestSkypeClient::attachRefused()
{
    QFETCH(QString, nameReply);
    QFETCH(QString, protocolReply);
    QFETCH(int, status);
    Fixture f;
    f.transport->replies.insert(u"NAME Lumotalk"_s, nameReply);
    f.transport->replies.insert(u"PROTOCOL 8"_s, protocolReply);
    QSignalSpy spy(f.skype.get(), &SkypeClient::OnAttachmentStatus);
    f.skype->Attach(8);
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), status);
    // A failed attach leaves the client not attached, so commands still throw.
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(f.skype->SilentMode()));
}

// While NAME waits for the person's permission, the client reports PendingAuthorization. Releasing
// the held reply completes the handshake.
void TestSkypeClient::attachPendingThenAllowed()
{
    Fixture f;
    f.transport->holdAsync = true;
    QSignalSpy spy(f.skype.get(), &SkypeClient::OnAttachmentStatus);
    f.skype->Attach(8);
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.at(0).at(0).toInt(), int(Protocol::AttachPendingAuthorization));
    // Exactly one request, the NAME line, is held by the transport.
    QCOMPARE(f.transport->held.size(), 1);
    // -1 is the time-out the transport saw for NAME, the wait without a limit.
    QCOMPARE(f.transport->lastTimeoutMs, -1);

    f.transport->holdAsync = false;
    // Answering OK lets the client go on to PROTOCOL, which is answered at once now that holdAsync
    // is off.
    f.transport->releaseHeld(u"OK"_s);
    QTRY_COMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).toInt(), int(Protocol::AttachSuccess));
}

// A second Attach while the first handshake still waits for NAME sends nothing new. The one
// handshake then finishes normally.
void TestSkypeClient::secondAttachDuringHandshake()
{
    Fixture f;
    f.transport->holdAsync = true;
    QSignalSpy spy(f.skype.get(), &SkypeClient::OnAttachmentStatus);
    f.skype->Attach(8);
    f.skype->Attach(8);
    // Only one NAME was sent for two Attach calls.
    QCOMPARE(*f.log, QStringList{u"NAME Lumotalk"_s});
    f.transport->holdAsync = false;
    f.transport->releaseHeld(u"OK"_s);
    // Waits for the last status to be success, whatever statuses came before it.
    QTRY_VERIFY(!spy.isEmpty() && spy.last().at(0).toInt() == int(Protocol::AttachSuccess));
    // After release, the handshake went on with a single PROTOCOL.
    QCOMPARE(*f.log, (QStringList{u"NAME Lumotalk"_s, u"PROTOCOL 8"_s}));
}

// Availability changes arrive as attach statuses. A handler that calls Attach on AttachAvailable
// reattaches, and going unavailable again leaves the client detached.
void TestSkypeClient::availabilityDrivesReattach()
{
    Fixture f;
    f.transport->available = false;
    QList<int> statuses;
    // The program's own reaction: attach again as soon as the client is there.
    QObject::connect(f.skype.get(), &SkypeClient::OnAttachmentStatus, f.skype.get(), [&](int status) {
        statuses.append(status);
        // Attach is called from within the status signal itself, so it must tolerate being
        // re-entered from its own signal.
        if (status == Protocol::AttachAvailable)
            f.skype->Attach(8);
    });
    f.skype->Attach(8);
    // The first Attach fails because the client is not available.
    QTRY_COMPARE(statuses, QList<int>{Protocol::AttachNotAvailable});

    f.transport->setAvailable(true);
    // Becoming available is reported, the handler's Attach succeeds, and each status is signalled
    // once, in this order.
    QTRY_COMPARE(statuses, (QList<int>{Protocol::AttachNotAvailable, Protocol::AttachAvailable,
                                       Protocol::AttachSuccess}));

    f.transport->setAvailable(false);
    // Compared at once rather than with QTRY, so setAvailable(false) reports NotAvailable before
    // it returns.
    QCOMPARE(statuses.last(), int(Protocol::AttachNotAvailable));
    // Unavailability detaches, so commands throw again.
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(f.skype->SilentMode()));
}

// Before attach, every kind of operation throws and nothing is sent, including numbered commands
// and the non-blocking form.
void TestSkypeClient::commandsBeforeAttachThrow()
{
    Fixture f;
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(f.skype->SilentMode()));
    // ActiveCalls() throws directly, not through a task, so it is checked without awaitTask.
    QVERIFY_THROWS_EXCEPTION(SkypeError, f.skype->ActiveCalls());
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(f.skype->PlaceCall(u"alice"_s)));
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(f.skype->Call(5).Status()));
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(f.skype->SendCommand(f.skype->Command(1, u"PING"_s))));
    QVERIFY_THROWS_EXCEPTION(SkypeError,
                             awaitTask(f.skype->SendCommand(f.skype->Command(1, u"PING"_s, {}, true, 100))));
    // None of the refused operations reached the transport.
    QVERIFY(f.log->isEmpty());
}

// Each row is a valid STATUS notification and the signal it must produce: a call or a message,
// with its id and status.
void TestSkypeClient::notifications_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isCall");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("status");
    QTest::newRow("call ringing") << u"CALL 5 STATUS RINGING"_s << true << 5 << int(Protocol::CallRinging);
    QTest::newRow("call finished") << u"CALL 12 STATUS FINISHED"_s << true << 12
                                   << int(Protocol::CallFinished);
    // An unknown upper-case status word is still delivered, with status -1. In the junk table a
    // lower-case word is dropped.
    QTest::newRow("call new word") << u"CALL 12 STATUS WAITING_REDIAL_COMMAND"_s << true << 12 << -1;
    QTest::newRow("message received")
        << u"CHATMESSAGE 7 STATUS RECEIVED"_s << false << 7 << int(Protocol::MessageReceived);
    QTest::newRow("message sent") << u"CHATMESSAGE 8 STATUS SENT"_s << false << 8
                                  << int(Protocol::MessageSent);
    QTest::newRow("message read") << u"CHATMESSAGE 8 STATUS READ"_s << false << 8
                                  << int(Protocol::MessageRead);
}

// A notification is queued when it arrives and delivered later from the event loop, with a handle
// to the object and its numeric status.
void TestSkypeClient::notifications()
{
    QFETCH(QString, text);
    QFETCH(bool, isCall);
    QFETCH(int, id);
    QFETCH(int, status);
    Fixture f;
    QVERIFY(f.attach());
    QSignalSpy calls(f.skype.get(), &SkypeClient::OnCallStatus);
    QSignalSpy messages(f.skype.get(), &SkypeClient::OnMessageStatus);
    f.transport->notify(text);
    // Taken in at once, handled from the event loop: the client never waits on a handler.
    QCOMPARE(calls.size() + messages.size(), 0);
    // Exactly one notification waits, taken in but not yet handled.
    QCOMPARE(f.skype->pendingNotifications(), 1);
    QTRY_COMPARE(calls.size() + messages.size(), 1);
    QCOMPARE(calls.size(), isCall ? 1 : 0);
    QCOMPARE(messages.size(), isCall ? 0 : 1);
    // Both signals carry the object handle first and the status second.
    const QList<QVariant> args = isCall ? calls.at(0) : messages.at(0);
    QCOMPARE(args.at(1).toInt(), status);
    if (isCall) {
        // The delivered handle is bound to the client, so querying through it sends a real
        // command.
        const SkypeCall call = args.at(0).value<SkypeCall>();
        QCOMPARE(call.Id(), id);
        f.transport->replies.insert(u"GET CALL %1 PARTNER_HANDLE"_s.arg(id),
                                    u"CALL %1 PARTNER_HANDLE bob"_s.arg(id));
        QCOMPARE(awaitTask(call.PartnerHandle()), u"bob"_s);
    } else {
        const SkypeChatMessage message = args.at(0).value<SkypeChatMessage>();
        QCOMPARE(message.Id(), id);
        f.transport->replies.insert(u"GET CHATMESSAGE %1 BODY"_s.arg(id),
                                    u"CHATMESSAGE %1 BODY /join"_s.arg(id));
        QCOMPARE(awaitTask(message.Body()), u"/join"_s);
    }
}

// Notifications that must be dropped when they arrive: malformed lines, and lines about anything
// other than a call's or message's STATUS.
void TestSkypeClient::junkNotificationsDropped_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("blank") << u" "_s;
    QTest::newRow("word only") << u"CALL"_s;
    QTest::newRow("no property") << u"CALL 5"_s;
    QTest::newRow("no status") << u"CALL 5 STATUS"_s;
    QTest::newRow("blank status") << u"CALL 5 STATUS "_s;
    QTest::newRow("id not a number") << u"CALL x STATUS RINGING"_s;
    QTest::newRow("negative id") << u"CALL -5 STATUS RINGING"_s;
    // 99999999999 is larger than the largest 32-bit int.
    QTest::newRow("id too large") << u"CALL 99999999999 STATUS RINGING"_s;
    // Fields must be separated by exactly one blank.
    QTest::newRow("two blanks") << u"CALL  5 STATUS RINGING"_s;
    QTest::newRow("extra field") << u"CALL 5 STATUS RINGING now"_s;
    QTest::newRow("lower case") << u"CALL 5 STATUS ringing"_s;
    // Two notifications in one text are not split, and the whole text is dropped.
    QTest::newRow("line feed") << u"CALL 5 STATUS RINGING\nCALL 6 STATUS RINGING"_s;
    QTest::newRow("emoji") << u"CHATMESSAGE 5 STATUS 😀"_s;
    QTest::newRow("other property") << u"CALL 5 PARTNER_HANDLE bob"_s;
    // A chat's property does not count, even when its value is the word STATUS.
    QTest::newRow("other object") << u"CHAT #me/$x TOPIC STATUS"_s;
    QTest::newRow("user status") << u"USERSTATUS ONLINE"_s;
    // A megabyte of letters as the status word is an unknown word with a trailing dot, and it is
    // dropped like the others.
    QTest::newRow("1 MB") << u"CHATMESSAGE 5 STATUS "_s + QString(1024 * 1024, u'A') + u'.';
}

// Junk never reaches the queue. pendingNotifications is 0 straight after notify, so it is dropped
// at intake rather than by a handler.
void TestSkypeClient::junkNotificationsDropped()
{
    QFETCH(QString, text);
    Fixture f;
    QVERIFY(f.attach());
    QSignalSpy calls(f.skype.get(), &SkypeClient::OnCallStatus);
    QSignalSpy messages(f.skype.get(), &SkypeClient::OnMessageStatus);
    f.transport->notify(text);
    QCOMPARE(f.skype->pendingNotifications(), 0);
    QCOMPARE(calls.size(), 0);
    QCOMPARE(messages.size(), 0);
    // Dropping sends nothing either, for example no query about the named object.
    QVERIFY(f.log->isEmpty());
}

// Before attach, notifications are not even queued.
void TestSkypeClient::notificationsBeforeAttachIgnored()
{
    Fixture f;
    QSignalSpy calls(f.skype.get(), &SkypeClient::OnCallStatus);
    f.transport->notify(u"CALL 5 STATUS RINGING"_s);
    QCOMPARE(f.skype->pendingNotifications(), 0);
    QCOMPARE(calls.size(), 0);
}

// The slot destroys the SkypeClient while its notification is being delivered. The second queued
// notification must then never be delivered, and the transport goes with the client.
void TestSkypeClient::handlerMayDestroyTheSkype()
{
    // A restart can run nested in a handler: the component goes while its event is delivered.
    auto f = std::make_unique<Fixture>();
    QVERIFY(f->attach());
    FakeTransport *transport = f->transport;
    QPointer<FakeTransport> watch(transport);
    QObject::connect(f->skype.get(), &SkypeClient::OnCallStatus, f->skype.get(),
                     [&f](const SkypeCall &, int) { f->skype.reset(); });
    transport->notify(u"CALL 5 STATUS FINISHED"_s);
    transport->notify(u"CALL 5 STATUS FINISHED"_s); // never reaches the destroyed SkypeClient
    QTRY_VERIFY(!f->skype);
    // The transport was owned by the client, so it is gone once the client is.
    QTRY_VERIFY(!watch);
}

// A numbered command with a 1 ms wait that gets no answer returns normally: the ran-out wait
// counts as sent.
void TestSkypeClient::commandTimeoutCountsAsSent()
{
    Fixture f;
    QVERIFY(f.attach());
    f.transport->failure = FakeTransport::Failure::NoAnswer;
    awaitTask(f.skype->SendCommand(f.skype->Command(12346, u"SET SILENT_MODE ON"_s, {}, true, 1)));
    QCOMPARE(*f.log, QStringList{u"#12346 SET SILENT_MODE ON"_s});
    // The transport saw the command's own 1 ms wait, not the client's default.
    QCOMPARE(f.transport->lastTimeoutMs, 1);
}

// A numbered reply of the form #<id> ERROR <code> <text> raises with that code and the text after
// it.
void TestSkypeClient::commandErrorRaises()
{
    Fixture f;
    QVERIFY(f.attach());
    f.transport->replies.insert(u"#3 GET FOO"_s, u"#3 ERROR 7 GET: invalid WHAT"_s);
    try {
        awaitTask(f.skype->SendCommand(f.skype->Command(3, u"GET FOO"_s, {}, true, 100)));
        QFAIL("no error raised");
    } catch (const SkypeError &error) {
        QCOMPARE(error.code(), 7);
        QCOMPARE(error.text(), u"GET: invalid WHAT"_s);
    }
}

// Here the time-out comes while the transport reports the client gone. That case raises instead of
// counting as sent, unlike commandTimeoutCountsAsSent.
void TestSkypeClient::commandGoneServiceRaises()
{
    Fixture f;
    QVERIFY(f.attach());
    f.transport->available = false; // gone without a word yet
    f.transport->failure = FakeTransport::Failure::NoAnswer;
    QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(f.skype->SendCommand(
                                             f.skype->Command(1, u"SET SILENT_MODE ON"_s, {}, true, 1))));
}

// A non-blocking command returns once it is sent, even though its reply is held.
void TestSkypeClient::nonBlockingCommandDoesNotWait()
{
    Fixture f;
    QVERIFY(f.attach());
    f.transport->holdAsync = true;
    awaitTask(f.skype->SendCommand(f.skype->Command(4, u"SET SILENT_MODE ON"_s, {}, false, 0)));
    QCOMPARE(*f.log, QStringList{u"#4 SET SILENT_MODE ON"_s});
    // Its reply, even an error, goes nowhere.
    f.transport->releaseHeld(u"#4 ERROR 2 Unknown command"_s);
}

// One time-out on a query marks the client as not answering. Commands then fail at once without
// being sent, notifications queue up, and background PING probes wait for it to answer again.
void TestSkypeClient::silentClientCostsOneTimeOut()
{
    Fixture f;
    QVERIFY(f.attach());
    // Probes run every 10 ms here so that the test sees one quickly.
    f.skype->setProbeInterval(10);
    QSignalSpy answering(f.skype.get(), &SkypeClient::OnAnsweringChanged);
    QSignalSpy messages(f.skype.get(), &SkypeClient::OnMessageStatus);
    f.transport->failure = FakeTransport::Failure::NoAnswer;

    try {
        awaitTask(f.skype->Call(5).Status());
        QFAIL("no error raised");
    } catch (const SkypeError &error) {
        // The text names the query and the wait that ran out.
        QVERIFY2(error.text().contains(u"did not answer \"GET CALL 5 STATUS\" within 5 s"_s),
                 qPrintable(error.text()));
    }
    // Answering changed once, to false.
    QCOMPARE(answering.size(), 1);
    QCOMPARE(answering.at(0).at(0).toBool(), false);
    QVERIFY(!f.skype->isAnswering());

    // Every later command fails at once, without reaching the client.
    for (int id = 1; id <= 100; ++id) {
        // The client is not answering, so each command fails at once instead of waiting out its
        // own time-out.
        try {
            awaitTask(f.skype->Call(id).PartnerHandle());
            QFAIL("no error raised");
        } catch (const SkypeError &error) {
            QVERIFY2(error.text().contains(u"not answering"_s), qPrintable(error.text()));
        }
    }
    // Only the first query reached the transport. None of the 100 PARTNER_HANDLE queries did.
    QCOMPARE(f.log->count(u"GET CALL 5 STATUS"_s), 1);
    QCOMPARE(f.log->filter(u"PARTNER_HANDLE"_s).size(), 0);

    // Notifications wait for it rather than failing one by one.
    for (int id = 1; id <= 3; ++id)
        f.transport->notify(u"CHATMESSAGE %1 STATUS RECEIVED"_s.arg(id));
    // The probe is sent without anyone awaiting it. While no answer comes, the notifications stay
    // queued.
    QTRY_VERIFY(f.log->contains(u"PING"_s)); // probed in the background, without waiting
    QCOMPARE(messages.size(), 0);
    // All three are kept, none handled and none dropped.
    QCOMPARE(f.skype->pendingNotifications(), 3);

    // It answers again: commands go out, and the backlog is handled in order.
    f.transport->failure = FakeTransport::Failure::None;
    // A probe answers, and answering turns back to true.
    QTRY_COMPARE(answering.size(), 2);
    QCOMPARE(answering.at(1).at(0).toBool(), true);
    // The backlog is then delivered in arrival order, ids 1, 2 and 3.
    QTRY_COMPARE(messages.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(messages.at(i).at(0).value<SkypeChatMessage>().Id(), i + 1);
    f.transport->replies.insert(u"GET CALL 5 STATUS"_s, u"CALL 5 STATUS INPROGRESS"_s);
    // Commands reach the client again.
    QCOMPARE(awaitTask(f.skype->Call(5).Status()), int(Protocol::CallInProgress));
}

// A 1 ms command that runs out counts as sent and leaves the client counted as answering.
void TestSkypeClient::shortCommandTimeOutSaysNothingAboutTheClient()
{
    // The silent-mode command waits 1 ms by design; its time-out is no sign of a silent client.
    Fixture f;
    QVERIFY(f.attach());
    f.transport->failure = FakeTransport::Failure::NoAnswer;
    awaitTask(f.skype->SendCommand(f.skype->Command(12346, u"SET SILENT_MODE ON"_s, {}, true, 1)));
    QVERIFY(f.skype->isAnswering());
}

// Four operations, each once abandoned through abandonPendingCommands and once with its
// SkypeClient destroyed, giving eight rows.
void TestSkypeClient::waitingCommandAbandoned_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("destroy"); // the SkypeClient goes, rather than abandoning its commands

    // Each operation paired with the exact line it sends, so the test can confirm the command went
    // out before it is given up.
    const std::pair<const char *, const char *> operations[] = {
        {"SkypeCall.Status", "GET CALL 5 STATUS"},
        {"PlaceCall", "CALL alice"},
        {"SendCommand", "#12346 SET SILENT_MODE ON"},
        {"SkypeCall.HangUp", "#12347 ALTER CALL 5 HANGUP"},
    };
    for (const auto &[operation, command] : operations) {
        QTest::addRow("%s, abandoned", operation)
            << QString::fromLatin1(operation) << QString::fromLatin1(command) << false;
        QTest::addRow("%s, client destroyed", operation)
            << QString::fromLatin1(operation) << QString::fromLatin1(command) << true;
    }
}

// A client that never answers: the program gives up on what waits for it (its end cannot wait),
// or its SkypeClient goes. Whoever awaited resumes at once with Abandoned, which says nothing
// about the client answering; a reply that comes after is dropped, and later commands go out.
void TestSkypeClient::waitingCommandAbandoned()
{
    // The command is sent and held unanswered. The test then gives up on it and checks that the
    // awaiting task ends at once with Abandoned.
    QFETCH(QString, operation);
    QFETCH(QString, command);
    QFETCH(bool, destroy);
    Fixture f;
    QVERIFY(f.attach());
    QSignalSpy answering(f.skype.get(), &SkypeClient::OnAnsweringChanged);
    const QPointer<FakeTransport> transport(f.transport);
    // Sends go out and are logged, but their replies are held until releaseHeld.
    f.transport->holdAsync = true;

    Outcome outcome;
    // The task is left running. Only outcome shows whether it has ended.
    observe(startOperation(*f.skype, operation), &outcome);
    QCOMPARE(*f.log, QStringList{command});
    // Gives the event loop 20 ms, so done being false shows a real wait, not merely one that has
    // not started.
    QTest::qWait(20);
    QVERIFY(!outcome.done);

    if (destroy)
        f.skype.reset();
    else
        f.skype->abandonPendingCommands(u"The program is ending."_s);
    // Checked without running the event loop, so the awaiting task was resumed during the reset or
    // abandon call itself.
    QVERIFY(outcome.done);
    QVERIFY(outcome.error.has_value());
    QCOMPARE(outcome.error->kind(), SkypeError::Kind::Abandoned);
    QVERIFY(!outcome.error->text().isEmpty());
    // Giving up says nothing about whether the client answers, so answering never changed.
    QCOMPARE(answering.size(), 0);
    if (destroy) {
        // Destroying the client also destroyed its transport.
        QVERIFY(!transport);
        return;
    }

    QVERIFY(f.skype->isAnswering());
    // The held request now gets a late reply. No task waits for it, so it must change nothing.
    f.transport->releaseHeld(u"late"_s); // the client answers after all: nobody waits for it
    QCoreApplication::processEvents();
    // The outcome is still the Abandoned error from before.
    QCOMPARE(outcome.error->kind(), SkypeError::Kind::Abandoned);
    f.transport->holdAsync = false;
    f.log->clear();
    f.transport->replies.insert(u"GET SILENT_MODE"_s, u"SILENT_MODE ON"_s);
    // The client still works after abandoning, and the next query goes out and is answered.
    QCOMPARE(awaitTask(f.skype->SilentMode()), true);
    QCOMPARE(*f.log, QStringList{u"GET SILENT_MODE"_s});
}

// A restart or the end while a handler holds the notifications and waits for a hung client: the
// handler ends with Abandoned, its hold goes with nothing left to hold, and what queued behind it
// is never handled.
void TestSkypeClient::clientDestroyedUnderAHoldingHandler()
{
    // Messages 1 and 2 arrive, and the handler for message 1 holds the queue while its body query
    // hangs. Destroying the client ends that handler with Abandoned and never delivers message 2.
    Fixture f;
    QVERIFY(f.attach());
    f.transport->holdAsync = true;
    QStringList trace;
    QObject::connect(
        f.skype.get(), &SkypeClient::OnMessageStatus, f.skype.get(),
        [&](const SkypeChatMessage &message, int) { readHolding(f.skype->holdEvents(), message, &trace); });
    f.transport->notify(u"CHATMESSAGE 1 STATUS RECEIVED"_s);
    f.transport->notify(u"CHATMESSAGE 2 STATUS RECEIVED"_s);
    // Only message 1's body was asked for. Message 2 has not been handled.
    QTRY_COMPARE(*f.log, QStringList{u"GET CHATMESSAGE 1 BODY"_s});
    QTest::qWait(20);
    // Message 2 is still queued because message 1's handler holds the queue.
    QCOMPARE(f.skype->pendingNotifications(), 1); // held back by the first one's handler
    QVERIFY(trace.isEmpty());

    f.skype.reset();
    // The handler resumed with Abandoned during the reset, before any event loop turn.
    QCOMPARE(trace, QStringList{u"abandoned"_s});
    QCoreApplication::processEvents();
    // Even after a turn of the event loop, message 2 was never handled, since no second body query
    // was sent.
    QCOMPARE(*f.log, QStringList{u"GET CHATMESSAGE 1 BODY"_s});
}

// The display text for numeric call statuses. Values the table does not cover, such as -1, 22 and
// 23, all read Unknown.
void TestSkypeClient::callStatusTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown") << -1 << u"Unknown"_s;
    QTest::newRow("never placed") << 0 << u"Never placed"_s;
    QTest::newRow("failed") << 3 << u"Sorry, call failed!"_s;
    QTest::newRow("ringing") << 4 << u"Calling"_s;
    QTest::newRow("in progress") << 5 << u"Call in Progress"_s;
    QTest::newRow("local hold") << 12 << u"On Local Hold"_s;
    QTest::newRow("vm failed") << 20 << u"Voicemail Failed"_s;
    // Transferred has a status number of its own, yet its text is the generic Unknown.
    QTest::newRow("transferred") << 22 << u"Unknown"_s;
    QTest::newRow("beyond") << 23 << u"Unknown"_s;
}

// Convert works on a client that was never attached, since this test does not attach.
void TestSkypeClient::callStatusTexts()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    Fixture f;
    QCOMPARE(f.skype->Convert().CallStatusToText(status), text);
}

// Runs with a QCoreApplication and no GUI. Its event loop drives the queued notifications, the
// QTRY macros and the signal spy waits.
QTEST_GUILESS_MAIN(TestSkypeClient)
#include "tst_skypeclient.moc"
