// soakdriver: drives a random history against a running skypesim (and the Lumotalk attached to
// it) through the simulator's control interface, lets everything settle, then checks from the
// simulator's state what Lumotalk left behind. Started by scripts/soak.sh on a private session
// bus; see docs/soak.md. The seed fixes the sequence of actions, their parameters and the pauses
// between them; which call an action picks depends on the calls up at that moment.

#include "simcontrolproxy.h"
#include "wiretracker.h"

#include "dbusnames.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// The soak's world (tests/soak/world.json).
const QString Me = u"me.lumo"_s;
// The two group chats act and check in; logReplies looks only at these two.
const QString Team = u"Soak conference"_s;
const QString Side = u"Side chat"_s;
const QStringList TeamMembers = {u"alice"_s, u"bob"_s, u"carol"_s, u"dave"_s, u"frank"_s, u"henry"_s};
// erin and grace are contacts outside the team, so they never say /join in the team chat but can
// be called or write elsewhere.
const QStringList Contacts = TeamMembers + QStringList{u"erin"_s, u"grace"_s};
// Answering most often, so that adds go through and conferences grow.
const QStringList Behaviours = {u"answer"_s,  u"answer"_s,    u"answer"_s,    u"answer"_s,
                                u"refuse"_s,  u"busy"_s,      u"noanswer"_s,  u"never"_s,
                                u"offline"_s, u"voicemail"_s, u"answerhold"_s};

void say(const QString &line)
{
    // Flushed after each line so output shows up as it happens when stdout is a pipe.
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Resident memory of a process in KiB; -1 once it is gone.
qint64 residentKiB(qint64 pid)
{
    // Takes the first number after "VmRSS:", the resident size the kernel reports in kB; a line
    // "VmRSS:   123456 kB" gives 123456. -1 when the file cannot be opened or has no such line.
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Running and not a zombie.
bool isAlive(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter follows ") " after the command name; the last ')' is used because the name
    // itself may contain parentheses, so "42 (a)b) S ..." still yields state S.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// first, last and peak stay -1 until a sample succeeds; a sample of a process that has gone is
// skipped, so last keeps the last value seen.
struct MemoryTrack
{
    QString name;
    qint64 pid = 0;
    qint64 first = -1;
    qint64 last = -1;
    qint64 peak = -1;

    void sample()
    {
        const qint64 now = residentKiB(pid);
        if (now < 0)
            return;
        if (first < 0)
            first = now;
        last = now;
        peak = std::max(peak, now);
    }
    QString report() const
    {
        if (first < 0)
            return u"%1: not sampled"_s.arg(name);
        // Change relative to the first sample with one decimal: first 1000, last 1100 gives
        // "+10.0%"; a shrink carries its own minus sign from the number.
        return u"%1 resident memory: first %2 KiB, last %3 KiB (%4%5%), peak %6 KiB"_s.arg(name)
            .arg(first)
            .arg(last)
            .arg(last >= first ? u"+"_s : QString())
            .arg(100.0 * double(last - first) / double(first), 0, 'f', 1)
            .arg(peak);
    }
};

class SoakRun final : public QObject
{
    Q_OBJECT
public:
    // The defaults match the command line defaults in main.
    struct Options
    {
        quint64 seed = 1;
        double minutes = 2;
        int settleSeconds = 75;
        qint64 lumotalkPid = 0;
        qint64 skypesimPid = 0;
        QString recordPath;
        bool remoteReboot = false;
    };

    explicit SoakRun(const Options &options)
        : m_options(options)
        , m_rng(options.seed)
        , m_sim(DBusNames::SimControlService, DBusNames::SimControlPath, QDBusConnection::sessionBus())
    {
        // Control calls give up after 10 s; a failed one is caught by listing or logged by
        // control.
        m_sim.setTimeout(10000);
        // Every served command goes to the tracker. A served SEARCH ACTIVECALLS, matched as a
        // suffix, counts as the sign that Lumotalk has attached.
        connect(&m_sim, &SimControlProxy::Served, this, [this](const QString &command, const QString &reply) {
            m_tracker.served(command, reply);
            if (command.endsWith(u"SEARCH ACTIVECALLS"_s))
                m_attachedOnce = true;
        });
        connect(&m_sim, &SimControlProxy::Notified, this, [this](const QString &text) {
            m_tracker.notified(text);
            // The local user's messages this driver did not write are Lumotalk's chat replies.
            const QStringList words = text.split(u' ');
            // A four-word CHATMESSAGE notification ending in SENDING means the local user sent a
            // message; its id waits in m_unreadReplies until logReplies tells Lumotalk's replies
            // from messages this driver wrote.
            if (words.size() == 4 && words[0] == u"CHATMESSAGE" && words[3] == u"SENDING")
                m_unreadReplies.append(words[1].toInt());
        });
        // Order matters: poll's progress line reads m_memory[0] as lumotalk and m_memory[1] as
        // skypesim.
        m_memory = {{u"lumotalk"_s, options.lumotalkPid}, {u"skypesim"_s, options.skypesimPid}};
        m_clock.start();
    }

    // Steps in order: wait for attach, probe /remote_reboot if asked, poll every second, act for
    // the given minutes, let replies come at once again, settle, check. Returns the exit code: 0
    // when every invariant held, 1 otherwise.
    int run()
    {
        say(u"soak: seed %1, %2 minutes of actions, then at least %3 s to settle"_s.arg(m_options.seed)
                .arg(m_options.minutes)
                .arg(m_options.settleSeconds));
        // It may have attached before this driver listened: the traffic log remembers.
        const auto attached = [this] {
            // The traffic log is listed afresh each time the predicate runs, until an attach is
            // found in it or the live signal has already set the flag.
            for (const QJsonValue &entry : listing(m_sim.Traffic())) {
                if (entry[u"kind"_s] == u"command"_s &&
                    entry[u"text"_s].toString().endsWith(u"SEARCH ACTIVECALLS"_s))
                    m_attachedOnce = true;
            }
            return m_attachedOnce;
        };
        if (!waitFor(attached, 30000))
            return fatal(u"Lumotalk did not attach to the simulator within 30 s"_s);
        if (m_options.remoteReboot)
            probeRemoteReboot();

        QTimer poll;
        connect(&poll, &QTimer::timeout, this, &SoakRun::poll);
        poll.start(1000);

        const qint64 driveUntil = m_clock.elapsed() + qint64(m_options.minutes * 60000);
        // The loop also ends early once poll or listing has set m_fatal.
        while (m_clock.elapsed() < driveUntil && m_fatal.isEmpty()) {
            // A pause of 0 to 1499 ms, drawn from the seed, between actions.
            pause(pick(1500));
            act();
        }
        if (!m_fatal.isEmpty())
            return fatal(m_fatal);

        log(u"end of actions: the client answers at once again; settling"_s);
        // Both settings go back to normal and each call is waited for before settling, so no slow
        // or silent client carries into the settle and the check.
        m_sim.SetReplyDelay(0).waitForFinished();
        m_sim.StopAnswering(0).waitForFinished();
        settle();
        poll.stop();
        return check();
    }

private:
    // --- randomness: every draw comes from the seed, whatever the state ---
    quint64 pick(quint64 below) { return below == 0 ? 0 : m_rng() % below; }
    // list must not be empty; the element's index is drawn from the seed.
    template <typename T> const T &pickOf(const QList<T> &list)
    {
        return list.at(qsizetype(pick(list.size())));
    }
    // True for percent of the 100 equally likely draws, so chance(90) holds for draws 0 to 89.
    bool chance(int percent) { return int(pick(100)) < percent; }

    void log(const QString &text)
    {
        // Elapsed seconds with three decimals in a field eight wide, as "[  12.345 s] ...".
        say(u"[%1 s] %2"_s.arg(double(m_clock.elapsed()) / 1000.0, 8, 'f', 3).arg(text));
    }

    int fatal(const QString &text)
    {
        // Returns 1 so the caller can hand it straight back as the exit code.
        say(u"\nSOAK FAILED (seed %1): %2"_s.arg(m_options.seed).arg(text));
        return 1;
    }

    // processEvents with a time limit does not wait for events: it would spin. A timer wakes the
    // blocking form instead; its firing, not the clock, ends the pause (a timer may fire early).
    void pause(qint64 ms)
    {
        bool due = false;
        QTimer::singleShot(int(ms), Qt::PreciseTimer, this, [&due] { due = true; });
        while (!due)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    bool waitFor(const std::function<bool()> &done, qint64 ms)
    {
        // Returns done()'s last evaluation, so a condition met exactly at the limit still counts.
        // The 100 ms timer makes processEvents return even when nothing else happens, so done is
        // looked at again.
        QElapsedTimer waited;
        waited.start();
        QTimer wake; // looks again at least every 100 ms
        wake.start(100);
        while (!done() && waited.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return done();
    }

    QJsonArray listing(QDBusPendingReply<QString> reply)
    {
        // Blocks until the simulator replies. On error m_fatal is set and an empty array returned,
        // so callers loop over nothing; text that is not a JSON array also gives an empty array.
        reply.waitForFinished();
        if (reply.isError()) {
            m_fatal = u"the simulator did not answer its control interface: "_s + reply.error().message();
            return {};
        }
        return QJsonDocument::fromJson(reply.value().toUtf8()).array();
    }

    QList<int> callsWith(const std::function<bool(const QString &status)> &wanted)
    {
        QList<int> ids;
        for (const QJsonValue &call : listing(m_sim.Calls())) {
            if (wanted(call[u"status"_s].toString()))
                ids.append(call[u"id"_s].toInt());
        }
        return ids;
    }

    // A control call whose failure (a call that ended meanwhile, ...) is part of the history.
    void control(const QString &what, QDBusPendingCall call)
    {
        // Blocks until the simulator replies; a refusal is logged as part of the history and never
        // ends the run.
        call.waitForFinished();
        const QString failed = call.isError() ? u" (refused: %1)"_s.arg(call.error().message()) : QString();
        log(what + failed);
    }

    // A call drawn from those up now; the draw is made even when there is none.
    void onSomeCall(const QString &what, const std::function<bool(const QString &)> &wanted,
                    const std::function<void(int)> &action)
    {
        // The draw is made before the calls are listed, so the number of draws per action is the
        // same whatever is up. With draw 7 and three ids, index 1 is chosen.
        const quint64 draw = m_rng();
        const QList<int> ids = callsWith(wanted);
        if (ids.isEmpty()) {
            log(what + u": no call to act on"_s);
            return;
        }
        action(ids.at(qsizetype(draw % quint64(ids.size()))));
    }

    void sayIn(const QString &sender, const QString &chat, const QString &text)
    {
        QDBusPendingReply<int> said = m_sim.Say(sender, chat, text);
        said.waitForFinished();
        // Ids written by this driver go into m_written before anything else, so logReplies never
        // counts them as Lumotalk's.
        if (!said.isError())
            m_written.insert(said.value());
        control(u"%1 says %2 in %3"_s.arg(sender, text, chat), said);
    }

    // Lumotalk's chat replies into the history, by what it wrote in the two group chats.
    void logReplies()
    {
        if (m_unreadReplies.isEmpty())
            return;
        // Each pending id is taken once; ids matched in neither group chat are dropped and not
        // looked at again.
        const QList<int> ids = std::exchange(m_unreadReplies, {});
        for (const QString &chat : {Team, Side}) {
            for (const QJsonValue &message : listing(m_sim.Messages(chat))) {
                const int id = message[u"id"_s].toInt();
                if (!ids.contains(id) || m_written.contains(id))
                    continue;
                ++m_repliesSeen;
                log(u"Lumotalk says in %1: %2"_s.arg(chat, message[u"body"_s].toString().simplified()));
            }
        }
    }

    void act()
    {
        // m_actions also numbers the "message N" texts, so each such text is unique in a run.
        ++m_actions;
        // Holding applies only to calls up on our side; isLive also covers calls still ringing,
        // routing or on hold.
        const auto isUp = [](const QString &s) { return s == u"INPROGRESS" || s == u"REMOTEHOLD"; };
        const auto isLive = [](const QString &s) {
            return s == u"INPROGRESS" || s == u"LOCALHOLD" || s == u"REMOTEHOLD" || s == u"ONHOLD" ||
                   s == u"RINGING" || s == u"ROUTING" || s == u"EARLYMEDIA";
        };
        struct Weighted
        {
            int weight;
            std::function<void()> action;
        };
        // Each action runs with probability weight / total: the weights sum to 65, or 67 with
        // /remote_reboot. The table is rebuilt on every act, so the /remote_reboot weight follows
        // m_options as it is now.
        const QList<Weighted> table = {
            {6, [this] { sayIn(Me, chance(90) ? Team : Side, u"/host"_s); }},
            {14, [this] { sayIn(pickOf(TeamMembers), Team, u"/join"_s); }},
            {3,
             [this] {
                 // Two to five /join lines in a row.
                 const int count = 2 + int(pick(4));
                 for (int i = 0; i < count; ++i)
                     sayIn(pickOf(TeamMembers), Team, u"/join"_s);
             }},
            {4,
             [this] {
                 // who is drawn even when grace speaks instead, so the sequence of draws does not
                 // depend on the branch taken.
                 const QString who = pickOf(Contacts);
                 if (chance(50))
                     sayIn(u"grace"_s, Side, u"/join"_s);
                 else
                     sayIn(who, who, u"/join"_s); // in their dialog with the user
             }},
            {6,
             [this] {
                 const QString member = pickOf(TeamMembers);
                 sayIn(member, chance(80) ? Team : u"alice"_s, u"message %1"_s.arg(m_actions));
             }},
            {1, [this] { sayIn(Me, Team, u"/join"_s); }},
            {6,
             [this] {
                 const QString who = pickOf(Contacts);
                 const QString behaviour = pickOf(Behaviours);
                 // 0 to 3999 ms.
                 const int delay = int(pick(4000));
                 control(u"%1 now behaves: %2 %3"_s.arg(who, behaviour).arg(delay),
                         m_sim.SetBehaviour(who, behaviour, delay));
             }},
            {5,
             [&] {
                 onSomeCall(u"remote hang-up"_s, isLive, [this](int call) {
                     m_tracker.note(call, u"the other side hangs up"_s);
                     control(u"the other side of call %1 hangs up"_s.arg(call), m_sim.HangUp(call));
                 });
             }},
            {3,
             [this] {
                 const QString who = pickOf(Contacts);
                 // Whether to answer is drawn before calling, again so that the draw count stays
                 // fixed; a failed CallMe is logged as call 0.
                 const bool answer = chance(50);
                 QDBusPendingReply<int> rang = m_sim.CallMe(who);
                 rang.waitForFinished();
                 log(u"%1 calls the user (call %2)"_s.arg(who).arg(rang.isError() ? 0 : rang.value()));
                 if (answer && !rang.isError())
                     control(u"the user answers call %1"_s.arg(rang.value()),
                             m_sim.LocalAnswer(rang.value()));
             }},
            {3,
             [&] {
                 onSomeCall(u"user holds"_s, isUp, [this](int call) {
                     m_tracker.userHeld(call);
                     control(u"the user holds call %1"_s.arg(call), m_sim.Hold(call));
                 });
             }},
            {2,
             [&] {
                 onSomeCall(
                     u"user resumes"_s, [](const QString &s) { return s == u"LOCALHOLD"; },
                     [this](int call) {
                         m_tracker.note(call, u"the user resumes it"_s);
                         control(u"the user resumes call %1"_s.arg(call), m_sim.Resume(call));
                     });
             }},
            {2,
             [&] {
                 onSomeCall(u"user hangs up"_s, isLive, [this](int call) {
                     m_tracker.note(call, u"the user hangs up"_s);
                     control(u"the user hangs up call %1"_s.arg(call), m_sim.LocalHangUp(call));
                 });
             }},
            {3,
             [this] {
                 // Now and then beyond the program's 5 s command time-out.
                 const int delay = chance(25) ? 5500 + int(pick(3000)) : 100 + int(pick(2500));
                 const int forMs = 2000 + int(pick(13000));
                 control(u"replies come %1 ms late for %2 ms"_s.arg(delay).arg(forMs),
                         m_sim.SetReplyDelay(delay));
                 QTimer::singleShot(forMs, this, [this] {
                     log(u"replies come at once again"_s);
                     m_sim.SetReplyDelay(0);
                 });
             }},
            {3, [this] { control(u"the next reply is lost"_s, m_sim.DropReply(QString())); }},
            {2,
             [this] {
                 // 1000 to 8999 ms.
                 const int ms = 1000 + int(pick(8000));
                 control(u"the client stops answering for %1 ms"_s.arg(ms), m_sim.StopAnswering(ms));
             }},
            {1,
             [this] {
                 // 1000 to 5999 ms.
                 const int ms = 1000 + int(pick(5000));
                 control(u"the client restarts: away for %1 ms"_s.arg(ms), m_sim.GoAway(ms));
             }},
            {m_options.remoteReboot ? 2 : 0,
             [this] { sayIn(pickOf(TeamMembers), Team, u"/remote_reboot"_s); }},
            {1,
             [this] {
                 control(u"the user clears the chat history"_s, m_sim.ClearChatHistory());
                 control(u"the user clears the call history"_s, m_sim.ClearCallHistory(u"ALL"_s, QString()));
             }},
        };
        int total = 0;
        for (const Weighted &entry : table)
            total += entry.weight;
        // A draw in [0, total) walks the table, subtracting weights until one exceeds what
        // remains: draw 22 passes 6 (16 left) and 14 (2 left) and lands on the third entry, whose
        // weight is 3.
        int draw = int(pick(quint64(total)));
        for (const Weighted &entry : table) {
            if (draw < entry.weight) {
                entry.action();
                return;
            }
            draw -= entry.weight;
        }
    }

    // Whether a remote /remote_reboot is honoured: the box must have been ticked by the script.
    void probeRemoteReboot()
    {
        // The user hosts first, then after 2 s alice asks; the probe waits up to 8 s for a message
        // from the user reading "reboot" or starting "It is not". The last such message wins; if
        // none comes, answer stays empty and /remote_reboot is dropped from the run.
        sayIn(Me, Team, u"/host"_s);
        pause(2000);
        sayIn(u"alice"_s, Team, u"/remote_reboot"_s);
        QString answer;
        waitFor(
            [&] {
                const QJsonArray messages = listing(m_sim.Messages(Team));
                for (const QJsonValue &message : messages) {
                    const QString body = message[u"body"_s].toString();
                    if (message[u"sender"_s].toString() == Me &&
                        (body == u"reboot" || body.startsWith(u"It is not")))
                        answer = body;
                }
                return !answer.isEmpty();
            },
            8000);
        if (answer == u"reboot") {
            log(u"Remote_Reboot is ticked: Lumotalk answered \"reboot\""_s);
        } else {
            log(u"Remote_Reboot does not work (Lumotalk answered \"%1\"): /remote_reboot is left out"_s.arg(
                answer));
            m_options.remoteReboot = false;
        }
        // A 3 s pause before the actions begin.
        pause(3000);
    }

    void poll()
    {
        logReplies();
        // Runs once a second: findings about double calls are logged at once and kept with the
        // whole seconds elapsed.
        for (const QString &finding : m_tracker.checkNoDoubleCalls(listing(m_sim.Calls()))) {
            log(u"BROKEN: "_s + finding);
            m_findings.append(u"[%1 s] %2"_s.arg(m_clock.elapsed() / 1000).arg(finding));
        }
        // Only the first fatal cause is kept.
        if (!isAlive(m_options.lumotalkPid) && m_fatal.isEmpty())
            m_fatal = u"Lumotalk ended during the run (crashed or quit)"_s;
        if (!isAlive(m_options.skypesimPid) && m_fatal.isEmpty())
            m_fatal = u"skypesim ended during the run"_s;
        // Memory is sampled every 10th poll (about 10 s) and progress logged every 30th (about 30
        // s).
        if (++m_polls % 10 == 0) {
            for (MemoryTrack &track : m_memory)
                track.sample();
        }
        if (m_polls % 30 == 0)
            log(u"progress: %1 actions, %2 commands served, %3 calls placed and %4 holds by Lumotalk, "
                "lumotalk %5 KiB, skypesim %6 KiB"_s.arg(m_actions)
                    .arg(m_tracker.servedCount())
                    .arg(m_tracker.placedCount())
                    .arg(m_tracker.holdCount())
                    .arg(m_memory[0].last)
                    .arg(m_memory[1].last));
    }

    // Quiet: the settling time has passed and Lumotalk has placed no call for longer than an add
    // waits (a queue of adds still going places one at least that often). Bounded at ten minutes.
    void settle()
    {
        const qint64 start = m_clock.elapsed();
        // With settleSeconds 75: returns once 75 s have passed and Lumotalk has placed no call for
        // 70 s (or has placed none at all), after 600 s in any case, or on a fatal cause. The
        // placement time is compared with wall-clock milliseconds, not m_clock.
        const qint64 quietPlacementMs = 70000;
        waitFor(
            [&] {
                const qint64 now = QDateTime::currentMSecsSinceEpoch();
                const bool settled = m_clock.elapsed() - start >= m_options.settleSeconds * 1000LL;
                const bool noNewCall =
                    m_tracker.lastPlacedAtMs() == 0 || now - m_tracker.lastPlacedAtMs() >= quietPlacementMs;
                return (settled && noNewCall) || m_clock.elapsed() - start >= 600000 || !m_fatal.isEmpty();
            },
            700000);
        log(u"settled after %1 s"_s.arg((m_clock.elapsed() - start) / 1000));
    }

    // Still listening: a /remote_reboot is answered in any state, "reboot" or refused.
    bool answersInChat()
    {
        // Counts replies rather than matching text, since either "reboot" or a refusal shows
        // Lumotalk still answers; logReplies runs inside the wait so new replies are classified.
        const qint64 before = m_repliesSeen;
        sayIn(u"alice"_s, Team, u"/remote_reboot"_s);
        return waitFor(
            [&] {
                logReplies();
                return m_repliesSeen > before;
            },
            20000);
    }

    int check()
    {
        if (!m_fatal.isEmpty())
            return fatal(m_fatal);
        const QJsonArray calls = listing(m_sim.Calls());
        m_findings += m_tracker.checkNoDoubleCalls(calls);
        m_findings += m_tracker.checkQuiet(calls);
        // A record file still present once everything has settled is a finding, with its contents
        // on one line.
        if (!m_options.recordPath.isEmpty() && QFile::exists(m_options.recordPath)) {
            QFile record(m_options.recordPath);
            record.open(QIODevice::ReadOnly);
            m_findings.append(u"the add's record is still there (%1): %2"_s.arg(
                m_options.recordPath, QString::fromUtf8(record.readAll()).simplified()));
        }
        // The chat is probed only if Lumotalk still runs.
        if (!isAlive(m_options.lumotalkPid))
            m_findings.append(u"Lumotalk is no longer running"_s);
        else if (!answersInChat())
            m_findings.append(
                u"Lumotalk no longer answers in the chat: a /remote_reboot got no reply within 20 s"_s);
        for (MemoryTrack &track : m_memory)
            track.sample();

        say(u"\nsoak report (seed %1): %2 actions, %3 commands served, %4 calls placed and %5 holds by Lumotalk"_s
                .arg(m_options.seed)
                .arg(m_actions)
                .arg(m_tracker.servedCount())
                .arg(m_tracker.placedCount())
                .arg(m_tracker.holdCount()));
        for (const MemoryTrack &track : std::as_const(m_memory))
            say(u"  "_s + track.report());
        if (m_findings.isEmpty()) {
            say(u"  every invariant held"_s);
            return 0;
        }
        say(u"  BROKEN INVARIANTS (replay: scripts/soak.sh %1 with SOAK_SEED=%2):"_s.arg(m_options.minutes)
                .arg(m_options.seed));
        for (const QString &finding : std::as_const(m_findings)) {
            say(u"  - "_s + finding);
            // The story of every call the finding names, or the add's record lists.
            static const QRegularExpression named(u"(?:call |\"newCall\": |\"held\": \\[[\\d, ]*?)(\\d+)"_s);
            for (const QRegularExpressionMatch &match : named.globalMatch(finding)) {
                const int call = match.captured(1).toInt();
                say(u"      call %1: "_s.arg(call) + m_tracker.story(call).join(u"\n        "_s));
            }
        }
        say(u"  calls at the end: "_s +
            QString::fromUtf8(QJsonDocument(calls).toJson(QJsonDocument::Compact)));
        return 1;
    }

    Options m_options;
    // Seeded from --seed; every random choice in the run goes through this generator, so a run
    // repeated with the same seed makes the same choices.
    std::mt19937_64 m_rng;
    SimControlProxy m_sim;
    WireTracker m_tracker;
    QElapsedTimer m_clock;
    QList<MemoryTrack> m_memory;
    QStringList m_findings;
    QString m_fatal;
    // Ids of the local user's SENDING notifications not yet looked at by logReplies.
    QList<int> m_unreadReplies;
    qint64 m_repliesSeen = 0;
    QSet<int> m_written; // messages this driver wrote as the local user or anyone else
    bool m_attachedOnce = false;
    qint64 m_actions = 0;
    qint64 m_polls = 0;
};

} // namespace

// Exit codes: 2 for missing or bad arguments, otherwise run's 0 or 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Drives a random history against skypesim and Lumotalk (scripts/soak.sh)."_s);
    parser.addHelpOption();
    const QCommandLineOption seed(u"seed"_s, u"The history's seed."_s, u"n"_s, u"1"_s);
    const QCommandLineOption minutes(u"minutes"_s, u"How long to act."_s, u"m"_s, u"2"_s);
    const QCommandLineOption settle(u"settle-seconds"_s, u"Least time to settle afterwards."_s, u"s"_s,
                                    u"75"_s);
    const QCommandLineOption lumotalk(u"lumotalk-pid"_s, u"Lumotalk's process id."_s, u"pid"_s);
    const QCommandLineOption skypesim(u"skypesim-pid"_s, u"skypesim's process id."_s, u"pid"_s);
    const QCommandLineOption record(u"record"_s, u"Where Lumotalk keeps the add's record."_s, u"file"_s);
    const QCommandLineOption reboot(u"remote-reboot"_s, u"\"Use Remote_Reboot\" was ticked."_s);
    parser.addOptions({seed, minutes, settle, lumotalk, skypesim, record, reboot});
    parser.process(app);

    SoakRun::Options options;
    // Text that is not a number converts to 0, so an unreadable --seed runs with seed 0 and a
    // missing pid fails the check below.
    options.seed = parser.value(seed).toULongLong();
    options.minutes = parser.value(minutes).toDouble();
    options.settleSeconds = parser.value(settle).toInt();
    options.lumotalkPid = parser.value(lumotalk).toLongLong();
    options.skypesimPid = parser.value(skypesim).toLongLong();
    options.recordPath = parser.value(record);
    options.remoteReboot = parser.isSet(reboot);
    if (options.lumotalkPid <= 0 || options.skypesimPid <= 0 || options.minutes <= 0) {
        std::fprintf(stderr,
                     "soakdriver: --lumotalk-pid, --skypesim-pid and a positive --minutes are needed\n");
        return 2;
    }
    SoakRun run(options);
    return run.run();
}

#include "soakdriver.moc"
