// The simulator program over the bus, used as any other program written against the client's
// API would use it: its own bus connection, raw command texts, notifications on its own object.
// Nothing of Lumotalk's client layer is involved.

#include "dbusnames.h"
#include "simprocess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// A program on its own connection: Invoke(command) -> reply, and every Notify it is sent.
class RawProgram final : public QObject
{
    Q_OBJECT
public:
    explicit RawProgram(const QString &connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
        m_bus.registerObject(DBusNames::ClientPath, DBusNames::ClientInterface, this,
                             QDBusConnection::ExportAllSlots);
    }
    ~RawProgram() override
    {
        const QString name = m_bus.name();
        m_bus.unregisterObject(DBusNames::ClientPath);
        QDBusConnection::disconnectFromBus(name);
    }

    // The reply text, or "(bus) <error>" when the bus gave none.
    QString send(const QString &command, int timeoutMs = 5000)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(DBusNames::ApiService, DBusNames::ApiPath,
                                                           DBusNames::ApiInterface, DBusNames::ApiInvoke);
        call << command;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, timeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return u"(bus) "_s + reply.errorName();
        const QString text = reply.arguments().constFirst().toString();
        replies.append(text);
        return text;
    }

    // Sends and fails the test if the client answers with any error.
    QString ok(const QString &command)
    {
        const QString reply = send(command);
        if (reply.startsWith(u"ERROR"_s) || reply.startsWith(u"(bus)"_s))
            failures.append(command + u" -> "_s + reply);
        return reply;
    }

    bool heard(const QString &text, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return notified.contains(text); }, timeoutMs);
    }

    QStringList notified;
    QStringList replies;
    QStringList failures;

public slots:
    void Notify(const QString &text) { notified.append(text); }

private:
    QDBusConnection m_bus;
};

// "CALL 12 STATUS ROUTING" -> "12"
QString idOf(const QString &reply)
{
    return reply.section(u' ', 1, 1);
}

} // namespace

class TestDBusRawProgram final : public QObject
{
    Q_OBJECT
private slots:
    void attachTellsTheProgramItIsOnline();
    void refusedProgramIsAnsweredWhenItAsksAgain();
    void everydayUseWithoutUnknownCommands();
    void editSeenByAnotherProgram();
    void endsCleanlyOnSignal_data();
    void endsCleanlyOnSignal();
};

void TestDBusRawProgram::attachTellsTheProgramItIsOnline()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    RawProgram program(u"greeted"_s);
    QCOMPARE(program.send(u"NAME greeted-bot"_s), u"OK"_s);
    const QStringList greeting = {u"CONNSTATUS ONLINE"_s, u"CURRENTUSERHANDLE me.lumo"_s,
                                  u"USERSTATUS ONLINE"_s};
    QTRY_COMPARE(program.notified, greeting);
    QCOMPARE(program.send(u"PROTOCOL 8"_s), u"PROTOCOL 8"_s);
    QCOMPARE(program.send(u"NAME greeted-bot"_s), u"OK"_s); // attached already: said once
    QCOMPARE(program.send(u"PING"_s), u"PONG"_s);
    QCOMPARE(program.notified, greeting);

    // A program that has not attached hears nothing.
    RawProgram stranger(u"stranger"_s);
    QVERIFY(stranger.send(u"PING"_s).startsWith(u"ERROR 68 "_s));
    QCOMPARE(controlError(sim.control().SetSilentMode(true)), QString());
    QVERIFY(program.heard(u"SILENT_MODE ON"_s));
    QCOMPARE(stranger.notified, QStringList());
}

void TestDBusRawProgram::refusedProgramIsAnsweredWhenItAsksAgain()
{
    SimProcess sim;
    QVERIFY2(sim.start({u"--no-auto-allow"_s}), qPrintable(sim.errorText()));
    RawProgram program(u"refused"_s);

    // The first attach waits for the person, who refuses it.
    QDBusMessage call = QDBusMessage::createMethodCall(DBusNames::ApiService, DBusNames::ApiPath,
                                                       DBusNames::ApiInterface, DBusNames::ApiInvoke);
    call << u"NAME nosy-bot"_s;
    const QDBusPendingCall pending =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"refused"_s).asyncCall(call, 10000);
    int resolved = 0;
    QTRY_VERIFY((resolved += sim.control().Authorize(false).value()) > 0);
    QCOMPARE(resolved, 1);
    QTRY_VERIFY(pending.isFinished());
    QCOMPARE(QDBusMessage(pending.reply()).arguments().value(0).toString(), u"ERROR 68 Access denied"_s);

    // Asking again gets the same answer at once, well within a short wait, and asks nobody.
    QCOMPARE(program.send(u"NAME nosy-bot"_s, 3000), u"ERROR 68 Access denied"_s);
    RawProgram again(u"refused-again"_s);
    QCOMPARE(again.send(u"NAME nosy-bot"_s, 3000), u"ERROR 68 Access denied"_s);
    QCOMPARE(sim.control().Authorize(true).value(), 0);
    QVERIFY(program.notified.isEmpty());
}

// What a bot or call recorder does every day, written against the protocol alone: no reply may
// be an unknown command, an invalid GET or property, or any other error.
void TestDBusRawProgram::everydayUseWithoutUnknownCommands()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    QCOMPARE(controlError(sim.control().SetBehaviour(u"alice"_s, u"answer"_s, 0)), QString());
    QCOMPARE(controlError(sim.control().SetBehaviour(u"bob"_s, u"answer"_s, 0)), QString());
    RawProgram p(u"bot"_s);

    // Attach as client libraries do, with the questions they ask at once.
    QCOMPARE(p.ok(u"NAME everyday-bot"_s), u"OK"_s);
    QCOMPARE(p.ok(u"PROTOCOL 8"_s), u"PROTOCOL 8"_s);
    for (const QString &command : {u"GET SKYPEVERSION"_s, u"GET CONNSTATUS"_s, u"GET USERSTATUS"_s,
                                   u"GET CURRENTUSERHANDLE"_s, u"GET MUTE"_s, u"GET SILENT_MODE"_s})
        p.ok(command);

    // The friends, and who the current user is.
    const QString friends = p.ok(u"SEARCH FRIENDS"_s);
    QCOMPARE(friends, u"USERS alice, bob, carol, dave, erin"_s);
    for (const QString &handle : friends.mid(6).split(u", "_s)) {
        for (const char16_t *property :
             {u"FULLNAME", u"DISPLAYNAME", u"ONLINESTATUS", u"BUDDYSTATUS", u"ISAUTHORIZED", u"ISBLOCKED"})
            p.ok(u"GET USER %1 %2"_s.arg(handle, QString::fromUtf16(property)));
    }
    QCOMPARE(p.ok(u"GET USER me.lumo FULLNAME"_s), u"USER me.lumo FULLNAME Lumo Demo"_s);
    QCOMPARE(p.ok(u"GET PROFILE FULLNAME"_s), u"PROFILE FULLNAME Lumo Demo"_s);

    // A dialog with a contact: opened, written in, answered, the answer marked as read.
    const QString created = p.ok(u"CHAT CREATE alice"_s);
    QVERIFY2(created.endsWith(u" STATUS DIALOG"_s), qPrintable(created));
    const QString chat = idOf(created);
    QCOMPARE(p.ok(u"OPEN CHAT "_s + chat), u"OPEN CHAT "_s + chat);
    for (const char16_t *property : {u"STATUS", u"TYPE", u"FRIENDLYNAME", u"DIALOG_PARTNER", u"MEMBERS",
                                     u"ACTIVEMEMBERS", u"MYSTATUS", u"TIMESTAMP", u"TOPIC", u"POSTERS"})
        p.ok(u"GET CHAT %1 %2"_s.arg(chat, QString::fromUtf16(property)));
    const QString sent = idOf(p.ok(u"CHATMESSAGE %1 Hello from a bot"_s.arg(chat)));
    QVERIFY(p.heard(u"CHATMESSAGE %1 STATUS SENT"_s.arg(sent)));
    const int answer = sim.control().Say(u"alice"_s, u"alice"_s, u"Hello, bot"_s).value();
    QVERIFY(answer > 0);
    QVERIFY(p.heard(u"CHATMESSAGE %1 STATUS RECEIVED"_s.arg(answer)));
    const auto missed = [&p] { return p.ok(u"SEARCH MISSEDCHATMESSAGES"_s).mid(13).split(u", "_s); };
    QVERIFY(missed().contains(QString::number(answer)));
    for (const char16_t *property :
         {u"BODY", u"FROM_HANDLE", u"FROM_DISPNAME", u"TYPE", u"TIMESTAMP", u"CHATNAME", u"STATUS",
          u"IS_EDITABLE", u"EDITED_BY", u"EDITED_TIMESTAMP"})
        p.ok(u"GET CHATMESSAGE %1 %2"_s.arg(answer).arg(QString::fromUtf16(property)));
    QCOMPARE(p.ok(u"SET CHATMESSAGE %1 SEEN"_s.arg(answer)), u"CHATMESSAGE %1 STATUS READ"_s.arg(answer));
    QVERIFY(p.heard(u"CHATMESSAGE %1 STATUS READ"_s.arg(answer)));
    QVERIFY(!missed().contains(QString::number(answer)));
    QCOMPARE(p.ok(u"GET CHAT %1 CHATMESSAGES"_s.arg(chat)),
             u"CHAT %1 CHATMESSAGES %2, %3"_s.arg(chat, sent).arg(answer));
    for (const QString &kind : {u"CHATS"_s, u"ACTIVECHATS"_s, u"MISSEDCHATS"_s, u"RECENTCHATS"_s,
                                u"BOOKMARKEDCHATS"_s, u"CHATMESSAGES"_s, u"USERSWAITINGMYAUTHORIZATION"_s})
        p.ok(u"SEARCH "_s + kind);
    // The chat's members as objects, a bookmark, an edit of the bot's own message.
    const QString members = p.ok(u"GET CHAT %1 MEMBEROBJECTS"_s.arg(chat));
    for (const QString &member : members.section(u' ', 3).split(u", "_s)) {
        for (const char16_t *property : {u"IDENTITY", u"ROLE", u"IS_ACTIVE", u"CHATNAME"})
            p.ok(u"GET CHATMEMBER %1 %2"_s.arg(member, QString::fromUtf16(property)));
    }
    p.ok(u"GET CHAT %1 MYROLE"_s.arg(chat));
    QCOMPARE(p.ok(u"ALTER CHAT %1 BOOKMARK"_s.arg(chat)), u"ALTER CHAT %1 BOOKMARKED TRUE"_s.arg(chat));
    QCOMPARE(p.ok(u"SEARCH BOOKMARKEDCHATS"_s), u"CHATS "_s + chat);
    p.ok(u"SET CHATMESSAGE %1 BODY Hello from a bot, edited"_s.arg(sent));
    // The user's status and mood, as a presence bot sets them.
    QCOMPARE(p.ok(u"SET USERSTATUS AWAY"_s), u"USERSTATUS AWAY"_s);
    QCOMPARE(p.ok(u"SET PROFILE MOOD_TEXT Out for lunch"_s), u"PROFILE MOOD_TEXT Out for lunch"_s);
    QCOMPARE(p.ok(u"GET USER me.lumo MOOD_TEXT"_s), u"USER me.lumo MOOD_TEXT Out for lunch"_s);
    QCOMPARE(p.ok(u"SET USERSTATUS ONLINE"_s), u"USERSTATUS ONLINE"_s);

    // Two calls made one conference, and a call that fails.
    const QString first = idOf(p.ok(u"CALL alice"_s));
    QVERIFY(p.heard(u"CALL %1 STATUS INPROGRESS"_s.arg(first)));
    const QString second = idOf(p.ok(u"CALL bob"_s));
    QVERIFY(p.heard(u"CALL %1 STATUS INPROGRESS"_s.arg(second)));
    p.ok(u"ALTER CALL %1 HOLD"_s.arg(first));
    p.ok(u"ALTER CALL %1 JOIN_CONFERENCE %2"_s.arg(second, first));
    const QString failed = idOf(p.ok(u"CALL nobody.known"_s));
    QVERIFY(p.heard(u"CALL %1 STATUS FAILED"_s.arg(failed)));

    // Every call, as client libraries list them (with the trailing blank), and each one's details.
    const QString calls = p.ok(u"SEARCH CALLS "_s);
    QCOMPARE(calls, u"CALLS %1, %2, %3"_s.arg(first, second, failed));
    QCOMPARE(p.ok(u"SEARCH ACTIVECALLS"_s), u"CALLS %1, %2"_s.arg(first, second));
    p.ok(u"SEARCH MISSEDCALLS"_s);
    for (const QString &id : calls.mid(6).split(u", "_s)) {
        for (const char16_t *property :
             {u"STATUS", u"PARTNER_HANDLE", u"PARTNER_DISPNAME", u"TYPE", u"TIMESTAMP", u"DURATION",
              u"FAILUREREASON", u"SUBJECT", u"SEEN", u"CONF_ID", u"CONF_PARTICIPANTS_COUNT", u"VIDEO_STATUS",
              u"TARGET_IDENTITY", u"PSTN_NUMBER"})
            p.ok(u"GET CALL %1 %2"_s.arg(id, QString::fromUtf16(property)));
    }
    QCOMPARE(p.ok(u"GET CALL %1 CONF_ID"_s.arg(second)), u"CALL %1 CONF_ID %2"_s.arg(second, first));
    QCOMPARE(p.ok(u"GET CALL %1 CONF_PARTICIPANTS_COUNT"_s.arg(first)),
             u"CALL %1 CONF_PARTICIPANTS_COUNT 2"_s.arg(first));
    QCOMPARE(p.ok(u"GET CALL %1 FAILUREREASON"_s.arg(failed)), u"CALL %1 FAILUREREASON 2"_s.arg(failed));
    // Client libraries set the seen flag with its value.
    QCOMPARE(p.ok(u"SET CALL %1 SEEN FALSE"_s.arg(failed)), u"CALL %1 SEEN FALSE"_s.arg(failed));
    QCOMPARE(p.ok(u"GET CALL %1 SEEN"_s.arg(failed)), u"CALL %1 SEEN FALSE"_s.arg(failed));
    QCOMPARE(p.ok(u"SET CALL %1 SEEN TRUE"_s.arg(failed)), u"CALL %1 SEEN TRUE"_s.arg(failed));

    QVERIFY2(p.failures.isEmpty(), qPrintable(p.failures.join(u"\n"_s)));
}

// Every attached program sees an edit, whoever makes it: one program edits its own message, a
// contact edits theirs through the control interface.
void TestDBusRawProgram::editSeenByAnotherProgram()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    RawProgram writer(u"writer"_s);
    RawProgram reader(u"reader"_s);
    QCOMPARE(writer.send(u"NAME writer-bot"_s), u"OK"_s);
    QCOMPARE(reader.send(u"NAME reader-bot"_s), u"OK"_s);
    const QString chat = idOf(writer.ok(u"CHAT CREATE bob"_s));
    const QString sent = idOf(writer.ok(u"CHATMESSAGE %1 See you at 5"_s.arg(chat)));
    QVERIFY(reader.heard(u"CHATMESSAGE %1 STATUS SENT"_s.arg(sent)));

    QCOMPARE(writer.ok(u"SET CHATMESSAGE %1 BODY See you at 6"_s.arg(sent)),
             u"CHATMESSAGE %1 BODY See you at 6"_s.arg(sent));
    QVERIFY(reader.heard(u"CHATMESSAGE %1 BODY See you at 6"_s.arg(sent)));
    QVERIFY(reader.heard(u"CHATMESSAGE %1 EDITED_BY me.lumo"_s.arg(sent)));
    QCOMPARE(reader.ok(u"GET CHATMESSAGE %1 BODY"_s.arg(sent)),
             u"CHATMESSAGE %1 BODY See you at 6"_s.arg(sent));
    QCOMPARE(reader.ok(u"GET CHATMESSAGE %1 EDITED_BY"_s.arg(sent)),
             u"CHATMESSAGE %1 EDITED_BY me.lumo"_s.arg(sent));
    QVERIFY(writer.heard(u"CHATMESSAGE %1 BODY See you at 6"_s.arg(sent)));

    const int answer = sim.control().Say(u"bob"_s, u"bob"_s, u"Fine"_s).value();
    QVERIFY(answer > 0);
    QCOMPARE(reader.send(u"SET CHATMESSAGE %1 BODY Not yours"_s.arg(answer)), u"ERROR 32 Invalid WHAT"_s);
    QCOMPARE(controlError(sim.control().EditMessage(answer, u"Fine, 6 it is"_s)), QString());
    QVERIFY(reader.heard(u"CHATMESSAGE %1 BODY Fine, 6 it is"_s.arg(answer)));
    QVERIFY(writer.heard(u"CHATMESSAGE %1 EDITED_BY bob"_s.arg(answer)));
    QVERIFY2(writer.failures.isEmpty() && reader.failures.isEmpty(),
             qPrintable((writer.failures + reader.failures).join(u"\n"_s)));
}

void TestDBusRawProgram::endsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

// A signal ends it as closing its window does: exit status 0, and an attached program sees the
// client leave the bus.
void TestDBusRawProgram::endsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);
    // Watching before the simulator starts, so the bus has the watch in place when the name goes.
    QDBusServiceWatcher watcher(DBusNames::ApiService, QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForUnregistration);
    QSignalSpy left(&watcher, &QDBusServiceWatcher::serviceUnregistered);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    RawProgram program(u"watching"_s);
    QCOMPARE(program.send(u"NAME watching-bot"_s), u"OK"_s);

    sim.sendSignal(signalNumber);
    QVERIFY(sim.waitFinished());
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QTRY_COMPARE(left.count(), 1);
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QVERIFY(!bus->isServiceRegistered(DBusNames::ApiService).value());
    QVERIFY(!bus->isServiceRegistered(DBusNames::SimControlService).value());
}

LUMOTALK_PRIVATE_BUS_MAIN(TestDBusRawProgram, QCoreApplication)
#include "tst_dbusrawprogram.moc"
