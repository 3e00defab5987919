// The soak's judge: what it concludes about the program from the simulator's announcements.
// A false finding would send someone hunting a fault that is not there; a missed one hides one.

#include "wiretracker.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds one call object in the shape WireTracker reads from the simulator's call list: id,
// partner and status word.
QJsonObject call(int id, const QString &partner, const QString &status)
{
    return {{u"id"_s, id}, {u"partner"_s, partner}, {u"status"_s, status}};
}

// "served: <command> => <reply>", "notified: <text>" or "user holds: <id>", in order.
void replay(WireTracker &tracker, const QStringList &events)
{
    // Any event not starting with "served: " or "notified: " is taken as a user hold, and its text
    // goes through toInt, so a non-number becomes call 0.
    for (const QString &event : events) {
        // With only a start index, section keeps everything after the first ": ", so a served
        // event still holds its " => " and splits into command before it and reply after.
        const QString what = event.section(u": "_s, 1);
        if (event.startsWith(u"served: "_s))
            tracker.served(what.section(u" => "_s, 0, 0), what.section(u" => "_s, 1));
        else if (event.startsWith(u"notified: "_s))
            tracker.notified(what);
        else
            tracker.userHeld(what.toInt());
    }
}

} // namespace

// Checks checkQuiet's hold and ringing findings over replayed event sequences, and that
// checkNoDoubleCalls reports each pair only once.
class TestWireTracker final : public QObject
{
    Q_OBJECT
private slots:
    void quiet_data();
    void quiet();
    void doubleCallsOncePerPair();
};

void TestWireTracker::quiet_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QJsonArray>("calls");
    QTest::addColumn<QStringList>("findings");
    // A successful hold: the reply echoes the command with no ERROR, so call 5 counts as held by
    // the program.
    const QString hold = u"served: #3 ALTER CALL 5 HOLD => #3 ALTER CALL 5 HOLD"_s;
    // Placing a call: the reply's word after CALL, 7, becomes the id of a call the program placed
    // to carol.
    const QString place = u"served: #4 CALL carol => #4 CALL 7 STATUS ROUTING"_s;
    QTest::newRow("held by the program, still held")
        << QStringList{hold} << QJsonArray{call(5, u"alice"_s, u"LOCALHOLD"_s)}
        << QStringList{u"left on hold by the program: call 5 to alice (LOCALHOLD)"_s};
    // INPROGRESS clears the program's claim and the user's later hold records the user as holder,
    // so call 5 on hold is no finding.
    QTest::newRow("resumed, then held by the user")
        << QStringList{hold, u"notified: CALL 5 STATUS INPROGRESS"_s, u"user holds: 5"_s}
        << QJsonArray{call(5, u"alice"_s, u"LOCALHOLD"_s)} << QStringList();
    // INPROGRESS clears the user's claim, leaving no holder, so the program's later hold is
    // recorded and call 5 is reported.
    QTest::newRow("resumed, then held by the program again")
        << QStringList{u"user holds: 5"_s, u"notified: CALL 5 STATUS INPROGRESS"_s, hold}
        << QJsonArray{call(5, u"alice"_s, u"LOCALHOLD"_s)}
        << QStringList{u"left on hold by the program: call 5 to alice (LOCALHOLD)"_s};
    // The program's hold does not overwrite a hold the user made first.
    QTest::newRow("the user's hold came first")
        << QStringList{u"user holds: 5"_s, hold} << QJsonArray{call(5, u"alice"_s, u"LOCALHOLD"_s)}
        << QStringList();
    // The ERROR reply leaves call 5 with no holder, and checkQuiet treats a missing holder as the
    // user.
    QTest::newRow("a refused hold")
        << QStringList{u"served: #3 ALTER CALL 5 HOLD => #3 ERROR 24 Cannot hold"_s}
        << QJsonArray{call(5, u"alice"_s, u"LOCALHOLD"_s)} << QStringList();
    // Only hold statuses are checked, so a finished call gives no finding.
    QTest::newRow("held, then ended") << QStringList{hold, u"notified: CALL 5 STATUS FINISHED"_s}
                                      << QJsonArray{call(5, u"alice"_s, u"FINISHED"_s)} << QStringList();
    QTest::newRow("placed, still ringing")
        << QStringList{place} << QJsonArray{call(7, u"carol"_s, u"RINGING"_s)}
        << QStringList{u"placed by the program and still ringing: call 7 to carol (RINGING)"_s};
    // Without a leading '#' the command is read as it stands, and ROUTING counts as still ringing.
    QTest::newRow("placed without the #id")
        << QStringList{u"served: CALL carol => CALL 7 STATUS ROUTING"_s}
        << QJsonArray{call(7, u"carol"_s, u"ROUTING"_s)}
        << QStringList{u"placed by the program and still ringing: call 7 to carol (ROUTING)"_s};
    QTest::newRow("placed and answered")
        << QStringList{place} << QJsonArray{call(7, u"carol"_s, u"INPROGRESS"_s)} << QStringList();
    // Call 8 rings, but only call 7 is known as placed by the program, so it is ignored.
    QTest::newRow("a call ringing in is not the program's")
        << QStringList{place} << QJsonArray{call(8, u"carol"_s, u"RINGING"_s)} << QStringList();
    // An ERROR reply registers no placed call, so the ringing call 7 is not the program's.
    QTest::newRow("a call that failed to be placed")
        << QStringList{u"served: #4 CALL nobody => #4 ERROR 92 Call error"_s}
        << QJsonArray{call(7, u"carol"_s, u"RINGING"_s)} << QStringList();
}

void TestWireTracker::quiet()
{
    QFETCH(QStringList, events);
    QFETCH(QJsonArray, calls);
    QFETCH(QStringList, findings);
    WireTracker tracker;
    replay(tracker, events);
    // Findings are compared as whole lists, so wording and order must match exactly.
    QCOMPARE(tracker.checkQuiet(calls), findings);
}

// Two calls the program placed to one person: told once while both are up, not for calls to
// different people, nor once one has ended.
void TestWireTracker::doubleCallsOncePerPair()
{
    WireTracker tracker;
    // Calls 7 and 9 are placed to alice, call 8 to bob.
    replay(tracker, {u"served: #1 CALL alice => #1 CALL 7 STATUS ROUTING"_s,
                     u"served: #2 CALL bob => #2 CALL 8 STATUS ROUTING"_s,
                     u"served: #3 CALL alice => #3 CALL 9 STATUS ROUTING"_s});
    // Call 10 to alice is up but was not placed by the program, so it joins no pair; bob's single
    // call 8 makes none either.
    const QJsonArray bothUp = {call(7, u"alice"_s, u"INPROGRESS"_s), call(8, u"bob"_s, u"RINGING"_s),
                               call(9, u"alice"_s, u"RINGING"_s), call(10, u"alice"_s, u"RINGING"_s)};
    QCOMPARE(tracker.checkNoDoubleCalls(bothUp),
             QStringList{u"two calls the program placed to alice are up at once: call 7 to alice "
                         "(INPROGRESS) and call 9 to alice (RINGING)"_s});
    // The same calls again: pair 7/9 was already reported, so nothing new comes back.
    QCOMPARE(tracker.checkNoDoubleCalls(bothUp), QStringList());
    // With call 7 FINISHED only call 9 to alice is up, so no pair remains.
    QCOMPARE(
        tracker.checkNoDoubleCalls({call(7, u"alice"_s, u"FINISHED"_s), call(9, u"alice"_s, u"RINGING"_s)}),
        QStringList());
}

// Runs the tests without creating an application object.
QTEST_APPLESS_MAIN(TestWireTracker)
#include "tst_wiretracker.moc"
