/*
 * Reconstructs what the program under soak did to calls from the simulator's announcements, and
 * checks invariants against the simulator's current call list. served parses each command with its
 * reply: a successful hold is recorded in m_holder as the program's, and a placed call is recorded
 * in m_placed under the id the reply names. notified drops a hold claim once the call is in
 * progress or has ended, and userHeld marks the user as holder. checkNoDoubleCalls and checkQuiet
 * match call objects against these maps, while note keeps a capped, timestamped story per call.
 */
#include "wiretracker.h"

#include "protocol.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>

using namespace Qt::StringLiterals;

namespace {

// A command or reply without its "#<id> " prefix.
QStringView unnumbered(QStringView text)
{
    // "#3 ALTER CALL 5 HOLD" yields "ALTER CALL 5 HOLD"; a "#" with no blank after it yields an
    // empty view, so the caller finds no words.
    if (text.startsWith(u'#')) {
        const qsizetype blank = text.indexOf(u' ');
        return blank < 0 ? QStringView() : text.mid(blank + 1);
    }
    return text;
}

int statusOf(const QJsonObject &call)
{
    return Protocol::callStatusFromWord(call[u"status"_s].toString());
}

QString describe(const QJsonObject &call)
{
    // Produces text like "call 7 to carol (RINGING)", the shape every finding embeds.
    return u"call %1 to %2 (%3)"_s.arg(call[u"id"_s].toInt())
        .arg(call[u"partner"_s].toString(), call[u"status"_s].toString());
}

} // namespace

void WireTracker::note(int call, const QString &what)
{
    QStringList &story = m_stories[call];
    // A story keeps at most 60 entries and later ones are dropped; time is seconds with three
    // decimals, so 1234 ms elapsed reads "1.234 s: ...".
    if (story.size() < 60)
        story.append(u"%1 s: %2"_s.arg(double(m_clock.elapsed()) / 1000.0, 0, 'f', 3).arg(what));
}

void WireTracker::served(const QString &command, const QString &reply)
{
    ++m_servedCount;
    // Empty parts are skipped, so doubled blanks do not shift the word positions checked below.
    const QStringList words = unnumbered(command).toString().split(u' ', Qt::SkipEmptyParts);
    const QStringList answer = unnumbered(reply).toString().split(u' ', Qt::SkipEmptyParts);
    // A reply starting with ERROR is a refusal: it still counts as served, and an ALTER CALL is
    // still noted, but it records no hold.
    const bool failed = answer.value(0) == u"ERROR";
    if (words.size() >= 3 && words[0] == u"ALTER" && words[1] == u"CALL")
        note(words[2].toInt(), u"program: %1 -> %2"_s.arg(command, reply));
    // ALTER CALL <id> HOLD: the hold is the program's unless the user's came first.
    if (words.size() == 4 && words[0] == u"ALTER" && words[1] == u"CALL" && words[3] == u"HOLD" && !failed) {
        ++m_holdsSent;
        const int id = words[2].toInt();
        // A user hold recorded earlier wins and stays the user's; a call with no holder becomes
        // the program's.
        if (m_holder.value(id, Holder::Program) != Holder::User)
            m_holder.insert(id, Holder::Program);
        return;
    }
    // CALL <handle>: the reply names the new call, whether or not the program ever saw it.
    if (words.size() >= 2 && words[0] == u"CALL" && answer.size() >= 2 && answer[0] == u"CALL") {
        // The id comes from the reply's second word, so "#4 CALL 7 STATUS ROUTING" gives 7; a
        // non-numeric word becomes 0.
        m_placed.insert(answer[1].toInt(), words[1]);
        note(answer[1].toInt(), u"program: %1 -> %2"_s.arg(command, reply));
        // Wall-clock time, unlike the elapsed timer the stories use.
        m_lastPlacedAtMs = QDateTime::currentMSecsSinceEpoch();
    }
}

void WireTracker::notified(const QString &text)
{
    // CALL <id> STATUS <word>: a call talking again, or over, is nobody's hold any more.
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    // Only exactly four words of the form CALL <id> STATUS <word> are read; any other notification
    // is ignored and not noted.
    if (words.size() != 4 || words[0] != u"CALL" || words[2] != u"STATUS")
        return;
    note(words[1].toInt(), words[3]);
    const int status = Protocol::callStatusFromWord(words[3]);
    // Other statuses, hold and ringing among them, leave the holder as it was.
    if (status == Protocol::CallInProgress || Protocol::isCallEnded(status))
        m_holder.remove(words[1].toInt());
}

void WireTracker::userHeld(int call)
{
    // Overwrites any earlier claim, so a program hold followed by a user hold is no longer the
    // program's.
    m_holder.insert(call, Holder::User);
    note(call, u"the user holds it"_s);
}

QStringList WireTracker::checkNoDoubleCalls(const QJsonArray &calls)
{
    QMap<QString, QList<QJsonObject>> upByPartner;
    for (const QJsonValue &value : calls) {
        const QJsonObject call = value.toObject();
        // Only calls the program placed and not yet ended are grouped, by the partner in the call
        // object rather than the one in m_placed.
        if (m_placed.contains(call[u"id"_s].toInt()) && !Protocol::isCallEnded(statusOf(call)))
            upByPartner[call[u"partner"_s].toString()].append(call);
    }
    QStringList findings;
    // QMap iterates partners in sorted order, so findings come out sorted by partner.
    for (auto it = upByPartner.cbegin(); it != upByPartner.cend(); ++it) {
        const QList<QJsonObject> &up = it.value();
        // Each later call is paired only with the first in its list: three calls up give
        // first/second and first/third.
        for (qsizetype i = 1; i < up.size(); ++i) {
            // The key follows list order, so the same two calls listed the other way round make a
            // new key and are reported again.
            const QString pair = u"%1/%2"_s.arg(up[0][u"id"_s].toInt()).arg(up[i][u"id"_s].toInt());
            if (m_reportedPairs.contains(pair))
                continue;
            m_reportedPairs.insert(pair, true);
            findings.append(u"two calls the program placed to %1 are up at once: %2 and %3"_s.arg(
                it.key(), describe(up[0]), describe(up[i])));
        }
    }
    return findings;
}

QStringList WireTracker::checkQuiet(const QJsonArray &calls) const
{
    QStringList findings;
    for (const QJsonValue &value : calls) {
        const QJsonObject call = value.toObject();
        const int id = call[u"id"_s].toInt();
        const int status = statusOf(call);
        // A missing holder defaults to User, so a hold that was refused, never recorded or cleared
        // by a status is never reported.
        if ((status == Protocol::CallLocalHold || status == Protocol::CallOnHold) &&
            m_holder.value(id, Holder::User) == Holder::Program)
            findings.append(u"left on hold by the program: %1"_s.arg(describe(call)));
        // Ringing here includes ROUTING, as the tests expect.
        if (m_placed.contains(id) && Protocol::isCallRinging(status))
            findings.append(u"placed by the program and still ringing: %1"_s.arg(describe(call)));
    }
    return findings;
}
