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
    // The members must stay in this order: the server is built from the world's address and the
    // transport from the server's, and C++ constructs members in declaration order, so moving one
    // above another would hand a constructor a pointer to an object not yet built.
    World world;
    ApiServer server{&world};
    LoopbackTransport transport{&server};
    // Every notification the transport delivers, in arrival order. The constructor empties it at
    // the end, so a row's comparison sees only what its own command caused.
    QStringList heard;
    // Maps a placeholder name, as written between braces in the tables, to the text it stands for:
    // call and message ids as decimal strings, and chat names. fill() reads it.
    QHash<QString, QString> ids;

    // The steps run in time order on the manual clock, so each advanceBy() sets when the next call
    // starts. Traced: conf1 at 0 s, conf2 at 2.5 s, active at 5 s; busy, offline and unknown at
    // 7.5 s; missed at 8 s; finished at 38 s, hung up at 50.5 s; mine said at 55.5 s; the scene
    // then stands at 56.5 s. So active has talked 56.5 − 7.5 = 49 s, which the calls table checks.
    Scene()
    {
        // The connection comes before the first send, so even the handshake's notifications are
        // caught. They are discarded at the end of the constructor.
        QObject::connect(&transport, &Transport::notificationReceived, &transport,
                         [this](const QString &text) { heard.append(text); });
        // Both handshake commands go through send(), which waits for each reply. The world is
        // built only after the server has answered PROTOCOL.
        send(u"NAME protocol-test"_s);
        send(u"PROTOCOL 8"_s);

        const qint64 conf1 = world.placeCall({u"alice"_s}).value;
        world.advanceBy(2500);
        const qint64 conf2 = world.placeCall({u"alice"_s}).value;
        world.advanceBy(2500);
        // conf2 goes on hold before the join. The conference that results carries conf2's id, as
        // the "conference id" row expects for conf1.
        world.holdCall(conf2);
        world.joinCall(conf1, conf2);
        const qint64 active = world.placeCall({u"alice"_s}).value;
        world.advanceBy(2500);
        const qint64 busy = world.placeCall({u"dave"_s}).value;
        const qint64 offline = world.placeCall({u"erin"_s}).value;
        const qint64 unknown = world.placeCall({u"nobody.known"_s}).value;
        world.advanceBy(500);
        // An incoming call, unlike the others. The 30 s that follow pass with no answer, which is
        // what turns it into the missed call of the tables.
        const qint64 missed = world.callLocalUser(u"carol"_s).value;
        world.advanceBy(30000);
        const qint64 finished = world.placeCall({u"alice"_s}).value;
        world.advanceBy(12500);
        world.hangUpCall(finished);
        world.advanceBy(5000);

        // Depends on the demo world's own order: its first chat must be the group chat and its
        // first message alice's greeting in it.
        const QString group = world.chats().constFirst().name;
        const qint64 hello = world.messages().constFirst().id;
        // say() returns the new message's id in value. This is the last object the scene creates,
        // so later ids are counted from it.
        const qint64 mine = world.say(u"me.lumo"_s, group, u"hello there"_s).value;
        world.advanceBy(1000);

        // Placeholder names paired with the ids just made, so the tables can write {active}
        // instead of a number that depends on creation order.
        const std::pair<const char16_t *, qint64> numbers[] = {
            {u"conf1", conf1},     {u"conf2", conf2},     {u"active", active}, {u"busy", busy},
            {u"offline", offline}, {u"unknown", unknown}, {u"missed", missed}, {u"finished", finished},
            {u"hello", hello},     {u"mine", mine},
        };
        for (const auto &[name, id] : numbers)
            ids.insert(QString::fromUtf16(name), QString::number(id));
        // Rows expect the next call or chat message to get mine + 1 and the one after mine + 2,
        // whichever kind it is. So the tables assume calls and messages draw ids from one sequence
        // in which mine was the last issued.
        ids.insert(u"next"_s, QString::number(mine + 1));
        ids.insert(u"next2"_s, QString::number(mine + 2));
        ids.insert(u"group"_s, group);
        // The dialog chat's name comes from the same function the world uses, so {alice} matches
        // whatever naming the world applies.
        ids.insert(u"alice"_s, World::dialogChatName(u"me.lumo"_s, u"alice"_s));
        // Deliver everything the set-up queued, then throw it away. Otherwise a row's expected
        // notifications would have to list the scene's own history.
        drain();
        heard.clear();
    }

    // The reply, as the program gets it: from the event loop, in order with what the client says
    // unasked. The loopback's own time-out bounds the wait.
    QString send(const QString &command)
    {
        // reply stays empty, and answered stays false, until the transport's callback runs.
        QString reply;
        bool answered = false;
        QEventLoop loop;
        // The 1000 is the time-out in milliseconds that the loopback applies. The lambda captures
        // locals by reference, and send() does not return until answered is true, whether by a
        // reply or by that time-out.
        transport.invokeAsync(command, 1000, [&](const TransportResult &result) {
            // A failure becomes a readable reply instead of an empty string, so a failed
            // comparison prints the transport's reason next to the expected text.
            reply = result.ok() ? result.reply : u"(no reply) "_s + result.failure->text();
            answered = true;
            loop.quit();
        });
        // The callback may already have run inside invokeAsync(). A quit() issued before exec()
        // does not end a later exec(), so without this check the loop would wait for an event that
        // never comes.
        if (!answered)
            loop.exec();
        return reply;
    }

    // Everything the loopback queued for the program, delivered.
    void drain()
    {
        // Three passes rather than one, so that events posted while earlier ones are handled still
        // get delivered before the caller compares what was heard.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // pattern: the values go into a regular expression, taken literally.
    QString fill(QString text, bool pattern = false) const
    {
        // Each {key} in text is replaced by its value; braces that name no key are left alone, so
        // a quantifier such as [0-9]{10} survives. For example, if active were 12, "GET CALL
        // {active} STATUS" would become "GET CALL 12 STATUS". With pattern set, each value is
        // escaped first, because chat names contain '.', '/' and '$', as the create-group row's
        // pattern shows.
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            text.replace(u'{' + it.key() + u'}',
                         pattern ? QRegularExpression::escape(it.value()) : it.value());
        return text;
    }
};

using Row = std::tuple<const char *, QString, QString, QStringList>;

// Each table function calls this once. The three columns are what checkRow() fetches, and each
// tuple is a row's name, command, expected reply and expected notifications, in that order.
void addRows(std::initializer_list<Row> rows)
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply"); // exact, or a regular expression after "~"
    QTest::addColumn<QStringList>("heard");
    for (const auto &[name, command, reply, heard] : rows)
        QTest::newRow(name) << command << reply << heard;
}

// Shared by every table test. Each row gets a fresh Scene, so no row sees another's changes. The
// command is filled in, sent, and its reply compared. Then the notifications it caused are
// compared as a whole list, so both an extra and a missing one fail the row.
void checkRow()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(QStringList, heard);
    Scene scene;
    const QString got = scene.send(scene.fill(command));
    // Only a reply marked with '~' gets escaped values, so ids and chat names inside a pattern
    // match literally. The '~' itself survives fill() and is stripped below.
    reply = scene.fill(reply, reply.startsWith(u'~'));
    if (reply.startsWith(u'~'))
        QVERIFY2(QRegularExpression(u'^' + reply.mid(1) + u'$').match(got).hasMatch(), qPrintable(got));
    else
        QCOMPARE(got, reply);
    // Notifications can arrive after the reply through the event loop, so they are delivered
    // before the list is read.
    scene.drain();
    // A notification after "~" is a regular expression (a time stamp in it).
    for (qsizetype i = 0; i < heard.size() && i < scene.heard.size(); ++i) {
        // A pattern entry that matches is replaced by the actual text, so the final list
        // comparison passes at that position. One that does not match is filled literally, '~'
        // included, so the comparison fails and prints the pattern next to what was heard. The
        // loop stops at the shorter list; a length difference still fails the comparison below.
        if (heard.at(i).startsWith(u'~') &&
            QRegularExpression(u'^' + scene.fill(heard.at(i).mid(1), true) + u'$')
                .match(scene.heard.at(i))
                .hasMatch())
            heard[i] = scene.heard.at(i);
        else
            heard[i] = scene.fill(heard.at(i));
    }
    // Compares order as well as content, so notifications announced in a different order also
    // fail.
    QCOMPARE(scene.heard, heard);
}

} // namespace

// Each table is a pair: the _data function declares its rows, and the slot of the same name runs
// checkRow() once per row. The slots after the tables build their own Scene and check sequences
// that a single command cannot show.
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
    void userStatus_data();
    void userStatus() { checkRow(); }
    void chatMembers_data();
    void chatMembers() { checkRow(); }
    void editedMessageReadsTheEdit();
    void clearedHistoryIsGone();
    void clearedCallHistory_data();
    void clearedCallHistory();
    void muteNeedsATalkingCall();
    void contactStatusIsAnnounced_data();
    void contactStatusIsAnnounced();
    void offlineKeepsTheClientOffTheNetwork();
    void usersWaitingForAuthorization();
    void durationAdvancesWhileTalking();
    void chatLifeThroughTheApi();
};

// Rows on how commands are split into words: repeated, leading and trailing blanks between words
// are ignored, but blanks inside a free-text body are not, and a line feed is not treated as a
// blank.
void TestSimProtocol::blanks_data()
{
    // In the "blanks after an id" row the reply repeats the command exactly as sent, blanks
    // included. In "blanks in a target list" two calls are made, one per handle, yet the reply
    // names only the first; both are announced.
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

// Account-level properties of the local user. Case is ignored in command words, but replies are in
// upper case, and a value set after the property keeps its blanks as given.
void TestSimProtocol::account_data()
{
    // "set mood" is announced twice, once as the profile and once as the local user's USER
    // property. Setting a value it already has, such as clearing an unset mood or unmuting while
    // not muted, is answered but not announced. SET MUTE ON succeeds here because the scene has
    // calls still talking.
    addRows({
        {"current user", u"GET CURRENTUSERHANDLE"_s, u"CURRENTUSERHANDLE me.lumo"_s, {}},
        {"user status", u"GET USERSTATUS"_s, u"USERSTATUS ONLINE"_s, {}},
        {"connection", u"GET CONNSTATUS"_s, u"CONNSTATUS ONLINE"_s, {}},
        {"version", u"GET SKYPEVERSION"_s, u"~SKYPEVERSION [0-9]+(\\.[0-9]+)+"_s, {}},
        {"mute", u"GET MUTE"_s, u"MUTE OFF"_s, {}},
        {"profile name", u"GET PROFILE FULLNAME"_s, u"PROFILE FULLNAME Lumo Demo"_s, {}},
        {"profile unknown", u"GET PROFILE SHOE_SIZE"_s, u"ERROR 7 GET: invalid WHAT"_s, {}},
        {"mood unset", u"GET PROFILE MOOD_TEXT"_s, u"PROFILE MOOD_TEXT "_s, {}},
        {"set mood",
         u"SET PROFILE MOOD_TEXT Gone fishing, back at 5"_s,
         u"PROFILE MOOD_TEXT Gone fishing, back at 5"_s,
         {u"PROFILE MOOD_TEXT Gone fishing, back at 5"_s,
          u"USER me.lumo MOOD_TEXT Gone fishing, back at 5"_s}},
        {"set mood keeps its blanks",
         u"set profile mood_text  two  "_s,
         u"PROFILE MOOD_TEXT  two  "_s,
         {u"PROFILE MOOD_TEXT  two  "_s, u"USER me.lumo MOOD_TEXT  two  "_s}},
        {"clear an unset mood", u"SET PROFILE MOOD_TEXT "_s, u"PROFILE MOOD_TEXT "_s, {}},
        {"set profile unknown", u"SET PROFILE SHOE_SIZE 9"_s, u"ERROR 18 SET: invalid WHAT"_s, {}},
        {"mute in a call", u"SET MUTE ON"_s, u"MUTE ON"_s, {u"MUTE ON"_s}},
        {"unmute, not muted", u"SET MUTE OFF"_s, u"MUTE OFF"_s, {}},
        {"mute in lower case", u"set mute on"_s, u"MUTE ON"_s, {u"MUTE ON"_s}},
        {"mute junk", u"SET MUTE LOUD"_s, u"ERROR 2 Unknown command"_s, {}},
        {"silent mode", u"GET SILENT_MODE"_s, u"SILENT_MODE OFF"_s, {}},
        {"get nothing", u"GET"_s, u"ERROR 2 Unknown command"_s, {}},
        {"get unknown", u"GET WEATHER"_s, u"ERROR 7 GET: invalid WHAT"_s, {}},
    });
}

// Replies for a contact, for the local user and for a handle the world does not know. A stranger
// gets empty or zero values rather than an error; only a malformed handle, or a missing or unknown
// property, is refused, each with its own error code.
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
        {"own mood unset", u"GET USER me.lumo MOOD_TEXT"_s, u"USER me.lumo MOOD_TEXT "_s, {}},
        {"no request from a contact",
         u"GET USER alice RECEIVEDAUTHREQUEST"_s,
         u"USER alice RECEIVEDAUTHREQUEST "_s,
         {}},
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

// The expected chat list is read from a separate, untouched World in its own order. This holds
// because the scene only writes into chats that already exist and never creates one.
void TestSimProtocol::search_data()
{
    const QString allChats = [] {
        World world;
        QStringList names;
        for (const Chat &chat : world.chats())
            names.append(chat.name);
        return names.join(u", "_s);
    }();
    // Calls are listed in creation order: conf1, conf2, active, busy, offline, unknown, missed,
    // finished. ACTIVECALLS gives the three still in progress. The unread greeting is what puts
    // the group in MISSEDCHATS and makes hello the one missed message; the local user's own
    // message is not counted. Refusing a target uses a different error code for each kind.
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
        {"nobody waits for authorisation", u"SEARCH USERSWAITINGMYAUTHORIZATION"_s, u"USERS "_s, {}},
        {"waiting for authorisation, target",
         u"SEARCH USERSWAITINGMYAUTHORIZATION alice"_s,
         u"ERROR 29 SEARCH what: target not allowed"_s,
         {}},
        {"chat messages", u"SEARCH CHATMESSAGES"_s, u"CHATMESSAGES {hello}, {mine}"_s, {}},
        {"chat messages of a user", u"SEARCH CHATMESSAGES alice"_s, u"CHATMESSAGES {hello}"_s, {}},
        {"missed chat messages", u"SEARCH MISSEDCHATMESSAGES"_s, u"CHATMESSAGES {hello}"_s, {}},
        {"kind in lower case", u"search friends"_s, u"USERS alice, bob, carol, dave, erin"_s, {}},
        {"unknown kind", u"SEARCH WEATHER"_s, u"ERROR 3 Search: unknown WHAT"_s, {}},
        {"no kind", u"SEARCH "_s, u"ERROR 3 Search: unknown WHAT"_s, {}},
    });
}

// The durations follow from the set-up trace: active 49 s, finished 10 s between answer and
// hang-up, busy 0 because it was never answered. The TIMESTAMP pattern expects ten digits, so
// timestamps are whole seconds since the epoch. An unknown call is error 12 for GET and ALTER but
// 20 for SET, and a non-numeric id under SET is error 19.
void TestSimProtocol::calls_data()
{
    // Calling an unknown handle is not refused at once: the call starts ROUTING like any other,
    // and it is the set-up's {unknown} call that shows the later FAILED state. CLEAR CALLHISTORY
    // echoes the command in upper case with the trailing blank dropped, and announces
    // CALLHISTORYCHANGED.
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
        {"clear missed calls",
         u"CLEAR CALLHISTORY MISSED"_s,
         u"CLEAR CALLHISTORY MISSED"_s,
         {u"CALLHISTORYCHANGED"_s}},
        {"clear one user's calls",
         u"CLEAR CALLHISTORY ALL erin"_s,
         u"CLEAR CALLHISTORY ALL erin"_s,
         {u"CALLHISTORYCHANGED"_s}},
        {"clear in lower case",
         u"clear callhistory outgoing "_s,
         u"CLEAR CALLHISTORY OUTGOING"_s,
         {u"CALLHISTORYCHANGED"_s}},
        {"clear an unknown kind", u"CLEAR CALLHISTORY SOME"_s, u"ERROR 2 Unknown command"_s, {}},
        {"clear no kind", u"CLEAR CALLHISTORY"_s, u"ERROR 2 Unknown command"_s, {}},
        {"clear a bad handle's", u"CLEAR CALLHISTORY ALL bad!one"_s, u"ERROR 34 Invalid user handle"_s, {}},
    });
}

// The dialog name is computed here as well as in the scene because the create-dialog rows paste it
// into the reply directly instead of through a placeholder.
void TestSimProtocol::chats_data()
{
    const QString alice = World::dialogChatName(u"me.lumo"_s, u"alice"_s);
    // Member object ids are fixed by the demo world: 1 to 6 for the group chat, 7 and 8 for
    // alice's dialog. Creating a dialog returns the existing dialog's name, while creating a group
    // returns a fresh name matching the pattern. In SETTOPIC one blank separates the action from
    // the topic and the second belongs to the topic. Leaving is announced in three steps in a
    // fixed order: the members without the local user, then MYSTATUS, then STATUS. An unknown chat
    // is error 105 for GET and OPEN but 501 for CHATMESSAGES and ALTER.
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
        {"not bookmarked", u"GET CHAT {group} BOOKMARKED"_s, u"CHAT {group} BOOKMARKED FALSE"_s, {}},
        {"bookmark",
         u"ALTER CHAT {group} BOOKMARK"_s,
         u"ALTER CHAT {group} BOOKMARKED TRUE"_s,
         {u"CHAT {group} BOOKMARKED TRUE"_s}},
        {"bookmark in lower case",
         u"alter chat {alice} bookmark"_s,
         u"ALTER CHAT {alice} BOOKMARKED TRUE"_s,
         {u"CHAT {alice} BOOKMARKED TRUE"_s}},
        {"unbookmark, not bookmarked",
         u"ALTER CHAT {group} UNBOOKMARK"_s,
         u"ALTER CHAT {group} BOOKMARKED FALSE"_s,
         {}},
        {"bookmark an unknown chat",
         u"ALTER CHAT #nobody/$00 BOOKMARK"_s,
         u"ERROR 501 CHAT: No chat found for given chat"_s,
         {}},
        {"member objects",
         u"GET CHAT {group} MEMBEROBJECTS"_s,
         u"CHAT {group} MEMBEROBJECTS 1, 2, 3, 4, 5, 6"_s,
         {}},
        {"dialog member objects",
         u"GET CHAT {alice} MEMBEROBJECTS"_s,
         u"CHAT {alice} MEMBEROBJECTS 7, 8"_s,
         {}},
        {"my role: creator", u"GET CHAT {group} MYROLE"_s, u"CHAT {group} MYROLE CREATOR"_s, {}},
        {"my role in a dialog", u"GET CHAT {alice} MYROLE"_s, u"CHAT {alice} MYROLE USER"_s, {}},
        {"my role, unknown chat", u"GET CHAT #nobody/$00 MYROLE"_s, u"ERROR 105 Invalid chat name"_s, {}},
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

// Only one's own messages are editable, and only another user's can be marked SEEN; both other
// cases give error 32. SET ... SEEN replies with the resulting STATUS READ rather than echoing
// SEEN.
void TestSimProtocol::messages_data()
{
    // An edit is announced in three notifications: body, editor, then edit time. The body keeps
    // blanks and line feeds, unlike command words. "BODY " followed by nothing empties the
    // message, but "BODY" with no separating blank is refused, so that blank is what tells an
    // empty body from a missing one.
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
        {"edit own",
         u"SET CHATMESSAGE {mine} BODY hello again"_s,
         u"CHATMESSAGE {mine} BODY hello again"_s,
         {u"CHATMESSAGE {mine} BODY hello again"_s, u"CHATMESSAGE {mine} EDITED_BY me.lumo"_s,
          u"~CHATMESSAGE {mine} EDITED_TIMESTAMP [0-9]{10}"_s}},
        {"edit keeps blanks and line feeds",
         u"set chatmessage {mine} body  two\nlines "_s,
         u"CHATMESSAGE {mine} BODY  two\nlines "_s,
         {u"CHATMESSAGE {mine} BODY  two\nlines "_s, u"CHATMESSAGE {mine} EDITED_BY me.lumo"_s,
          u"~CHATMESSAGE {mine} EDITED_TIMESTAMP [0-9]{10}"_s}},
        {"edit to nothing",
         u"SET CHATMESSAGE {mine} BODY "_s,
         u"CHATMESSAGE {mine} BODY "_s,
         {u"CHATMESSAGE {mine} BODY "_s, u"CHATMESSAGE {mine} EDITED_BY me.lumo"_s,
          u"~CHATMESSAGE {mine} EDITED_TIMESTAMP [0-9]{10}"_s}},
        {"edit someone else's", u"SET CHATMESSAGE {hello} BODY mine now"_s, u"ERROR 32 Invalid WHAT"_s, {}},
        {"edit unknown", u"SET CHATMESSAGE 99999 BODY text"_s, u"ERROR 31 Unknown message id"_s, {}},
        {"edit junk id", u"SET CHATMESSAGE x BODY text"_s, u"ERROR 30 Invalid message id"_s, {}},
        {"edit without a body", u"SET CHATMESSAGE {mine} BODY"_s, u"ERROR 32 Invalid WHAT"_s, {}},
        {"clear history", u"CLEAR CHATHISTORY"_s, u"CLEAR CHATHISTORY"_s, {u"IMHISTORYCHANGED"_s}},
        {"clear history in lower case",
         u"clear chathistory "_s,
         u"CLEAR CHATHISTORY"_s,
         {u"IMHISTORYCHANGED"_s}},
        {"clear what", u"CLEAR WEATHER"_s, u"ERROR 2 Unknown command"_s, {}},
        {"clear nothing", u"CLEAR"_s, u"ERROR 2 Unknown command"_s, {}},
    });
}

// Each accepted status is announced as USERSTATUS, then as the local user's ONLINESTATUS, but only
// when that visible status changes; so ONLINE, which the scene already has, gets one notification.
void TestSimProtocol::userStatus_data()
{
    // Going offline announces the connection, then the local user, then each contact that was
    // visible. erin is absent from that list because she is offline already. After that come the
    // three calls still in progress, in creation order; calls that have already ended are not
    // announced. LOGGEDOUT and UNKNOWN are refused like any unknown word.
    addRows({
        {"away",
         u"SET USERSTATUS AWAY"_s,
         u"USERSTATUS AWAY"_s,
         {u"USERSTATUS AWAY"_s, u"USER me.lumo ONLINESTATUS AWAY"_s}},
        {"do not disturb, any case",
         u"set userstatus dnd"_s,
         u"USERSTATUS DND"_s,
         {u"USERSTATUS DND"_s, u"USER me.lumo ONLINESTATUS DND"_s}},
        {"not available",
         u"SET USERSTATUS NA"_s,
         u"USERSTATUS NA"_s,
         {u"USERSTATUS NA"_s, u"USER me.lumo ONLINESTATUS NA"_s}},
        {"skype me",
         u"SET USERSTATUS SKYPEME"_s,
         u"USERSTATUS SKYPEME"_s,
         {u"USERSTATUS SKYPEME"_s, u"USER me.lumo ONLINESTATUS SKYPEME"_s}},
        // Contacts see an invisible user as offline.
        {"invisible",
         u"SET USERSTATUS INVISIBLE"_s,
         u"USERSTATUS INVISIBLE"_s,
         {u"USERSTATUS INVISIBLE"_s, u"USER me.lumo ONLINESTATUS OFFLINE"_s}},
        {"online again", u"SET USERSTATUS ONLINE "_s, u"USERSTATUS ONLINE"_s, {u"USERSTATUS ONLINE"_s}},
        // Off the network: no contact can be seen, no call goes on.
        {"offline",
         u"SET USERSTATUS OFFLINE"_s,
         u"USERSTATUS OFFLINE"_s,
         {u"USERSTATUS OFFLINE"_s, u"CONNSTATUS OFFLINE"_s, u"USER me.lumo ONLINESTATUS OFFLINE"_s,
          u"USER alice ONLINESTATUS OFFLINE"_s, u"USER bob ONLINESTATUS OFFLINE"_s,
          u"USER carol ONLINESTATUS OFFLINE"_s, u"USER dave ONLINESTATUS OFFLINE"_s,
          u"CALL {conf1} STATUS FINISHED"_s, u"CALL {conf2} STATUS FINISHED"_s,
          u"CALL {active} STATUS FINISHED"_s}},
        {"unknown word", u"SET USERSTATUS SLEEPY"_s, u"ERROR 28 Unknown userstatus"_s, {}},
        {"only the client logs out", u"SET USERSTATUS LOGGEDOUT"_s, u"ERROR 28 Unknown userstatus"_s, {}},
        {"unknown is no status", u"SET USERSTATUS UNKNOWN"_s, u"ERROR 28 Unknown userstatus"_s, {}},
        {"no status", u"SET USERSTATUS"_s, u"ERROR 28 Unknown userstatus"_s, {}},
    });
}

// Member ids in the demo world: the group chat's six (the local user, who made it, first), then
// two for each dialog (the local user, then the contact).
void TestSimProtocol::chatMembers_data()
{
    // Every failure here, whether an unknown id, a non-numeric id or an unknown property, gives
    // the same error 7 as an unknown GET target rather than a member-specific code.
    addRows({
        {"identity", u"GET CHATMEMBER 1 IDENTITY"_s, u"CHATMEMBER 1 IDENTITY me.lumo"_s, {}},
        {"creator", u"GET CHATMEMBER 1 ROLE"_s, u"CHATMEMBER 1 ROLE CREATOR"_s, {}},
        {"member", u"GET CHATMEMBER 2 ROLE"_s, u"CHATMEMBER 2 ROLE USER"_s, {}},
        {"member's identity", u"GET CHATMEMBER 6 IDENTITY"_s, u"CHATMEMBER 6 IDENTITY erin"_s, {}},
        {"chat", u"GET CHATMEMBER 2 CHATNAME"_s, u"CHATMEMBER 2 CHATNAME {group}"_s, {}},
        {"active", u"GET CHATMEMBER 2 IS_ACTIVE"_s, u"CHATMEMBER 2 IS_ACTIVE TRUE"_s, {}},
        {"dialog: local user", u"GET CHATMEMBER 7 ROLE"_s, u"CHATMEMBER 7 ROLE USER"_s, {}},
        {"dialog: partner", u"GET CHATMEMBER 8 ROLE"_s, u"CHATMEMBER 8 ROLE USER"_s, {}},
        {"dialog: partner's identity", u"get chatmember 8 identity"_s, u"CHATMEMBER 8 IDENTITY alice"_s, {}},
        {"unknown member", u"GET CHATMEMBER 99999 ROLE"_s, u"ERROR 7 GET: invalid WHAT"_s, {}},
        {"junk id", u"GET CHATMEMBER x ROLE"_s, u"ERROR 7 GET: invalid WHAT"_s, {}},
        {"unknown property", u"GET CHATMEMBER 2 COLOUR"_s, u"ERROR 7 GET: invalid WHAT"_s, {}},
    });
}

// The reply for an edit, then each property read back separately, so the stored message changed
// and not just the reply text. An edit leaves the STATUS at SENT.
void TestSimProtocol::editedMessageReadsTheEdit()
{
    Scene scene;
    QCOMPARE(scene.send(scene.fill(u"SET CHATMESSAGE {mine} BODY better words"_s)),
             scene.fill(u"CHATMESSAGE {mine} BODY better words"_s));
    QCOMPARE(scene.send(scene.fill(u"GET CHATMESSAGE {mine} BODY"_s)),
             scene.fill(u"CHATMESSAGE {mine} BODY better words"_s));
    QCOMPARE(scene.send(scene.fill(u"GET CHATMESSAGE {mine} EDITED_BY"_s)),
             scene.fill(u"CHATMESSAGE {mine} EDITED_BY me.lumo"_s));
    // The reply has the form "CHATMESSAGE id EDITED_TIMESTAMP value", so field 3 is the value.
    const QString stamp =
        scene.send(scene.fill(u"GET CHATMESSAGE {mine} EDITED_TIMESTAMP"_s)).section(u' ', 3);
    // Checked against the system clock to within a minute, not against the scene's clock, which
    // stands at 56.5 s from its start; so the stamp is expected in real seconds since the epoch.
    QVERIFY2(qAbs(stamp.toLongLong() - QDateTime::currentSecsSinceEpoch()) < 60, qPrintable(stamp));
    QCOMPARE(scene.send(scene.fill(u"GET CHATMESSAGE {mine} STATUS"_s)),
             scene.fill(u"CHATMESSAGE {mine} STATUS SENT"_s));

    // A contact edits their own message; the local user cannot, and once they left a chat they
    // cannot edit what they wrote there either.
    QCOMPARE(scene.world.editMessage(u"alice"_s, scene.fill(u"{hello}"_s).toLongLong(), u"Hi again"_s).code,
             0);
    QCOMPARE(scene.send(scene.fill(u"GET CHATMESSAGE {hello} EDITED_BY"_s)),
             scene.fill(u"CHATMESSAGE {hello} EDITED_BY alice"_s));
    QCOMPARE(scene.world.editMessage(u"bob"_s, scene.fill(u"{hello}"_s).toLongLong(), u"not mine"_s).code,
             32);
    // After leaving the group, the local user's own message there turns uneditable, both as a
    // property and when an edit is tried.
    scene.send(scene.fill(u"ALTER CHAT {group} LEAVE"_s));
    QCOMPARE(scene.send(scene.fill(u"GET CHATMESSAGE {mine} IS_EDITABLE"_s)),
             scene.fill(u"CHATMESSAGE {mine} IS_EDITABLE FALSE"_s));
    QCOMPARE(scene.send(scene.fill(u"SET CHATMESSAGE {mine} BODY too late"_s)), u"ERROR 32 Invalid WHAT"_s);
}

// Clearing the history takes every message from every list and every read, including one still
// being sent, which then never turns SENT.
void TestSimProtocol::clearedHistoryIsGone()
{
    // Field 1 of "CHATMESSAGE id STATUS SENDING" is the id of the message still in flight when the
    // history is cleared.
    Scene scene;
    const QString sending = scene.send(scene.fill(u"CHATMESSAGE {alice} on its way"_s)).section(u' ', 1, 1);
    QCOMPARE(scene.send(u"CLEAR CHATHISTORY"_s), u"CLEAR CHATHISTORY"_s);
    // Gives the world time in which the pending message would otherwise be delivered, so its
    // absence from what is heard means something.
    scene.world.advanceBy(5000);
    scene.drain();
    QVERIFY2(!scene.heard.contains(u"CHATMESSAGE %1 STATUS SENT"_s.arg(sending)),
             qPrintable(scene.heard.join(u" | "_s)));
    for (const QString &id : {scene.fill(u"{hello}"_s), scene.fill(u"{mine}"_s), sending})
        QCOMPARE(scene.send(u"GET CHATMESSAGE %1 BODY"_s.arg(id)), u"ERROR 15 Unknown message"_s);
    QCOMPARE(scene.send(scene.fill(u"SET CHATMESSAGE {hello} SEEN"_s)), u"ERROR 31 Unknown message id"_s);
    QCOMPARE(scene.send(u"SEARCH CHATMESSAGES"_s), u"CHATMESSAGES "_s);
    QCOMPARE(scene.send(u"SEARCH MISSEDCHATMESSAGES"_s), u"CHATMESSAGES "_s);
    QCOMPARE(scene.send(u"SEARCH MISSEDCHATS"_s), u"CHATS "_s);
    QCOMPARE(scene.send(scene.fill(u"GET CHAT {group} CHATMESSAGES"_s)),
             scene.fill(u"CHAT {group} CHATMESSAGES "_s));
    QCOMPARE(scene.send(scene.fill(u"GET CHAT {group} POSTERS"_s)), scene.fill(u"CHAT {group} POSTERS "_s));
    // The chats stay and take new messages.
    QVERIFY(scene.send(scene.fill(u"CHATMESSAGE {group} after"_s)).endsWith(u" STATUS SENDING"_s));
}

// Rows for clearing call history: "left" is what SEARCH CALLS must list afterwards, in creation
// order, and "gone" is one call the clear must have removed. "incoming" and "missed" give the same
// result because the scene's only incoming call is the missed one. "outgoing" removes every ended
// outgoing call and leaves the missed one. "nobody's" names a handle with no calls, so nothing is
// removed.
void TestSimProtocol::clearedCallHistory_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("left"); // SEARCH CALLS afterwards
    QTest::addColumn<QString>("gone"); // one call cleared, if any
    // The three calls still in progress; every row keeps them.
    const QString live = u"{conf1}, {conf2}, {active}"_s;
    QTest::newRow("all") << u"CLEAR CALLHISTORY ALL"_s << live << u"{finished}"_s;
    QTest::newRow("missed") << u"CLEAR CALLHISTORY MISSED"_s
                            << live + u", {busy}, {offline}, {unknown}, {finished}"_s << u"{missed}"_s;
    QTest::newRow("incoming") << u"CLEAR CALLHISTORY INCOMING"_s
                              << live + u", {busy}, {offline}, {unknown}, {finished}"_s << u"{missed}"_s;
    QTest::newRow("outgoing") << u"CLEAR CALLHISTORY OUTGOING"_s << live + u", {missed}"_s << u"{busy}"_s;
    QTest::newRow("one user's") << u"CLEAR CALLHISTORY ALL erin"_s
                                << live + u", {busy}, {unknown}, {missed}, {finished}"_s << u"{offline}"_s;
    QTest::newRow("nobody's") << u"CLEAR CALLHISTORY ALL nobody.else"_s
                              << live + u", {busy}, {offline}, {unknown}, {missed}, {finished}"_s
                              << QString();
}

// Only ended calls are history: the calls still going stay, whatever the kind.
void TestSimProtocol::clearedCallHistory()
{
    QFETCH(QString, command);
    QFETCH(QString, left);
    QFETCH(QString, gone);
    Scene scene;
    // The exact reply is checked in the calls table; here any non-error reply will do.
    QVERIFY(!scene.send(command).startsWith(u"ERROR"_s));
    QCOMPARE(scene.send(u"SEARCH CALLS"_s), scene.fill(u"CALLS "_s + left));
    QCOMPARE(scene.send(u"SEARCH ACTIVECALLS"_s), scene.fill(u"CALLS {conf1}, {conf2}, {active}"_s));
    // Rows that remove nothing have an empty "gone" and skip this check.
    if (!gone.isEmpty())
        QCOMPARE(scene.send(scene.fill(u"GET CALL %1 STATUS"_s.arg(gone))), u"ERROR 12 Unknown call"_s);
    // Said after every clear, even one that found nothing to take.
    scene.drain();
    QCOMPARE(scene.heard, QStringList{u"CALLHISTORYCHANGED"_s});
}

// Mute depends on a call being in progress, both when it is set and for how long it lasts.
void TestSimProtocol::muteNeedsATalkingCall()
{
    Scene scene;
    QCOMPARE(scene.send(u"SET MUTE ON"_s), u"MUTE ON"_s);
    QCOMPARE(scene.send(u"GET MUTE"_s), u"MUTE ON"_s);
    // The microphone comes back on when the last call that talks ends, and is announced so.
    for (const QString &call : {u"{conf1}"_s, u"{conf2}"_s, u"{active}"_s})
        scene.send(scene.fill(u"ALTER CALL %1 HANGUP"_s.arg(call)));
    scene.drain();
    // Only the last two notifications are compared: the final call ending, then MUTE OFF. So the
    // microphone turns back on after that call, not before it.
    QCOMPARE(scene.heard.mid(scene.heard.size() - 2),
             QStringList({scene.fill(u"CALL {active} STATUS FINISHED"_s), u"MUTE OFF"_s}));
    QCOMPARE(scene.send(u"GET MUTE"_s), u"MUTE OFF"_s);
    scene.heard.clear();
    // With no call, it stays off.
    QCOMPARE(scene.send(u"SET MUTE ON"_s), u"MUTE OFF"_s);
    QCOMPARE(scene.send(u"GET MUTE"_s), u"MUTE OFF"_s);
    scene.drain();
    QCOMPARE(scene.heard, QStringList());
}

// A behaviour is given as text and parsed by Behaviour::fromText(). A notification is expected
// only when the contact's visible online status changes: alice is online and erin offline in the
// scene, so "busy" for alice and "offline" for erin change nothing.
void TestSimProtocol::contactStatusIsAnnounced_data()
{
    QTest::addColumn<QString>("handle");
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QStringList>("heard");
    QTest::newRow("goes offline") << u"alice"_s << u"offline"_s
                                  << QStringList{u"USER alice ONLINESTATUS OFFLINE"_s};
    QTest::newRow("comes online") << u"erin"_s << u"answer"_s
                                  << QStringList{u"USER erin ONLINESTATUS ONLINE"_s};
    QTest::newRow("stays online") << u"alice"_s << u"busy"_s << QStringList();
    QTest::newRow("stays offline") << u"erin"_s << u"offline"_s << QStringList();
}

void TestSimProtocol::contactStatusIsAnnounced()
{
    QFETCH(QString, handle);
    QFETCH(QString, behaviour);
    QFETCH(QStringList, heard);
    Scene scene;
    // The parsed behaviour is dereferenced without a check, so every row must use a word
    // fromText() accepts.
    QVERIFY(scene.world.setBehaviour(handle, *Behaviour::fromText(behaviour)));
    scene.drain();
    QCOMPARE(scene.heard, heard);
    // The GET reply has the same form as the notification, so when something was announced, the
    // reply must repeat it word for word; otherwise the first reply sets what the second must
    // equal.
    const QString status =
        heard.isEmpty() ? scene.send(u"GET USER %1 ONLINESTATUS"_s.arg(handle)) : heard.constFirst();
    QCOMPARE(scene.send(u"GET USER %1 ONLINESTATUS"_s.arg(handle)), status);

    // A reset brings back the world's own statuses, announced like any other change.
    scene.heard.clear();
    // The reset may announce other things as well, so only status notifications are kept. If the
    // behaviour changed nothing, the reset announces no status; otherwise it announces exactly
    // one, equal to the status read back afterwards.
    scene.world.reset();
    scene.drain();
    const QStringList statuses = scene.heard.filter(u" ONLINESTATUS "_s);
    if (heard.isEmpty())
        QCOMPARE(statuses, QStringList());
    else
        QCOMPARE(statuses, QStringList{scene.send(u"GET USER %1 ONLINESTATUS"_s.arg(handle))});
}

// Going offline while a call rings in, then checking what the client shows: the state, what a
// newly attached program hears, what commands do while offline, and what coming back announces.
void TestSimProtocol::offlineKeepsTheClientOffTheNetwork()
{
    Scene scene;
    // bob calls the local user before the status changes, so this call is ringing at the moment
    // the client goes offline.
    const qint64 ringing = scene.world.callLocalUser(u"bob"_s).value;
    scene.send(u"SET USERSTATUS OFFLINE"_s);
    QCOMPARE(scene.send(u"GET USERSTATUS"_s), u"USERSTATUS OFFLINE"_s);
    // A call ringing in is missed, not refused: the user did not turn it down.
    QCOMPARE(scene.send(u"GET CALL %1 STATUS"_s.arg(ringing)), u"CALL %1 STATUS MISSED"_s.arg(ringing));
    QCOMPARE(scene.send(u"GET CALL %1 SEEN"_s.arg(ringing)), u"CALL %1 SEEN FALSE"_s.arg(ringing));
    QCOMPARE(scene.send(u"GET CONNSTATUS"_s), u"CONNSTATUS OFFLINE"_s);
    QCOMPARE(scene.send(u"GET USER alice ONLINESTATUS"_s), u"USER alice ONLINESTATUS OFFLINE"_s);
    QCOMPARE(scene.send(u"SEARCH ACTIVECALLS"_s), u"CALLS "_s);

    // A program that attaches now hears that the client is offline.
    LoopbackTransport late(&scene.server);
    QStringList greeting;
    QObject::connect(&late, &Transport::notificationReceived, &late,
                     [&greeting](const QString &text) { greeting.append(text); });
    // The reply does not matter; sending NAME is what makes the server greet this transport.
    late.invokeAsync(u"NAME late"_s, 1000, [](const TransportResult &) {});
    scene.drain();
    QCOMPARE(greeting,
             QStringList({u"CONNSTATUS OFFLINE"_s, u"CURRENTUSERHANDLE me.lumo"_s, u"USERSTATUS OFFLINE"_s}));

    // A call reaches nobody; a message waits, SENDING; nothing comes in.
    scene.heard.clear();
    // Field 1 of each reply is the new id, for both the call and the message.
    const QString call = scene.send(u"CALL alice"_s).section(u' ', 1, 1);
    const QString message = scene.send(scene.fill(u"CHATMESSAGE {alice} later"_s)).section(u' ', 1, 1);
    // Five seconds without a network: enough for the call to be decided as failed, yet the message
    // stays SENDING rather than failing.
    scene.world.advanceBy(5000);
    QCOMPARE(scene.send(u"GET CALL %1 STATUS"_s.arg(call)), u"CALL %1 STATUS FAILED"_s.arg(call));
    QCOMPARE(scene.send(u"GET CALL %1 FAILUREREASON"_s.arg(call)), u"CALL %1 FAILUREREASON 1"_s.arg(call));
    QCOMPARE(scene.send(u"GET CHATMESSAGE %1 STATUS"_s.arg(message)),
             u"CHATMESSAGE %1 STATUS SENDING"_s.arg(message));
    // The world also refuses incoming activity from contacts while the client is offline, not just
    // the API.
    QVERIFY(!scene.world.callLocalUser(u"alice"_s).ok());
    QVERIFY(!scene.world.say(u"alice"_s, scene.fill(u"{alice}"_s), u"hello?"_s).ok());

    // Back online, the message goes out and the contacts show again.
    scene.drain();
    scene.heard.clear();
    QCOMPARE(scene.send(u"SET USERSTATUS ONLINE"_s), u"USERSTATUS ONLINE"_s);
    // The second of advancing is what lets the waiting message go out; its SENT notification comes
    // last, after every status.
    scene.world.advanceBy(1000);
    scene.drain();
    QCOMPARE(scene.heard,
             QStringList({u"USERSTATUS ONLINE"_s, u"CONNSTATUS ONLINE"_s,
                          u"USER me.lumo ONLINESTATUS ONLINE"_s, u"USER alice ONLINESTATUS ONLINE"_s,
                          u"USER bob ONLINESTATUS ONLINE"_s, u"USER carol ONLINESTATUS ONLINE"_s,
                          u"USER dave ONLINESTATUS ONLINE"_s, u"CHATMESSAGE %1 STATUS SENT"_s.arg(message)}));
}

// Authorization requests come from the world, not the API. Only handles that are not yet contacts,
// not the local user and well formed are accepted, and each accepted one is announced with its
// message.
void TestSimProtocol::usersWaitingForAuthorization()
{
    Scene scene;
    QCOMPARE(
        scene.world.requestAuthorization({u"new.friend"_s, u"Nina New"_s, u"Hi, it's Nina from work"_s}).code,
        0);
    // An empty full name and message are accepted; the notification then ends with a bare blank.
    QCOMPARE(scene.world.requestAuthorization({u"other.one"_s, {}, {}}).code, 0);
    QVERIFY(!scene.world.requestAuthorization({u"alice"_s, {}, {}}).ok());
    QVERIFY(!scene.world.requestAuthorization({u"me.lumo"_s, {}, {}}).ok());
    QVERIFY(!scene.world.requestAuthorization({u"bad!one"_s, {}, {}}).ok());
    scene.drain();
    QCOMPARE(scene.heard, QStringList({u"USER new.friend RECEIVEDAUTHREQUEST Hi, it's Nina from work"_s,
                                       u"USER other.one RECEIVEDAUTHREQUEST "_s}));
    QCOMPARE(scene.send(u"SEARCH USERSWAITINGMYAUTHORIZATION"_s), u"USERS new.friend, other.one"_s);
    QCOMPARE(scene.send(u"GET USER new.friend FULLNAME"_s), u"USER new.friend FULLNAME Nina New"_s);
    QCOMPARE(scene.send(u"GET USER new.friend RECEIVEDAUTHREQUEST"_s),
             u"USER new.friend RECEIVEDAUTHREQUEST Hi, it's Nina from work"_s);
    // A waiting requester is known by name and message but stays unauthorized and, as the next
    // check shows, outside the friends list.
    QCOMPARE(scene.send(u"GET USER new.friend ISAUTHORIZED"_s), u"USER new.friend ISAUTHORIZED FALSE"_s);
    // They are no contacts, and a reset forgets them.
    QCOMPARE(scene.send(u"SEARCH FRIENDS"_s), u"USERS alice, bob, carol, dave, erin"_s);
    scene.world.reset();
    QCOMPARE(scene.send(u"SEARCH USERSWAITINGMYAUTHORIZATION"_s), u"USERS "_s);
}

// Duration in whole seconds while the call talks, then frozen when it ends.
void TestSimProtocol::durationAdvancesWhileTalking()
{
    Scene scene;
    const QString active = scene.fill(u"GET CALL {active} DURATION"_s);
    QCOMPARE(scene.send(active), scene.fill(u"CALL {active} DURATION 49"_s));
    // 56.5 s + 1.999 s puts the clock at 58.499 s; 58.499 − 7.5 = 50.999, and rounding down gives
    // 50, not 51.
    scene.world.advanceBy(1999); // whole seconds, counted down
    QCOMPARE(scene.send(active), scene.fill(u"CALL {active} DURATION 50"_s));
    scene.send(scene.fill(u"ALTER CALL {active} HANGUP"_s));
    // A full minute after the hang-up the duration still reads 50, so it stops counting when the
    // call ends.
    scene.world.advanceBy(60000);
    QCOMPARE(scene.send(active), scene.fill(u"CALL {active} DURATION 50"_s));
}

// A chat made through the API is one like any other: it is listed, can be written in, renamed,
// joined by others and left; each change is announced.
void TestSimProtocol::chatLifeThroughTheApi()
{
    Scene scene;
    const QString reply = scene.send(u"CHAT CREATE bob, carol"_s);
    // Field 1 of "CHAT name STATUS MULTI_SUBSCRIBED" is the new chat's name, which is not known in
    // advance.
    const QString name = reply.section(u' ', 1, 1);
    QCOMPARE(reply, u"CHAT %1 STATUS MULTI_SUBSCRIBED"_s.arg(name));
    // The new chat is listed last, after the demo world's own chats.
    QVERIFY(scene.send(u"SEARCH CHATS"_s).endsWith(u", "_s + name));
    QCOMPARE(scene.send(u"GET CHAT %1 MEMBERS"_s.arg(name)),
             u"CHAT %1 MEMBERS me.lumo bob carol"_s.arg(name));
    // The friendly name of a group without a topic is built from the other members' full names
    // joined with ", ", leaving out the local user.
    QCOMPARE(scene.send(u"GET CHAT %1 FRIENDLYNAME"_s.arg(name)),
             u"CHAT %1 FRIENDLYNAME Bob Baker, Carol Carter"_s.arg(name));
    QCOMPARE(scene.send(u"OPEN CHAT %1"_s.arg(name)), u"OPEN CHAT %1"_s.arg(name));
    // Opening the chat is what puts it in ACTIVECHATS; the scene starts with none open.
    QCOMPARE(scene.send(u"SEARCH ACTIVECHATS"_s), u"CHATS %1"_s.arg(name));
    QCOMPARE(scene.send(u"ALTER CHAT %1 ADDMEMBERS dave, erin"_s.arg(name)), u"ALTER CHAT ADDMEMBERS"_s);
    QCOMPARE(scene.send(u"CHATMESSAGE %1 hi"_s.arg(name)).section(u' ', 2), u"STATUS SENDING"_s);
    // erin can post only because ADDMEMBERS just made her a member.
    QCOMPARE(scene.world.say(u"erin"_s, name, u"hello"_s).code, 0);
    QCOMPARE(scene.send(u"ALTER CHAT %1 LEAVE"_s.arg(name)), u"ALTER CHAT LEAVE"_s);
    QCOMPARE(scene.send(u"GET CHAT %1 STATUS"_s.arg(name)), u"CHAT %1 STATUS UNSUBSCRIBED"_s.arg(name));
    // After leaving, the chat still exists and reports UNSUBSCRIBED, but sending fails with 511
    // and a second LEAVE fails with 504.
    QCOMPARE(scene.send(u"CHATMESSAGE %1 still here?"_s.arg(name)),
             u"ERROR 511 Sending a message to chat fails"_s);
    QCOMPARE(scene.send(u"ALTER CHAT %1 LEAVE"_s.arg(name)), u"ERROR 504 CHAT: action failed"_s);
    // A chat the local user has left drops out of both the recent and the active lists.
    QVERIFY(!scene.send(u"SEARCH RECENTCHATS"_s).contains(name));
    QCOMPARE(scene.send(u"SEARCH ACTIVECHATS"_s), u"CHATS "_s);
    scene.drain();
    QVERIFY2(scene.heard.contains(u"CHAT %1 MEMBERS me.lumo bob carol dave erin"_s.arg(name)),
             qPrintable(scene.heard.join(u" | "_s)));
    QVERIFY(scene.heard.contains(u"CHAT %1 STATUS UNSUBSCRIBED"_s.arg(name)));

    // The same handles again make another group chat; a dialog is always the same one.
    QVERIFY(scene.send(u"CHAT CREATE bob, carol"_s).section(u' ', 1, 1) != name);
    // Both calls return the same dialog, so the two replies are identical whichever is evaluated
    // first.
    QCOMPARE(scene.send(u"CHAT CREATE bob"_s), scene.send(u"CHAT CREATE bob"_s));
}

// A main without a GUI that builds a QCoreApplication, which the event loops in send() and drain()
// need.
QTEST_GUILESS_MAIN(TestSimProtocol)
#include "tst_simprotocol.moc"
