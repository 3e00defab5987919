// The simulator as any program sees it through the loopback: raw protocol commands and the
// client's replies, one table per kind of object, each row on a fresh world in a known state.
// A row also lists what the program hears after its command, so nothing is announced that
// should not be, and nothing that should be is missing.

#include "apiserver.h"
#include "loopbacktransport.h"
#include "protocol.h"
#include "world.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The demo world on the manual clock, with calls in every state that matters, at t = 56.5 s:
//   conf1, conf2  alice, answered at 2.5 s and 5 s, joined into one conference (id conf2)
//   active        alice, answered at 7.5 s: talking for 49 s
//   busy          dave, BUSY;  offline: erin, FAILED (offline);  unknown: nobody.known, FAILED
//   missed        carol called the local user, nobody answered: MISSED, not yet seen
//   finished      alice, answered at 40.5 s, hung up at 50.5 s: 10 s
//   hello         alice's greeting in the group chat (RECEIVED);  mine: the local user's (SENT)
struct Scene
{
    World world;
    ApiServer server{&world};
    LoopbackTransport transport{&server};
    QStringList heard;
    QHash<QString, QString> ids;

    Scene()
    {
        QObject::connect(&transport, &Transport::notificationReceived, &transport,
                         [this](const QString &text) { heard.append(text); });
        send(u"NAME protocol-test"_s);
        send(u"PROTOCOL 8"_s);

        const qint64 conf1 = world.placeCall({u"alice"_s}).value;
        world.advanceBy(2500);
        const qint64 conf2 = world.placeCall({u"alice"_s}).value;
        world.advanceBy(2500);
        world.holdCall(conf2);
        world.joinCall(conf1, conf2);
        const qint64 active = world.placeCall({u"alice"_s}).value;
        world.advanceBy(2500);
        const qint64 busy = world.placeCall({u"dave"_s}).value;
        const qint64 offline = world.placeCall({u"erin"_s}).value;
        const qint64 unknown = world.placeCall({u"nobody.known"_s}).value;
        world.advanceBy(500);
        const qint64 missed = world.callLocalUser(u"carol"_s).value;
        world.advanceBy(30000);
        const qint64 finished = world.placeCall({u"alice"_s}).value;
        world.advanceBy(12500);
        world.hangUpCall(finished);
        world.advanceBy(5000);

        const QString group = world.chats().constFirst().name;
        const qint64 hello = world.messages().constFirst().id;
        const qint64 mine = world.say(u"me.lumo"_s, group, u"hello there"_s).value;
        world.advanceBy(1000);

        const std::pair<const char16_t *, qint64> numbers[] = {
            {u"conf1", conf1},     {u"conf2", conf2},     {u"active", active}, {u"busy", busy},
            {u"offline", offline}, {u"unknown", unknown}, {u"missed", missed}, {u"finished", finished},
            {u"hello", hello},     {u"mine", mine},
        };
        for (const auto &[name, id] : numbers)
            ids.insert(QString::fromUtf16(name), QString::number(id));
        ids.insert(u"next"_s, QString::number(mine + 1));
        ids.insert(u"next2"_s, QString::number(mine + 2));
        ids.insert(u"group"_s, group);
        ids.insert(u"alice"_s, World::dialogChatName(u"me.lumo"_s, u"alice"_s));
        drain();
        heard.clear();
    }

    // The reply, as the program gets it: from the event loop, in order with what the client says
    // unasked. The loopback's own time-out bounds the wait.
    QString send(const QString &command)
    {
        QString reply;
        bool answered = false;
        QEventLoop loop;
        transport.invokeAsync(command, 1000, [&](const TransportResult &result) {
            reply = result.ok() ? result.reply : u"(no reply) "_s + result.failure->text();
            answered = true;
            loop.quit();
        });
        if (!answered)
            loop.exec();
        return reply;
    }

    // Everything the loopback queued for the program, delivered.
    void drain()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // pattern: the values go into a regular expression, taken literally.
    QString fill(QString text, bool pattern = false) const
    {
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            text.replace(u'{' + it.key() + u'}',
                         pattern ? QRegularExpression::escape(it.value()) : it.value());
        return text;
    }
};

using Row = std::tuple<const char *, QString, QString, QStringList>;

void addRows(std::initializer_list<Row> rows)
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply"); // exact, or a regular expression after "~"
    QTest::addColumn<QStringList>("heard");
    for (const auto &[name, command, reply, heard] : rows)
        QTest::newRow(name) << command << reply << heard;
}

void checkRow()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(QStringList, heard);
    Scene scene;
    const QString got = scene.send(scene.fill(command));
    reply = scene.fill(reply, reply.startsWith(u'~'));
    if (reply.startsWith(u'~'))
        QVERIFY2(QRegularExpression(u'^' + reply.mid(1) + u'$').match(got).hasMatch(), qPrintable(got));
    else
        QCOMPARE(got, reply);
    scene.drain();
    for (QString &text : heard)
        text = scene.fill(text);
    QCOMPARE(scene.heard, heard);
}

} // namespace

class TestSimProtocol final : public QObject
{
    Q_OBJECT
private slots:
    void blanks_data();
    void blanks() { checkRow(); }
    void account_data();
    void account() { checkRow(); }
    void users_data();
    void users() { checkRow(); }
    void search_data();
    void search() { checkRow(); }
    void calls_data();
    void calls() { checkRow(); }
    void chats_data();
    void chats() { checkRow(); }
    void messages_data();
    void messages() { checkRow(); }
    void durationAdvancesWhileTalking();
    void chatLifeThroughTheApi();
};

void TestSimProtocol::blanks_data()
{
    addRows({
        {"trailing blank",
         u"SEARCH CALLS "_s,
         u"CALLS {conf1}, {conf2}, {active}, {busy}, {offline}, {unknown}, {missed}, {finished}"_s,
         {}},
        {"repeated blanks", u"GET   CALL  {active}   STATUS"_s, u"CALL {active} STATUS INPROGRESS"_s, {}},
        {"leading blank", u" PING"_s, u"PONG"_s, {}},
        {"blanks after an id",
         u"ALTER CALL {active}  HOLD "_s,
         u"ALTER CALL {active}  HOLD "_s,
         {u"CALL {active} STATUS LOCALHOLD"_s}},
        {"blanks in a target list",
         u"CALL  alice ,  bob "_s,
         u"CALL {next} STATUS ROUTING"_s,
         {u"CALL {next} STATUS ROUTING"_s, u"CALL {next2} STATUS ROUTING"_s}},
        {"a body keeps its blanks",
         u"CHATMESSAGE {group}   two blanks before "_s,
         u"CHATMESSAGE {next} STATUS SENDING"_s,
         {u"CHATMESSAGE {next} STATUS SENDING"_s}},
        {"a line feed is no blank", u"GET CURRENTUSERHANDLE\n"_s, u"ERROR 7 GET: invalid WHAT"_s, {}},
    });
}

void TestSimProtocol::account_data()
{
    addRows({
        {"current user", u"GET CURRENTUSERHANDLE"_s, u"CURRENTUSERHANDLE me.lumo"_s, {}},
        {"user status", u"GET USERSTATUS"_s, u"USERSTATUS ONLINE"_s, {}},
        {"connection", u"GET CONNSTATUS"_s, u"CONNSTATUS ONLINE"_s, {}},
        {"version", u"GET SKYPEVERSION"_s, u"~SKYPEVERSION [0-9]+(\\.[0-9]+)+"_s, {}},
        {"mute", u"GET MUTE"_s, u"MUTE OFF"_s, {}},
        {"profile name", u"GET PROFILE FULLNAME"_s, u"PROFILE FULLNAME Lumo Demo"_s, {}},
        {"profile unknown", u"GET PROFILE SHOE_SIZE"_s, u"ERROR 7 GET: invalid WHAT"_s, {}},
        {"silent mode", u"GET SILENT_MODE"_s, u"SILENT_MODE OFF"_s, {}},
        {"get nothing", u"GET"_s, u"ERROR 2 Unknown command"_s, {}},
        {"get unknown", u"GET WEATHER"_s, u"ERROR 7 GET: invalid WHAT"_s, {}},
    });
}

void TestSimProtocol::users_data()
{
    addRows({
        {"handle", u"GET USER alice HANDLE"_s, u"USER alice HANDLE alice"_s, {}},
        {"full name", u"GET USER alice FULLNAME"_s, u"USER alice FULLNAME Alice Archer"_s, {}},
        {"own full name", u"GET USER me.lumo FULLNAME"_s, u"USER me.lumo FULLNAME Lumo Demo"_s, {}},
        {"display name unset", u"GET USER alice DISPLAYNAME"_s, u"USER alice DISPLAYNAME "_s, {}},
        {"online", u"GET USER alice ONLINESTATUS"_s, u"USER alice ONLINESTATUS ONLINE"_s, {}},
        {"offline contact", u"GET USER erin ONLINESTATUS"_s, u"USER erin ONLINESTATUS OFFLINE"_s, {}},
        {"own status", u"GET USER me.lumo ONLINESTATUS"_s, u"USER me.lumo ONLINESTATUS ONLINE"_s, {}},
        {"stranger status",
         u"GET USER nobody.known ONLINESTATUS"_s,
         u"USER nobody.known ONLINESTATUS UNKNOWN"_s,
         {}},
        {"contact", u"GET USER bob BUDDYSTATUS"_s, u"USER bob BUDDYSTATUS 3"_s, {}},
        {"stranger", u"GET USER nobody.known BUDDYSTATUS"_s, u"USER nobody.known BUDDYSTATUS 0"_s, {}},
        {"stranger name", u"GET USER nobody.known FULLNAME"_s, u"USER nobody.known FULLNAME "_s, {}},
        {"authorized", u"GET USER bob ISAUTHORIZED"_s, u"USER bob ISAUTHORIZED TRUE"_s, {}},
        {"stranger not authorized",
         u"GET USER nobody.known ISAUTHORIZED"_s,
         u"USER nobody.known ISAUTHORIZED FALSE"_s,
         {}},
        {"blocked", u"GET USER bob ISBLOCKED"_s, u"USER bob ISBLOCKED FALSE"_s, {}},
        {"birthday unset", u"GET USER bob BIRTHDAY"_s, u"USER bob BIRTHDAY 0"_s, {}},
        {"sex unset", u"GET USER bob SEX"_s, u"USER bob SEX UNKNOWN"_s, {}},
        {"property in lower case", u"GET USER bob fullname"_s, u"USER bob FULLNAME Bob Baker"_s, {}},
        {"bad handle", u"GET USER bad!handle FULLNAME"_s, u"ERROR 8 Invalid user handle"_s, {}},
        {"no handle", u"GET USER "_s, u"ERROR 8 Invalid user handle"_s, {}},
        {"unknown property", u"GET USER bob SHOE_SIZE"_s, u"ERROR 10 Invalid PROP"_s, {}},
        {"no property", u"GET USER bob"_s, u"ERROR 10 Invalid PROP"_s, {}},
    });
}

void TestSimProtocol::search_data()
{
    const QString allChats = [] {
        World world;
        QStringList names;
        for (const Chat &chat : world.chats())
            names.append(chat.name);
        return names.join(u", "_s);
    }();
    addRows({
        {"friends", u"SEARCH FRIENDS"_s, u"USERS alice, bob, carol, dave, erin"_s, {}},
        {"users by name", u"SEARCH USERS car"_s, u"USERS carol"_s, {}},
        {"users by full name", u"SEARCH USERS baker"_s, u"USERS bob"_s, {}},
        {"users none", u"SEARCH USERS zed"_s, u"USERS "_s, {}},
        {"users without target", u"SEARCH USERS"_s, u"ERROR 4 Empty target not allowed"_s, {}},
        {"calls",
         u"SEARCH CALLS"_s,
         u"CALLS {conf1}, {conf2}, {active}, {busy}, {offline}, {unknown}, {missed}, {finished}"_s,
         {}},
        {"calls with one user", u"SEARCH CALLS erin"_s, u"CALLS {offline}"_s, {}},
        {"calls bad target", u"SEARCH CALLS bad!one"_s, u"ERROR 5 Search CALLS: invalid target"_s, {}},
        {"active calls", u"SEARCH ACTIVECALLS"_s, u"CALLS {conf1}, {conf2}, {active}"_s, {}},
        {"active calls target",
         u"SEARCH ACTIVECALLS alice"_s,
         u"ERROR 29 SEARCH what: target not allowed"_s,
         {}},
        {"missed calls", u"SEARCH MISSEDCALLS"_s, u"CALLS {missed}"_s, {}},
        {"missed calls target",
         u"SEARCH MISSEDCALLS carol"_s,
         u"ERROR 6 SEARCH MISSEDCALLS: target not allowed"_s,
         {}},
        {"chats", u"SEARCH CHATS"_s, u"CHATS "_s + allChats, {}},
        {"chats target", u"SEARCH CHATS alice"_s, u"ERROR 107 Target not allowed with CHATS"_s, {}},
        {"recent chats", u"SEARCH RECENTCHATS"_s, u"CHATS "_s + allChats, {}},
        {"missed chats", u"SEARCH MISSEDCHATS"_s, u"CHATS {group}"_s, {}},
        {"active chats: none open", u"SEARCH ACTIVECHATS"_s, u"CHATS "_s, {}},
        {"bookmarked chats", u"SEARCH BOOKMARKEDCHATS"_s, u"CHATS "_s, {}},
        {"chat messages", u"SEARCH CHATMESSAGES"_s, u"CHATMESSAGES {hello}, {mine}"_s, {}},
        {"chat messages of a user", u"SEARCH CHATMESSAGES alice"_s, u"CHATMESSAGES {hello}"_s, {}},
        {"missed chat messages", u"SEARCH MISSEDCHATMESSAGES"_s, u"CHATMESSAGES {hello}"_s, {}},
        {"kind in lower case", u"search friends"_s, u"USERS alice, bob, carol, dave, erin"_s, {}},
        {"unknown kind", u"SEARCH WEATHER"_s, u"ERROR 3 Search: unknown WHAT"_s, {}},
        {"no kind", u"SEARCH "_s, u"ERROR 3 Search: unknown WHAT"_s, {}},
    });
}

void TestSimProtocol::calls_data()
{
    addRows({
        {"duration talking", u"GET CALL {active} DURATION"_s, u"CALL {active} DURATION 49"_s, {}},
        {"duration ended", u"GET CALL {finished} DURATION"_s, u"CALL {finished} DURATION 10"_s, {}},
        {"duration never answered", u"GET CALL {busy} DURATION"_s, u"CALL {busy} DURATION 0"_s, {}},
        {"timestamp", u"GET CALL {active} TIMESTAMP"_s, u"~CALL {active} TIMESTAMP [0-9]{10}"_s, {}},
        {"failure: offline", u"GET CALL {offline} FAILUREREASON"_s, u"CALL {offline} FAILUREREASON 3"_s, {}},
        {"failure: unknown user",
         u"GET CALL {unknown} FAILUREREASON"_s,
         u"CALL {unknown} FAILUREREASON 2"_s,
         {}},
        {"no failure", u"GET CALL {busy} FAILUREREASON"_s, u"CALL {busy} FAILUREREASON 0"_s, {}},
        {"failed status", u"GET CALL {unknown} STATUS"_s, u"CALL {unknown} STATUS FAILED"_s, {}},
        {"subject unset", u"GET CALL {active} SUBJECT"_s, u"CALL {active} SUBJECT "_s, {}},
        {"seen", u"GET CALL {active} SEEN"_s, u"CALL {active} SEEN TRUE"_s, {}},
        {"missed not seen", u"GET CALL {missed} SEEN"_s, u"CALL {missed} SEEN FALSE"_s, {}},
        {"mark seen", u"SET CALL {missed} SEEN"_s, u"CALL {missed} SEEN TRUE"_s, {}},
        {"mark seen with a value", u"SET CALL {missed} SEEN TRUE"_s, u"CALL {missed} SEEN TRUE"_s, {}},
        {"mark unseen", u"SET CALL {active} SEEN FALSE"_s, u"CALL {active} SEEN FALSE"_s, {}},
        {"mark seen, any case", u"set call {missed} seen true"_s, u"CALL {missed} SEEN TRUE"_s, {}},
        {"seen junk value",
         u"SET CALL {missed} SEEN MAYBE"_s,
         u"ERROR 21 Unknown/disallowed call prop"_s,
         {}},
        {"conference size",
         u"GET CALL {conf1} CONF_PARTICIPANTS_COUNT"_s,
         u"CALL {conf1} CONF_PARTICIPANTS_COUNT 2"_s,
         {}},
        {"no conference",
         u"GET CALL {active} CONF_PARTICIPANTS_COUNT"_s,
         u"CALL {active} CONF_PARTICIPANTS_COUNT 0"_s,
         {}},
        {"conference id", u"GET CALL {conf1} CONF_ID"_s, u"CALL {conf1} CONF_ID {conf2}"_s, {}},
        {"video", u"GET CALL {active} VIDEO_STATUS"_s, u"CALL {active} VIDEO_STATUS VIDEO_NONE"_s, {}},
        {"target identity", u"GET CALL {missed} TARGET_IDENTITY"_s, u"CALL {missed} TARGET_IDENTITY "_s, {}},
        {"phone number", u"GET CALL {active} PSTN_NUMBER"_s, u"CALL {active} PSTN_NUMBER "_s, {}},
        {"partner name",
         u"GET CALL {active} PARTNER_DISPNAME"_s,
         u"CALL {active} PARTNER_DISPNAME Alice Archer"_s,
         {}},
        {"type", u"GET CALL {missed} TYPE"_s, u"CALL {missed} TYPE INCOMING_P2P"_s, {}},
        {"unknown property", u"GET CALL {active} COLOUR"_s, u"ERROR 13 Invalid PROP"_s, {}},
        {"call unknown user",
         u"CALL nobody.known"_s,
         u"CALL {next} STATUS ROUTING"_s,
         {u"CALL {next} STATUS ROUTING"_s}},
        // One unknown call, one error text, whichever command names it.
        {"get unknown call", u"GET CALL 99999 STATUS"_s, u"ERROR 12 Unknown call"_s, {}},
        {"alter unknown call", u"ALTER CALL 99999 HOLD"_s, u"ERROR 12 Unknown call"_s, {}},
        {"set unknown call", u"SET CALL 99999 STATUS ONHOLD"_s, u"ERROR 20 Unknown call"_s, {}},
        {"set seen unknown call", u"SET CALL 99999 SEEN"_s, u"ERROR 20 Unknown call"_s, {}},
        {"set junk id", u"SET CALL x SEEN"_s, u"ERROR 19 Invalid call id"_s, {}},
        {"set junk property",
         u"SET CALL {active} VOLUME 3"_s,
         u"ERROR 21 Unknown/disallowed call prop"_s,
         {}},
    });
}

void TestSimProtocol::chats_data()
{
    const QString alice = World::dialogChatName(u"me.lumo"_s, u"alice"_s);
    addRows({
        {"group status", u"GET CHAT {group} STATUS"_s, u"CHAT {group} STATUS MULTI_SUBSCRIBED"_s, {}},
        {"dialog status", u"GET CHAT {alice} STATUS"_s, u"CHAT {alice} STATUS DIALOG"_s, {}},
        {"group type", u"GET CHAT {group} TYPE"_s, u"CHAT {group} TYPE MULTICHAT"_s, {}},
        {"dialog type", u"GET CHAT {alice} TYPE"_s, u"CHAT {alice} TYPE DIALOG"_s, {}},
        {"friendly name: topic",
         u"GET CHAT {group} FRIENDLYNAME"_s,
         u"CHAT {group} FRIENDLYNAME Lumotalk demo conference"_s,
         {}},
        {"friendly name: partner",
         u"GET CHAT {alice} FRIENDLYNAME"_s,
         u"CHAT {alice} FRIENDLYNAME Alice Archer"_s,
         {}},
        {"dialog partner", u"GET CHAT {alice} DIALOG_PARTNER"_s, u"CHAT {alice} DIALOG_PARTNER alice"_s, {}},
        {"group has no partner", u"GET CHAT {group} DIALOG_PARTNER"_s, u"CHAT {group} DIALOG_PARTNER "_s, {}},
        {"messages", u"GET CHAT {group} CHATMESSAGES"_s, u"CHAT {group} CHATMESSAGES {hello}, {mine}"_s, {}},
        {"recent messages",
         u"GET CHAT {group} RECENTCHATMESSAGES"_s,
         u"CHAT {group} RECENTCHATMESSAGES {hello}, {mine}"_s,
         {}},
        {"no messages", u"GET CHAT {alice} CHATMESSAGES"_s, u"CHAT {alice} CHATMESSAGES "_s, {}},
        {"active members",
         u"GET CHAT {alice} ACTIVEMEMBERS"_s,
         u"CHAT {alice} ACTIVEMEMBERS me.lumo alice"_s,
         {}},
        {"my status", u"GET CHAT {group} MYSTATUS"_s, u"CHAT {group} MYSTATUS SUBSCRIBED"_s, {}},
        {"timestamp", u"GET CHAT {group} TIMESTAMP"_s, u"~CHAT {group} TIMESTAMP [0-9]{10}"_s, {}},
        {"posters", u"GET CHAT {group} POSTERS"_s, u"CHAT {group} POSTERS alice me.lumo"_s, {}},
        {"unknown property", u"GET CHAT {group} COLOUR"_s, u"ERROR 106 Invalid PROP"_s, {}},
        {"unknown chat", u"GET CHAT #nobody/$00 STATUS"_s, u"ERROR 105 Invalid chat name"_s, {}},
        {"messages of an unknown chat",
         u"GET CHAT #nobody/$00 CHATMESSAGES"_s,
         u"ERROR 501 CHAT: No chat found for given chat"_s,
         {}},
        {"create dialog", u"CHAT CREATE alice"_s, u"CHAT "_s + alice + u" STATUS DIALOG"_s, {}},
        {"create dialog with a stranger",
         u"CHAT CREATE nobody.known"_s,
         u"CHAT "_s + World::dialogChatName(u"me.lumo"_s, u"nobody.known"_s) + u" STATUS DIALOG"_s,
         {}},
        {"create group",
         u"CHAT CREATE alice, bob"_s,
         u"~CHAT #me\\.lumo/\\$[0-9a-f]{16} STATUS MULTI_SUBSCRIBED"_s,
         {}},
        {"create bad handle",
         u"CHAT CREATE bad!one"_s,
         u"ERROR 507 CHAT: CREATE: invalid/missing user handle(s) as argument"_s,
         {}},
        {"create with oneself",
         u"CHAT CREATE me.lumo"_s,
         u"ERROR 507 CHAT: CREATE: invalid/missing user handle(s) as argument"_s,
         {}},
        {"open", u"OPEN CHAT {group}"_s, u"OPEN CHAT {group}"_s, {}},
        {"open unknown", u"OPEN CHAT #nobody/$00"_s, u"ERROR 105 Invalid chat name"_s, {}},
        {"open what", u"OPEN WINDOW"_s, u"ERROR 69 Invalid open what"_s, {}},
        {"set topic",
         u"ALTER CHAT {group} SETTOPIC  Friday call"_s,
         u"ALTER CHAT SETTOPIC"_s,
         {u"CHAT {group} TOPIC  Friday call"_s}},
        {"add to a dialog", u"ALTER CHAT {alice} ADDMEMBERS bob"_s, u"ERROR 504 CHAT: action failed"_s, {}},
        {"add a member twice",
         u"ALTER CHAT {group} ADDMEMBERS bob"_s,
         u"ERROR 504 CHAT: action failed"_s,
         {}},
        {"add no one",
         u"ALTER CHAT {group} ADDMEMBERS"_s,
         u"ERROR 506 CHAT: ADDMEMBERS: invalid/missing user handle(s) as arguments"_s,
         {}},
        {"leave",
         u"ALTER CHAT {group} LEAVE"_s,
         u"ALTER CHAT LEAVE"_s,
         {u"CHAT {group} MEMBERS alice bob carol dave erin"_s, u"CHAT {group} MYSTATUS UNSUBSCRIBED"_s,
          u"CHAT {group} STATUS UNSUBSCRIBED"_s}},
        {"leave a dialog", u"ALTER CHAT {alice} LEAVE"_s, u"ERROR 504 CHAT: action failed"_s, {}},
        {"leave with words",
         u"ALTER CHAT {group} LEAVE now"_s,
         u"ERROR 505 CHAT: LEAVE does not take arguments"_s,
         {}},
        {"unknown action", u"ALTER CHAT {group} DANCE"_s, u"ERROR 503 CHAT: Invalid or unknown action"_s, {}},
        {"no action", u"ALTER CHAT {group}"_s, u"ERROR 502 CHAT: No action name given"_s, {}},
        {"alter unknown chat",
         u"ALTER CHAT #nobody/$00 LEAVE"_s,
         u"ERROR 501 CHAT: No chat found for given chat"_s,
         {}},
        {"alter no chat", u"ALTER CHAT"_s, u"ERROR 500 CHAT: Invalid chat name given"_s, {}},
    });
}

void TestSimProtocol::messages_data()
{
    addRows({
        {"type", u"GET CHATMESSAGE {hello} TYPE"_s, u"CHATMESSAGE {hello} TYPE SAID"_s, {}},
        {"sender's name",
         u"GET CHATMESSAGE {hello} FROM_DISPNAME"_s,
         u"CHATMESSAGE {hello} FROM_DISPNAME Alice Archer"_s,
         {}},
        {"own editable",
         u"GET CHATMESSAGE {mine} IS_EDITABLE"_s,
         u"CHATMESSAGE {mine} IS_EDITABLE TRUE"_s,
         {}},
        {"others' not editable",
         u"GET CHATMESSAGE {hello} IS_EDITABLE"_s,
         u"CHATMESSAGE {hello} IS_EDITABLE FALSE"_s,
         {}},
        {"never edited", u"GET CHATMESSAGE {hello} EDITED_BY"_s, u"CHATMESSAGE {hello} EDITED_BY "_s, {}},
        {"never edited when",
         u"GET CHATMESSAGE {hello} EDITED_TIMESTAMP"_s,
         u"CHATMESSAGE {hello} EDITED_TIMESTAMP 0"_s,
         {}},
        {"status", u"GET CHATMESSAGE {mine} STATUS"_s, u"CHATMESSAGE {mine} STATUS SENT"_s, {}},
        {"unknown property", u"GET CHATMESSAGE {hello} SIZE"_s, u"ERROR 16 Invalid PROP"_s, {}},
        {"mark read",
         u"SET CHATMESSAGE {hello} SEEN"_s,
         u"CHATMESSAGE {hello} STATUS READ"_s,
         {u"CHATMESSAGE {hello} STATUS READ"_s}},
        {"mark own", u"SET CHATMESSAGE {mine} SEEN"_s, u"ERROR 32 Invalid WHAT"_s, {}},
        {"mark unknown", u"SET CHATMESSAGE 99999 SEEN"_s, u"ERROR 31 Unknown message id"_s, {}},
        {"mark junk id", u"SET CHATMESSAGE x SEEN"_s, u"ERROR 30 Invalid message id"_s, {}},
        {"mark junk", u"SET CHATMESSAGE {hello} UNSEEN"_s, u"ERROR 32 Invalid WHAT"_s, {}},
        {"send to an unknown chat",
         u"CHATMESSAGE #nobody/$00 hi"_s,
         u"ERROR 510 Invalid/unknown chat name given"_s,
         {}},
        {"set junk", u"SET WEATHER SUNNY"_s, u"ERROR 18 SET: invalid WHAT"_s, {}},
    });
}

void TestSimProtocol::durationAdvancesWhileTalking()
{
    Scene scene;
    const QString active = scene.fill(u"GET CALL {active} DURATION"_s);
    QCOMPARE(scene.send(active), scene.fill(u"CALL {active} DURATION 49"_s));
    scene.world.advanceBy(1999); // whole seconds, counted down
    QCOMPARE(scene.send(active), scene.fill(u"CALL {active} DURATION 50"_s));
    scene.send(scene.fill(u"ALTER CALL {active} HANGUP"_s));
    scene.world.advanceBy(60000);
    QCOMPARE(scene.send(active), scene.fill(u"CALL {active} DURATION 50"_s));
}

// A chat made through the API is one like any other: it is listed, can be written in, renamed,
// joined by others and left; each change is announced.
void TestSimProtocol::chatLifeThroughTheApi()
{
    Scene scene;
    const QString reply = scene.send(u"CHAT CREATE bob, carol"_s);
    const QString name = reply.section(u' ', 1, 1);
    QCOMPARE(reply, u"CHAT %1 STATUS MULTI_SUBSCRIBED"_s.arg(name));
    QVERIFY(scene.send(u"SEARCH CHATS"_s).endsWith(u", "_s + name));
    QCOMPARE(scene.send(u"GET CHAT %1 MEMBERS"_s.arg(name)),
             u"CHAT %1 MEMBERS me.lumo bob carol"_s.arg(name));
    QCOMPARE(scene.send(u"GET CHAT %1 FRIENDLYNAME"_s.arg(name)),
             u"CHAT %1 FRIENDLYNAME Bob Baker, Carol Carter"_s.arg(name));
    QCOMPARE(scene.send(u"OPEN CHAT %1"_s.arg(name)), u"OPEN CHAT %1"_s.arg(name));
    QCOMPARE(scene.send(u"SEARCH ACTIVECHATS"_s), u"CHATS %1"_s.arg(name));
    QCOMPARE(scene.send(u"ALTER CHAT %1 ADDMEMBERS dave, erin"_s.arg(name)), u"ALTER CHAT ADDMEMBERS"_s);
    QCOMPARE(scene.send(u"CHATMESSAGE %1 hi"_s.arg(name)).section(u' ', 2), u"STATUS SENDING"_s);
    QCOMPARE(scene.world.say(u"erin"_s, name, u"hello"_s).code, 0);
    QCOMPARE(scene.send(u"ALTER CHAT %1 LEAVE"_s.arg(name)), u"ALTER CHAT LEAVE"_s);
    QCOMPARE(scene.send(u"GET CHAT %1 STATUS"_s.arg(name)), u"CHAT %1 STATUS UNSUBSCRIBED"_s.arg(name));
    QCOMPARE(scene.send(u"CHATMESSAGE %1 still here?"_s.arg(name)),
             u"ERROR 511 Sending a message to chat fails"_s);
    QCOMPARE(scene.send(u"ALTER CHAT %1 LEAVE"_s.arg(name)), u"ERROR 504 CHAT: action failed"_s);
    QVERIFY(!scene.send(u"SEARCH RECENTCHATS"_s).contains(name));
    QCOMPARE(scene.send(u"SEARCH ACTIVECHATS"_s), u"CHATS "_s);
    scene.drain();
    QVERIFY2(scene.heard.contains(u"CHAT %1 MEMBERS me.lumo bob carol dave erin"_s.arg(name)),
             qPrintable(scene.heard.join(u" | "_s)));
    QVERIFY(scene.heard.contains(u"CHAT %1 STATUS UNSUBSCRIBED"_s.arg(name)));

    // The same handles again make another group chat; a dialog is always the same one.
    QVERIFY(scene.send(u"CHAT CREATE bob, carol"_s).section(u' ', 1, 1) != name);
    QCOMPARE(scene.send(u"CHAT CREATE bob"_s), scene.send(u"CHAT CREATE bob"_s));
}

QTEST_GUILESS_MAIN(TestSimProtocol)
#include "tst_simprotocol.moc"
