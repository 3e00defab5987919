// The protocol server: the attach handshake per client, the person's decision when auto-allow is
// off, "#id" prefixes, and notifications to every attached client, after the reply they follow.

#include "apiserver.h"
#include "protocol.h"
#include "world.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Holds one World, the ApiServer over it, and, per client, every reply and notification in arrival
// order. Each entry is tagged "reply: " or "notify: ", so tests can check what came before what.
struct Fixture
{
    World world;
    // Declared after world, so the server is built once the world exists and is destroyed before
    // it.
    ApiServer server{&world};
    QHash<ApiServer::ClientId, QStringList> inbox; // replies and notifications, as each client sees them

    Fixture()
    {
        // The server is the context object, so this connection ends with it; every notify lands in
        // the addressed client's inbox.
        QObject::connect(&server, &ApiServer::notify, &server,
                         [this](ApiServer::ClientId client, const QString &t) {
                             inbox[client].append(u"notify: "_s + t);
                         });
    }

    // Returns the reply only when invoke calls back before returning. Otherwise it returns "(no
    // reply)", which tests read as a deferred, dropped or withheld reply; a late reply still
    // reaches the inbox through the callback.
    QString send(ApiServer::ClientId client, const QString &command)
    {
        // A deferred reply comes after this returns: it must not write into this frame.
        auto answer = std::make_shared<QString>(u"(no reply)"_s);
        server.invoke(client, command, [this, answer, client](const QString &reply) {
            *answer = reply;
            inbox[client].append(u"reply: "_s + reply);
        });
        return *answer;
    }

    // Runs the NAME and then PROTOCOL 8 handshake, then clears the client's inbox, so a test sees
    // only what follows the attach and not its replies or greeting.
    ApiServer::ClientId attached()
    {
        const ApiServer::ClientId client = server.addClient();
        send(client, u"NAME Lumotalk"_s);
        send(client, u"PROTOCOL 8"_s);
        inbox.remove(client);
        return client;
    }
};

// What the client tells a program that has just attached, in this order.
QStringList greeting(const QString &handle)
{
    return {u"notify: CONNSTATUS ONLINE"_s, u"notify: CURRENTUSERHANDLE "_s + handle,
            u"notify: USERSTATUS ONLINE"_s};
}

} // namespace

// Each slot builds its own Fixture and checks results right after the calls return, so invoke
// replies and notify connections are observed synchronously, with no event loop.
class TestApiServer final : public QObject
{
    Q_OBJECT
private slots:
    void handshake_data();
    void handshake();
    void pendingAuthorization_data();
    void pendingAuthorization();
    void removedWhilePending();
    void greetingOnAttach();
    void idPrefixOnEveryReply_data();
    void idPrefixOnEveryReply();
    void everyAttachedClientHearsEverything();
    void notificationsFollowTheirReply();
    void servedAndNotifiedForTheTrafficPane();
    void droppedReply_data();
    void droppedReply();
    void notAnsweringKeepsEverythingInOrder();
    void junkNeverCrashes();
};

// Negotiation answers 99 with 8 and 5 with 5. Anything before a successful NAME, and a NAME with
// no name, gets error 68. Lower-case commands and extra blanks around words are accepted.
void TestApiServer::handshake_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("replies");
    QTest::newRow("normal") << QStringList{u"NAME Lumotalk"_s, u"PROTOCOL 8"_s, u"PING"_s}
                            << QStringList{u"OK"_s, u"PROTOCOL 8"_s, u"PONG"_s};
    QTest::newRow("newer client") << QStringList{u"NAME x"_s, u"PROTOCOL 99"_s}
                                  << QStringList{u"OK"_s, u"PROTOCOL 8"_s};
    QTest::newRow("older client") << QStringList{u"NAME x"_s, u"PROTOCOL 5"_s}
                                  << QStringList{u"OK"_s, u"PROTOCOL 5"_s};
    QTest::newRow("command first") << QStringList{u"PING"_s, u"GET CURRENTUSERHANDLE"_s}
                                   << QStringList{u"ERROR 68"_s, u"ERROR 68"_s};
    QTest::newRow("protocol first") << QStringList{u"PROTOCOL 8"_s} << QStringList{u"ERROR 68"_s};
    QTest::newRow("nameless") << QStringList{u"NAME"_s, u"NAME "_s, u"PING"_s}
                              << QStringList{u"ERROR 68"_s, u"ERROR 68"_s, u"ERROR 68"_s};
    QTest::newRow("protocol junk") << QStringList{u"NAME x"_s, u"PROTOCOL eight"_s, u"PROTOCOL"_s}
                                   << QStringList{u"OK"_s, u"ERROR 2"_s, u"ERROR 2"_s};
    QTest::newRow("name twice") << QStringList{u"NAME x"_s, u"NAME y"_s} << QStringList{u"OK"_s, u"OK"_s};
    QTest::newRow("lower case") << QStringList{u"name x"_s, u"protocol 8"_s}
                                << QStringList{u"OK"_s, u"PROTOCOL 8"_s};
    QTest::newRow("blanks") << QStringList{u" NAME x"_s, u"PROTOCOL  8 "_s}
                            << QStringList{u"OK"_s, u"PROTOCOL 8"_s};
}

// Error rows compare only the code and the space after it, so "ERROR 6" could not pass for "ERROR
// 68" and the message text is left free.
void TestApiServer::handshake()
{
    QFETCH(QStringList, commands);
    QFETCH(QStringList, replies);
    Fixture f;
    const ApiServer::ClientId client = f.server.addClient();
    for (qsizetype i = 0; i < commands.size(); ++i) {
        const QString reply = f.send(client, commands.at(i));
        if (replies.at(i).startsWith(u"ERROR"_s))
            QVERIFY2(reply.startsWith(replies.at(i) + u' '), qPrintable(reply));
        else
            QCOMPARE(reply, replies.at(i));
    }
}

void TestApiServer::pendingAuthorization_data()
{
    QTest::addColumn<bool>("allow");
    QTest::newRow("allowed") << true;
    QTest::newRow("refused") << false;
}

// With auto-allow off, NAME gets no reply until resolveAuthorization is called.
// authorizationRequested fires once, with the program's name as its second argument, even when
// NAME is sent again while waiting.
void TestApiServer::pendingAuthorization()
{
    QFETCH(bool, allow);
    Fixture f;
    f.server.setAutoAllow(false);
    QSignalSpy asked(&f.server, &ApiServer::authorizationRequested);
    const ApiServer::ClientId client = f.server.addClient();
    QCOMPARE(f.send(client, u"#1 NAME Lumotalk"_s), u"(no reply)"_s);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).at(1).toString(), u"Lumotalk"_s);
    QVERIFY(f.send(client, u"PING"_s).startsWith(u"ERROR 68 "_s)); // still waiting for the person
    QCOMPARE(f.send(client, u"NAME Lumotalk"_s), u"(no reply)"_s); // asked again: both get the answer
    QCOMPARE(asked.size(), 1);

    // A chat message during the wait must not reach the pending client: the expected inbox below
    // has no notification for it.
    f.world.say(u"alice"_s, f.world.chats().constFirst().name, u"not for a pending client"_s);
    f.server.resolveAuthorization(client, allow);
    const QString answer = allow ? u"OK"_s : u"ERROR 68 Access denied"_s;
    QStringList heard = {u"reply: #1 "_s + answer, u"reply: "_s + answer};
    if (allow)
        heard += greeting(u"me.lumo"_s);
    // mid(1) skips the ERROR 68 reply to the earlier PING. After it, both deferred replies come in
    // the order they were asked, each with its own prefix, followed by the greeting only when
    // allowed.
    QCOMPARE(f.inbox.value(client).mid(1), heard);
    f.server.resolveAuthorization(client, allow); // nothing pending: nothing happens
    // The + 1 is that PING error again: a second resolve adds nothing.
    QCOMPARE(f.inbox.value(client).size(), heard.size() + 1);
    QCOMPARE(f.send(client, u"PING"_s).startsWith(u"PONG"_s), allow);

    if (!allow) {
        // Refused once, the program is answered at once when it asks again, from any connection,
        // and nobody is asked again.
        QCOMPARE(f.send(client, u"NAME Lumotalk"_s), u"ERROR 68 Access denied"_s);
        // The refusal is kept by program name, so a new connection asking as Lumotalk is refused
        // at once, with its #2 prefix kept.
        QCOMPARE(f.send(f.server.addClient(), u"#2 NAME Lumotalk"_s), u"#2 ERROR 68 Access denied"_s);
        QCOMPARE(asked.size(), 1);
        // Another program is still asked about; resetting the world forgets the refusal.
        QCOMPARE(f.send(f.server.addClient(), u"NAME Other"_s), u"(no reply)"_s);
        QCOMPARE(asked.size(), 2);
        // After the reset the same name asks the person again, which raises the count to 3.
        f.world.reset();
        QCOMPARE(f.send(f.server.addClient(), u"NAME Lumotalk"_s), u"(no reply)"_s);
        QCOMPARE(asked.size(), 3);
    }
}

// Removing a client while its NAME waits drops the waiting reply: resolving afterwards never calls
// it, and the client id is then refused like one that never attached.
void TestApiServer::removedWhilePending()
{
    Fixture f;
    f.server.setAutoAllow(false);
    const ApiServer::ClientId client = f.server.addClient();
    bool called = false;
    f.server.invoke(client, u"NAME x"_s, [&](const QString &) { called = true; });
    f.server.removeClient(client);
    f.server.resolveAuthorization(client, true);
    QVERIFY(!called);
    QVERIFY(f.send(client, u"PING"_s).startsWith(u"ERROR 68 "_s));
}

// A program hears it is online, and as whom, right after the reply that attached it; once.
void TestApiServer::greetingOnAttach()
{
    // attached() cleared the other client's inbox, so its staying absent shows that the new
    // client's greeting went to that client only.
    Fixture f;
    const ApiServer::ClientId other = f.attached();
    const ApiServer::ClientId client = f.server.addClient();
    QCOMPARE(f.send(client, u"#1 NAME bot"_s), u"#1 OK"_s);
    QCOMPARE(f.send(client, u"NAME bot"_s), u"OK"_s); // already attached: no second greeting
    QCOMPARE(f.inbox.value(client),
             QStringList{u"reply: #1 OK"_s} + greeting(u"me.lumo"_s) + QStringList{u"reply: OK"_s});
    QVERIFY(!f.inbox.contains(other));
}

// The #id prefix is copied to the reply whatever the reply is: handshake answers, errors, and an
// id with no command after it.
void TestApiServer::idPrefixOnEveryReply_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::newRow("silent mode") << u"#12346 SET SILENT_MODE ON"_s << u"#12346 SILENT_MODE ON"_s;
    QTest::newRow("error") << u"#7 GET CALL x STATUS"_s << u"#7 ERROR 11 Invalid call id"_s;
    QTest::newRow("handshake") << u"#a NAME again"_s << u"#a OK"_s;
    QTest::newRow("protocol") << u"#b PROTOCOL 8"_s << u"#b PROTOCOL 8"_s;
    QTest::newRow("alone") << u"#c"_s << u"#c ERROR 2 Unknown command"_s;
    QTest::newRow("echo") << u"#d ALTER CALL 1 HOLD"_s << u"#d ERROR 12 Unknown call"_s;
}

void TestApiServer::idPrefixOnEveryReply()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    Fixture f;
    QCOMPARE(f.send(f.attached(), command), reply);
}

void TestApiServer::everyAttachedClientHearsEverything()
{
    Fixture f;
    const ApiServer::ClientId first = f.attached();
    const ApiServer::ClientId second = f.attached();
    const ApiServer::ClientId stranger = f.server.addClient(); // never attached
    // The reply's second word is the new call's id. advanceBy(2500) takes the call through
    // routing, ringing and in progress, and each step is announced to both attached clients but
    // not to the stranger.
    const QString reply = f.send(first, u"CALL alice"_s);
    const QString id = reply.section(u' ', 1, 1);
    f.world.advanceBy(2500);
    const QStringList life = {u"notify: CALL %1 STATUS ROUTING"_s.arg(id),
                              u"notify: CALL %1 STATUS RINGING"_s.arg(id),
                              u"notify: CALL %1 STATUS INPROGRESS"_s.arg(id)};
    QCOMPARE(f.inbox.value(first), QStringList{u"reply: "_s + reply} + life);
    QCOMPARE(f.inbox.value(second), life);
    QVERIFY(!f.inbox.contains(stranger));

    // Once removed, second hears nothing more: its last entry stays the in-progress notification
    // while first hears SILENT_MODE ON.
    f.server.removeClient(second);
    f.world.setSilentMode(true);
    QCOMPARE(f.inbox.value(first).last(), u"notify: SILENT_MODE ON"_s);
    QCOMPARE(f.inbox.value(second).last(), life.last());
}

// A client first learns an id from its reply, then hears what becomes of it.
void TestApiServer::notificationsFollowTheirReply()
{
    Fixture f;
    const ApiServer::ClientId client = f.attached();
    QStringList order;
    // order collects notify texts and the reply in the order they happen. The reply must come
    // first, and the notification must equal it without its "#5 " prefix, which mid(3) strips.
    connect(&f.server, &ApiServer::notify, this,
            [&](ApiServer::ClientId, const QString &t) { order.append(t); });
    f.server.invoke(client, u"#5 CHATMESSAGE "_s + f.world.chats().constFirst().name + u" hi"_s,
                    [&](const QString &reply) { order.append(reply); });
    QCOMPARE(order.size(), 2);
    QVERIFY2(order.at(0).startsWith(u"#5 CHATMESSAGE "_s), qPrintable(order.at(0)));
    QCOMPARE(order.at(1), order.at(0).mid(3));
}

void TestApiServer::servedAndNotifiedForTheTrafficPane()
{
    Fixture f;
    // served fires once per handled command, two of them for the handshake. notified fires once
    // per notification, however many clients hear it, so three greeting lines and then the
    // silent-mode change make 4.
    QSignalSpy served(&f.server, &ApiServer::served);
    QSignalSpy notified(&f.server, &ApiServer::notified);
    const ApiServer::ClientId client = f.attached();
    QCOMPARE(served.size(), 2);
    f.send(client, u"#9 SET SILENT_MODE ON"_s);
    QCOMPARE(served.size(), 3);
    QCOMPARE(served.at(2).at(0).value<ApiServer::ClientId>(), client);
    QCOMPARE(served.at(2).at(1).toString(), u"#9 SET SILENT_MODE ON"_s);
    QCOMPARE(served.at(2).at(2).toString(), u"#9 SILENT_MODE ON"_s);
    QCOMPARE(notified.size(), 4); // the attach greeting, then the change once, however many hear it
    QCOMPARE(notified.at(3).at(0).toString(), u"SILENT_MODE ON"_s);
}

// dropReply names a command, matched without its #id prefix, or takes an empty string for the next
// command after the handshake. Either way one reply is lost, and the next identical command is
// answered.
void TestApiServer::droppedReply_data()
{
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<bool>("silentAfter");
    const QString none = u"(no reply)"_s;
    QTest::newRow("that command, once")
        << u"SET SILENT_MODE ON"_s
        << QStringList{u"#1 GET SILENT_MODE"_s, u"#2 SET SILENT_MODE ON"_s, u"#3 SET SILENT_MODE ON"_s}
        << QStringList{u"#1 SILENT_MODE OFF"_s, none, u"#3 SILENT_MODE ON"_s} << true;
    QTest::newRow("whatever comes next")
        << QString() << QStringList{u"SET SILENT_MODE ON"_s, u"GET SILENT_MODE"_s}
        << QStringList{none, u"SILENT_MODE ON"_s} << true;
    QTest::newRow("whatever comes next, after the handshake")
        << QString() << QStringList{u"PROTOCOL 8"_s, u"NAME Lumotalk"_s, u"SET SILENT_MODE ON"_s}
        << QStringList{u"PROTOCOL 8"_s, u"OK"_s, none} << true;
    QTest::newRow("the handshake by name") << u"NAME Lumotalk"_s << QStringList{u"NAME Lumotalk"_s, u"PING"_s}
                                           << QStringList{none, u"PONG"_s} << false;
    QTest::newRow("another command") << u"SET SILENT_MODE OFF"_s << QStringList{u"SET SILENT_MODE ON"_s}
                                     << QStringList{u"SILENT_MODE ON"_s} << true;
    QTest::newRow("an error reply") << u"FLY AWAY"_s << QStringList{u"FLY AWAY"_s, u"PING"_s}
                                    << QStringList{none, u"PONG"_s} << false;
}

// A lost reply: the command is carried out and announced; only its caller hears nothing.
void TestApiServer::droppedReply()
{
    // served counts every command, lost replies included, and the silent mode and its notification
    // follow the command, not the reply.
    QFETCH(QString, dropped);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, replies);
    QFETCH(bool, silentAfter);
    Fixture f;
    const ApiServer::ClientId client = f.attached();
    QSignalSpy served(&f.server, &ApiServer::served);
    f.server.dropReply(dropped);
    QStringList got;
    for (const QString &command : std::as_const(commands))
        got.append(f.send(client, command));
    QCOMPARE(got, replies);
    QCOMPARE(served.size(), commands.size());
    QCOMPARE(f.world.silentMode(), silentAfter);
    QCOMPARE(f.inbox.value(client).contains(u"notify: SILENT_MODE ON"_s), silentAfter);
}

// A client that stops answering serves nothing and says nothing; once back, it works through
// what came meanwhile in the order it came, each reply still ahead of what its command caused.
void TestApiServer::notAnsweringKeepsEverythingInOrder()
{
    Fixture f;
    const ApiServer::ClientId client = f.attached();
    // While not answering, commands wait unexecuted and unanswered, and world events are not
    // announced, so the inbox stays empty.
    f.server.setAnswering(false);
    QVERIFY(!f.server.isAnswering());
    QCOMPARE(f.send(client, u"#1 SET SILENT_MODE ON"_s), u"(no reply)"_s);
    QVERIFY(!f.world.silentMode());
    const qint64 message = f.world.say(u"alice"_s, f.world.chats().constFirst().name, u"hi"_s).value;
    QCOMPARE(f.send(client, u"#2 GET SILENT_MODE"_s), u"(no reply)"_s);
    QCOMPARE(f.inbox.value(client), QStringList());

    // Turning answering back on works through the backlog in order. #1 runs and replies before its
    // notification, the chat message's notification comes in between, and #2 replies last, seeing
    // silent mode already on.
    f.server.setAnswering(true);
    const QStringList inbox = f.inbox.value(client);
    const QString received = u"notify: CHATMESSAGE %1 STATUS RECEIVED"_s.arg(message);
    QCOMPARE(inbox.mid(0, 2), (QStringList{u"reply: #1 SILENT_MODE ON"_s, u"notify: SILENT_MODE ON"_s}));
    QVERIFY2(inbox.contains(received), qPrintable(inbox.join(u" | "_s)));
    QCOMPARE(inbox.last(), u"reply: #2 SILENT_MODE ON"_s);
    QCOMPARE(f.send(client, u"PING"_s), u"PONG"_s);
}

void TestApiServer::junkNeverCrashes()
{
    Fixture f;
    const ApiServer::ClientId client = f.attached();
    // Empty text, lone or doubled #, bare ids, newlines, megabyte strings, a 100000-digit id, an
    // emoji pair and a lone low surrogate must each get some reply at once. The client must still
    // answer PING after them.
    const QStringList junk = {QString(),
                              u"#"_s,
                              u"# "_s,
                              u"#1"_s,
                              u"#1 "_s,
                              u"##"_s,
                              u"\n"_s,
                              u"NAME\nx"_s,
                              QString(1024 * 1024, u'#'),
                              u"CHATMESSAGE "_s + QString(1024 * 1024, u'x'),
                              u"GET CHATMESSAGE "_s + QString(100000, u'9') + u" BODY"_s,
                              u"\U0001F600 \U0001F600"_s,
                              QString(QChar(0xdc00)) + u" PING"_s};
    for (const QString &command : junk) {
        const QString reply = f.send(client, command);
        QVERIFY2(reply != u"(no reply)"_s, qPrintable(command.left(40)));
    }
    QCOMPARE(f.send(client, u"PING"_s), u"PONG"_s);
}

// QTEST_APPLESS_MAIN runs the slots without creating a Qt application object.
QTEST_APPLESS_MAIN(TestApiServer)
#include "tst_apiserver.moc"
