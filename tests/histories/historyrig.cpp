/*
 * Replays a History against a simulated chat client and the real program, and returns the first
 * broken rule it finds, or an empty text. A Rig owns a simulated clock, a World with one more
 * contact and a second group chat, an ApiServer over that world, and the Faults between them. The
 * program's MainWindow reaches the server through HistoryTransports, one made per connection. run
 * sets up a hosted conference, applies each event after its pause, then heals the faults, lets
 * everything settle and checks what must hold. served watches each command the server answers to
 * track holds, placed calls and "/join" answers, while runFor steps time and checks the add record
 * after each step.
 */
#include "historyrig.h"

#include "historytransport.h"

#include <addrecord.h>
#include <apiserver.h>
#include <mainwindow.h>
#include <protocol.h>
#include <timesource.h>
#include <world.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHash>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Long enough for every wait of an add (the answer's 60 s), a contact's ring time and the
// restarts that follow a fault.
constexpr int QuietMs = 180000;

// Reports a tray as available to the program.
class QuietPlatform final : public DesktopPlatform
{
public:
    bool trayAvailable() const override { return true; }
};

// Keeps each error box's formatted text instead of showing it. run empties the list before its
// last check, and report prints it.
class CountingReporter final : public ErrorReporter
{
public:
    void report(std::optional<int> code, const QString &text) override
    {
        reports.append(ErrorReporter::format(code, text));
    }
    QStringList reports;
};

// A world with someone outside the conference's chat and a second group chat.
WorldSetup historyWorld()
{
    WorldSetup setup = World::defaultSetup();
    setup.contacts.append({u"zed"_s, u"Zed Zimmer"_s, {Behaviour::Answer, 1000}});
    Chat side;
    side.topic = u"Side chat"_s;
    side.members = {setup.account.handle, u"alice"_s, u"bob"_s, u"zed"_s};
    // Appended after the default chats: chatName takes the second chat of the world as the side
    // chat and the first as the group chat.
    setup.chats.append(side);
    return setup;
}

struct PlacedCall
{
    QString partner;
    bool byAdd = false; // placed while the program held calls: it must end joined or hung up
};

class Rig
{
public:
    explicit Rig(std::uint64_t order);
    ~Rig();
    QString run(const History &history);
    QStringList report() const;

private:
    void apply(const Event &event);
    void runFor(qint64 ms);
    void drain();
    bool running() const { return m_window != nullptr; }
    void startProgram();
    void endProgram(bool bySignal);
    void crashProgram();
    void destroyEndedWindow();
    void served(const QString &command, const QString &reply);
    void checkRecord();
    // A restart (a remote one, or the user's click) interrupts whatever "/join" was under way.
    void noticeRestart();
    QString callsLeftOut() const;
    bool clientHealthySince(qint64 ms) const;
    QString chatName(const QString &where, const QString &who) const;
    QList<qint64> activeCalls() const;
    void userTakesCall(qint64 id) { m_programHeld.remove(id); }

    SimulatedTime m_time; // first: everything after it runs on it
    QTemporaryDir m_dir;
    World m_world{historyWorld()};
    ApiServer m_server{&m_world};
    Faults m_faults;
    std::shared_ptr<CountingReporter> m_reporter = std::make_shared<CountingReporter>();
    std::unique_ptr<MainWindow> m_window;
    std::vector<std::unique_ptr<MainWindow>> m_crashed; // dead: cut off, never touched
    // Every transport handed to the program, so the faults can act on it and a crash can cut it
    // off; a QPointer turns null once its transport is deleted, so those entries are skipped.
    std::vector<QPointer<HistoryTransport>> m_transports;
    std::shared_ptr<bool> m_alive; // the running program's, false once it died
    // Set from endProgram until destroyEndedWindow or a crash, so a second Close or Signal does
    // nothing in the meantime.
    bool m_ending = false;
    // Shared with the coroutine that awaits prepareToEnd, and set to true once the give-back is
    // over.
    std::shared_ptr<bool> m_endDone;
    // Whether the client was attached and answering when the end began; together with m_endStartMs
    // it decides whether calls left out count as a violation.
    bool m_endHealthy = false;
    qint64 m_endStartMs = 0;
    // Numbers the record files that crashed runs are redirected to.
    int m_crashes = 0;

    QSet<qint64> m_programHeld;         // held by the program, not resumed or taken over since
    QHash<qint64, PlacedCall> m_placed; // calls the program placed
    // Every "/join" a member typed: each gets one final answer at most, and exactly one when the
    // program took it up (read which chat it came from while hosting there) and no fault, restart
    // or end came before its answer.
    struct Join
    {
        qint64 id = 0;
        QString handle;
        QString chatName;
        bool takenUp = false;
        bool excused = false;
    };
    QList<Join> m_joins;
    // Counts every final answer, whether or not its join was excused later.
    QHash<QString, int> m_answers; // final answers per handle
    QSet<QString> m_announced;     // an add said it began, and has not answered yet
    // The window and connection generation that noticeRestart last saw; a changed generation in
    // the same window means the connection restarted.
    MainWindow *m_watchedWindow = nullptr;
    quint64 m_watchedGeneration = 0;
    void excuseOpenJoins();
    void countAnswer(const QString &handle);
    QString joinsLeftUnanswered() const;

    // The first broken rule; once it is set, later checks leave it alone and run returns it.
    QString m_violation;
    const bool m_trace = qEnvironmentVariableIsSet("HISTORY_TRACE"); // every command, as it is served
    QStringList m_lastLog;
};

// The order decides which of several timers due at the same moment fires first.
Rig::Rig(std::uint64_t order)
    : m_time(order)
{
    // Every command the server answers, from any transport, passes through served.
    QObject::connect(&m_server, &ApiServer::served, &m_server,
                     [this](ApiServer::ClientId, const QString &command, const QString &reply) {
                         served(command, reply);
                     });
}

Rig::~Rig()
{
    // The window and the crashed windows go first, then drain runs whatever their deletion posted
    // while the world, server and faults still exist.
    m_window.reset();
    m_crashed.clear();
    drain();
}

QString Rig::chatName(const QString &where, const QString &who) const
{
    if (where == u"side")
        return m_world.chats().at(1).name;
    if (where == u"dialog") {
        // A dialog needs two people, so when who is the account itself the dialog with alice is
        // used.
        const QString partner = who == m_world.account().handle ? u"alice"_s : who;
        return World::dialogChatName(m_world.account().handle, partner);
    }
    return m_world.chats().constFirst().name;
}

QList<qint64> Rig::activeCalls() const
{
    QList<qint64> ids;
    for (const Call &call : m_world.activeCalls())
        ids.append(call.id);
    return ids;
}

void Rig::startProgram()
{
    if (running())
        return;
    MainWindow::Environment environment;
    // The adds of an earlier run are over, said or not: a call this run places is its own.
    m_announced.clear();
    // Each run gets a fresh flag and the factory keeps its own copy, so a crashed run's factory
    // still sees false after the next run starts.
    m_alive = std::make_shared<bool>(true);
    environment.transportFactory = [this, alive = m_alive]() -> std::unique_ptr<Transport> {
        auto transport = std::make_unique<HistoryTransport>(&m_server, &m_faults);
        // A dead program's restart timer may still fire: what it connects reaches nothing.
        if (!*alive)
            transport->cutOff();
        else
            m_transports.emplace_back(transport.get());
        return transport;
    };
    environment.errorReporter = m_reporter;
    environment.platform = std::make_unique<QuietPlatform>();
    environment.addRecordPath = m_dir.filePath(u"add-in-progress.json"_s);
    m_window = std::make_unique<MainWindow>(std::move(environment));
    // Both boxes are ticked before start(), so every run begins with them on.
    m_window->findChild<QCheckBox *>(u"remoteRebootBox"_s)->setChecked(true);
    m_window->findChild<QCheckBox *>(u"remoteJoinBox"_s)->setChecked(true);
    m_ending = false;
    m_window->start();
}

void Rig::endProgram(bool bySignal)
{
    // Does nothing when the program is not running or is already ending.
    if (!running() || m_ending)
        return;
    m_ending = true;
    m_endStartMs = m_time.nowMs();
    // The end can give back only through a connection that is attached when it begins.
    m_endHealthy = !m_faults.away && m_window->skype() &&
                   m_window->skype()->AttachmentStatus() == Protocol::AttachSuccess &&
                   m_window->skype()->isAnswering();
    // A signal ends the program without closing the window, while a close goes through the window
    // first.
    if (!bySignal)
        m_window->close();
    // As the program does: once the give-back is over, the event loop ends and the window goes.
    m_endDone = std::make_shared<bool>(false);
    // The window pointer and the flag are copied into the coroutine, so the flag stays alive even
    // after m_endDone is reset.
    [](MainWindow *window, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await window->prepareToEnd();
        *done = true;
    }(m_window.get(), m_endDone);
}

void Rig::destroyEndedWindow()
{
    // Does nothing until the end's coroutine has finished; runFor calls this after every drain.
    if (!m_endDone || !*m_endDone)
        return;
    m_endDone.reset();
    // The log is kept so that report can still show it once the window is gone.
    m_lastLog = m_window->findChild<QPlainTextEdit *>(u"log"_s)->toPlainText().split(u'\n');
    m_window.reset();
    m_ending = false;
    // Runs what the window's deletion posted before the calls are checked.
    drain();
    // Only a client that answered every command of the end, in time, can be asked for all of it.
    if (m_endHealthy && clientHealthySince(m_endStartMs)) {
        const QString left = callsLeftOut();
        if (!left.isEmpty())
            m_violation = u"the program ended while the client answered, yet "_s + left;
    }
}

void Rig::crashProgram()
{
    if (!running())
        return;
    *m_alive = false;
    for (const QPointer<HistoryTransport> &transport : m_transports) {
        if (transport)
            transport->cutOff();
    }
    m_lastLog = m_window->findChild<QPlainTextEdit *>(u"log"_s)->toPlainText().split(u'\n');
    // Whatever the dead program's flows still do reaches neither the client nor the next run's record.
    m_window->conference().setRecordPath(m_dir.filePath(u"crashed-%1.json"_s.arg(++m_crashes)));
    // The window is hidden and moved to m_crashed, where it stays until the rig itself goes, so
    // its teardown never reaches the client.
    m_window->hide();
    m_crashed.push_back(std::move(m_window));
    // A crash during an end drops that end, and destroyEndedWindow then has nothing to wait for.
    m_endDone.reset();
    m_ending = false;
}

bool Rig::clientHealthySince(qint64 ms) const
{
    // Healthy means the client is not away now and had no fault after ms, that is, the faults'
    // quietSince is at or before ms.
    return !m_faults.away && m_faults.quietSince() <= ms;
}

void Rig::served(const QString &commandText, const QString &reply)
{
    if (m_trace)
        std::printf("%8lld  %s -> %s\n", m_time.nowMs(), qPrintable(commandText), qPrintable(reply.left(60)));
    // A refused command changed nothing that the rig tracks.
    if (reply.startsWith(u"ERROR"))
        return;
    static const QRegularExpression numbered(u"^#\\d+ "_s);
    static const QRegularExpression alter(u"^ALTER CALL (\\d+) (HOLD|RESUME)$"_s);
    static const QRegularExpression call(u"^CALL (\\S+)$"_s);
    static const QRegularExpression placed(u"^CALL (\\d+) STATUS"_s);
    static const QRegularExpression chatOf(u"^GET CHATMESSAGE (\\d+) CHATNAME$"_s);
    static const QRegularExpression sent(u"^CHATMESSAGE \\S+ (.*)$"_s);
    // A "/join"'s final answers; "will be added next" only says it waits for one.
    static const QList<QRegularExpression> answers = {
        QRegularExpression(u"^(\\S+) added to the conference\\.$"_s),
        QRegularExpression(u"^Call to (\\S+) failed\\. Resuming conference\\.$"_s),
        QRegularExpression(u"^There already is a call up with (\\S+)\\.$"_s),
        QRegularExpression(u"^(\\S+) is already waiting to be added\\.$"_s),
        QRegularExpression(u"^Not hosting any more, so (\\S+) is not added\\.$"_s),
        QRegularExpression(u"^Not adding (\\S+): the add before it did not finish\\.$"_s),
    };
    QString command = commandText;
    // A "#N " prefix numbers the command; it is removed so the patterns below can match from the
    // start of the command.
    command.remove(numbered);
    // The program asking which chat message N belongs to means it took up that message. A join
    // with that id counts as taken up if the program was hosting the chat the join was typed in.
    if (const QRegularExpressionMatch match = chatOf.match(command); match.hasMatch()) {
        const qint64 messageId = match.captured(1).toLongLong();
        const std::optional<SkypeChat> hosted = m_window ? m_window->conference().hostedChat : std::nullopt;
        for (Join &join : m_joins) {
            if (join.id == messageId && hosted && hosted->knownName() == join.chatName)
                join.takenUp = true;
        }
        return;
    }
    // A chat message the program sent: its text, after the chat name, is matched against the add's
    // announcement and against each final answer.
    if (const QRegularExpressionMatch match = sent.match(command); match.hasMatch()) {
        static const QRegularExpression announced(u"^Adding (\\S+) - putting the conference on hold\\.$"_s);
        if (const QRegularExpressionMatch add = announced.match(match.captured(1)); add.hasMatch())
            m_announced.insert(add.captured(1));
        for (const QRegularExpression &answer : answers) {
            if (const QRegularExpressionMatch said = answer.match(match.captured(1)); said.hasMatch()) {
                m_announced.remove(said.captured(1));
                countAnswer(said.captured(1));
            }
        }
        return;
    }
    // The program's own hold and resume: it owes a resume for each call it holds, until it resumes
    // the call or the user takes it.
    if (const QRegularExpressionMatch match = alter.match(command); match.hasMatch()) {
        const qint64 id = match.captured(1).toLongLong();
        if (match.captured(2) == u"HOLD")
            m_programHeld.insert(id);
        else
            m_programHeld.remove(id);
        return;
    }
    // What is left is a placed call: a "CALL handle" command whose reply gives the new call's id
    // and status.
    const QRegularExpressionMatch target = call.match(command);
    const QRegularExpressionMatch id = placed.match(reply);
    if (!target.hasMatch() || !id.hasMatch())
        return;
    const QString partner = target.captured(1);
    // The call belongs to an add when any call the program held is still on local hold right now.
    bool holding = false;
    for (const qint64 held : std::as_const(m_programHeld)) {
        const std::optional<Call> c = m_world.call(held);
        holding = holding || (c && c->status == Protocol::CallLocalHold);
    }
    m_placed.insert(id.captured(1).toLongLong(), {partner, holding});
    // With no conference up, a "/join" is answered by the call itself.
    if (!m_announced.contains(partner))
        countAnswer(partner);
    // Example: two active calls the program placed to bob give up 2 and a violation, while one
    // call to bob and one to carol give 1 each.
    int up = 0;
    for (const Call &c : m_world.activeCalls())
        up += (m_placed.contains(c.id) && m_placed.value(c.id).partner == partner) ? 1 : 0;
    if (up > 1 && m_violation.isEmpty())
        m_violation = u"a second call to %1 while the program's first one is up"_s.arg(partner);
}

void Rig::excuseOpenJoins()
{
    // Every join typed so far, answered or not, stops needing an answer; joins typed later still
    // need one.
    for (Join &join : m_joins)
        join.excused = true;
}

void Rig::countAnswer(const QString &handle)
{
    // Example: alice typed /join twice, so a third answer to her makes answered 3 against made 2,
    // and the first such excess becomes the violation.
    const int answered = ++m_answers[handle];
    const auto made = std::count_if(m_joins.cbegin(), m_joins.cend(),
                                    [&](const Join &join) { return join.handle == handle; });
    if (answered > made && m_violation.isEmpty())
        m_violation =
            u"%1 was answered %2 times, for %3 /join requests"_s.arg(handle).arg(answered).arg(made);
}

QString Rig::joinsLeftUnanswered() const
{
    QHash<QString, int> owed;
    for (const Join &join : m_joins) {
        // Only joins the program took up and nothing excused are owed an answer, but answers to
        // excused joins still count toward the handle's total.
        if (join.takenUp && !join.excused)
            ++owed[join.handle];
    }
    QStringList left;
    for (auto it = owed.cbegin(); it != owed.cend(); ++it) {
        if (m_answers.value(it.key()) < it.value())
            left.append(
                u"%1 made %2 /join requests that nothing interrupted, but got %3 answers"_s.arg(it.key())
                    .arg(it.value())
                    .arg(m_answers.value(it.key())));
    }
    // Sorted so the message does not depend on the hash's iteration order.
    left.sort();
    return left.join(u", "_s);
}

QString Rig::callsLeftOut() const
{
    QStringList left;
    // A call the program held that is no longer on local hold, or no longer exists, is not listed.
    for (const qint64 id : m_programHeld) {
        const std::optional<Call> call = m_world.call(id);
        if (call && call->status == Protocol::CallLocalHold)
            left.append(u"call %1 with %2 is still on hold"_s.arg(id).arg(call->partner));
    }
    for (auto it = m_placed.cbegin(); it != m_placed.cend(); ++it) {
        const std::optional<Call> call = m_world.call(it.key());
        // A call placed by an add that still rings was neither joined nor hung up.
        if (it->byAdd && call && Protocol::isCallRinging(call->status))
            left.append(u"the add's call %1 to %2 still rings"_s.arg(it.key()).arg(it->partner));
    }
    left.sort();
    return left.join(u", "_s);
}

// While the program holds a call, a run killed now must find it in the record at its next start.
void Rig::checkRecord()
{
    // Once a rule is broken, the first message is kept.
    if (!m_violation.isEmpty())
        return;
    QList<qint64> held;
    for (const qint64 id : std::as_const(m_programHeld)) {
        const std::optional<Call> call = m_world.call(id);
        if (call && call->status == Protocol::CallLocalHold)
            held.append(id);
    }
    if (held.isEmpty())
        return;
    AddRecordContent record;
    QString error;
    const AddRecord::Reading reading =
        AddRecord(m_dir.filePath(u"add-in-progress.json"_s)).read(&record, &error);
    std::sort(held.begin(), held.end());
    for (const qint64 id : std::as_const(held)) {
        // Every held call must be listed in the record. Any reading other than Read breaks the
        // rule, and only a missing file is named as such.
        if (reading != AddRecord::Reading::Read || !record.held.contains(int(id))) {
            m_violation =
                u"call %1 is on hold for the program, but its record does not say so (%2)"_s.arg(id).arg(
                    reading == AddRecord::Reading::Missing ? u"no record"_s
                                                           : u"the record lists other calls"_s);
            return;
        }
    }
}

void Rig::noticeRestart()
{
    if (!m_window)
        return;
    const quint64 generation = m_window->connectionGeneration();
    // A new window only sets the baseline; in the same window a changed generation means the
    // connection restarted, so the open joins are excused.
    if (m_window.get() == m_watchedWindow && generation != m_watchedGeneration)
        excuseOpenJoins();
    m_watchedWindow = m_window.get();
    m_watchedGeneration = generation;
}

void Rig::drain()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    // Rounds continue until the dispatcher reports that it processed nothing, with a fixed bound
    // on the number of rounds.
    for (int round = 0; round < 1000000; ++round) {
        // Deferred deletions are sent explicitly each round, so objects handed to deleteLater are
        // gone before the next round looks for work.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!dispatcher->processEvents(QEventLoop::AllEvents))
            break;
    }
}

void Rig::runFor(qint64 ms)
{
    // With ms 0, only what is due at the present moment is handled.
    const qint64 until = m_time.nowMs() + ms;
    for (;;) {
        drain();
        destroyEndedWindow();
        if (!m_violation.isEmpty())
            return;
        const qint64 timer = m_time.nextDueMs();
        const qint64 world = m_world.nextDueMs();
        // The earlier of the next timer and the world's next due moment; -1 means nothing is due.
        qint64 next = -1;
        if (timer >= 0)
            next = timer;
        if (world >= 0 && (next < 0 || world < next))
            next = world;
        if (next < 0 || next > until)
            break;
        // The world goes first only when it is strictly earlier; on a tie the timer fires and the
        // world is brought up to the new time. Example: a timer at 500 and the world at 500 fire
        // the timer first.
        if (world >= 0 && world == next && (timer < 0 || world < timer)) {
            m_time.advanceTo(world);
            m_world.advanceTo(world);
        } else {
            m_time.fireNext(until);
            m_world.advanceTo(m_time.nowMs());
        }
        // After each step the faults see the new time, the add record is checked and a restart is
        // noticed.
        m_faults.timePassed(m_time.nowMs(), m_transports);
        checkRecord();
        noticeRestart();
    }
    // Nothing more is due before until, so both clocks move to it, and the faults, pending events
    // and an ended window are handled once more.
    m_time.advanceTo(until);
    m_world.advanceTo(until);
    m_faults.timePassed(until, m_transports);
    drain();
    destroyEndedWindow();
}

void Rig::apply(const Event &event)
{
    switch (event.kind) {
    case Event::Slow:
    case Event::Drop:
    case Event::Silent:
    case Event::Gone:
    case Event::Close:
    case Event::Signal:
    case Event::Crash:
    case Event::Clear:
        // Faults, ends and clearing the history can each cut a /join short, so the joins open
        // before them need no answer.
        excuseOpenJoins();
        break;
    default:
        break;
    }
    const QList<qint64> active = activeCalls();
    const auto nth = [&](const QList<qint64> &ids) -> std::optional<qint64> {
        if (ids.isEmpty())
            return std::nullopt;
        // Example: three active calls and n 4 pick the second (4 % 3 is 1); with no calls, nothing
        // happens.
        return ids.at(event.n % ids.size());
    };
    switch (event.kind) {
    case Event::Say: {
        const QString sender = event.who == u"me" ? m_world.account().handle : event.who;
        const QString chat = chatName(event.where, sender);
        const Outcome said = m_world.say(sender, chat, event.text);
        // A /join counts only when the world accepted the message and it came from someone other
        // than the account; said.value is its message id, which served compares against.
        if (said.ok() && event.text == u"/join" && sender != m_world.account().handle)
            m_joins.append({said.value, sender, chat});
        return;
    }
    case Event::Callee:
        // The word and the number make the behaviour's text: word answer with n 2000 gives "answer
        // 2000".
        if (const std::optional<Behaviour> behaviour =
                Behaviour::fromText(event.text + u' ' + QString::number(event.n)))
            m_world.setBehaviour(event.who, *behaviour);
        return;
    case Event::HangUp:
        if (const std::optional<qint64> id = nth(active))
            m_world.remoteHangUp(*id);
        return;
    case Event::CallMe:
        m_world.callLocalUser(event.who);
        return;
    case Event::Answer: {
        // Only incoming calls that still ring can be answered by the local user, and n picks among
        // them.
        QList<qint64> ringing;
        for (const Call &call : m_world.activeCalls()) {
            if (call.direction == Call::Incoming && Protocol::isCallRinging(call.status))
                ringing.append(call.id);
        }
        if (const std::optional<qint64> id = nth(ringing))
            m_world.answerCall(*id);
        return;
    }
    case Event::Hold:
    case Event::Resume:
        if (const std::optional<qint64> id = nth(active)) {
            const Outcome done = event.kind == Event::Hold ? m_world.holdCall(*id) : m_world.resumeCall(*id);
            // A call the user held or resumed is now theirs, so the program owes nothing for it.
            if (done.ok())
                userTakesCall(*id);
        }
        return;
    case Event::Slow:
        m_faults.slowFor(m_time.nowMs(), event.n, event.m);
        return;
    case Event::Drop:
        m_faults.dropNext(event.n);
        return;
    case Event::Silent:
        m_faults.silentFor(m_time.nowMs(), event.n);
        return;
    case Event::Gone:
        m_faults.goAway(m_time.nowMs(), event.n, m_transports);
        // The client's calls end with it; what the program held went with them.
        m_world.reset();
        return;
    case Event::Close:
    case Event::Signal:
        endProgram(event.kind == Event::Signal);
        return;
    case Event::Crash:
        crashProgram();
        return;
    case Event::Start:
        startProgram();
        return;
    case Event::Clear:
        m_world.clearChatHistory();
        return;
    case Event::Wait:
        return;
    }
}

QString Rig::run(const History &history)
{
    // The program starts first, and the conference below is set up before any event is applied.
    startProgram();
    runFor(1000);
    // A conference to begin with: hosted in the group chat, with carol and dave on calls.
    m_world.say(m_world.account().handle, chatName(u"group"_s, {}), u"/host"_s);
    runFor(1000);
    m_world.callLocalUser(u"carol"_s);
    m_world.callLocalUser(u"dave"_s);
    runFor(1000);
    // Answers every active call, which here are carol's and dave's.
    for (const Call &call : m_world.activeCalls())
        m_world.answerCall(call.id);
    runFor(1000);
    for (const Event &event : history.events) {
        // Each event waits out its pause, with time stepping through everything due in the
        // meantime.
        runFor(event.afterMs);
        if (!m_violation.isEmpty())
            return m_violation;
        if (m_trace)
            std::printf("%8lld  == %s\n", m_time.nowMs(), qPrintable(event.toText()));
        apply(event);
        // Lets what the event set off at this moment happen before the violation check.
        runFor(0);
        if (!m_violation.isEmpty())
            return m_violation;
    }
    // All quiet: the client answers again, and a program that ended starts once more, as the
    // user would, to give back what its last run could not.
    m_faults.heal(m_time.nowMs(), m_transports);
    runFor(2000);
    // Does nothing when the program is still running.
    startProgram();
    runFor(2000);
    // The log asks the user to press the restart button when attaching failed; they do.
    if (auto *restart = m_window->findChild<QPushButton *>(u"restartButton"_s);
        restart && restart->isVisible())
        restart->click();
    runFor(QuietMs);
    // Adds queued one behind the other may take longer than that.
    for (int i = 0; i < 30 && m_window && m_window->conference().adding(); ++i)
        runFor(60000);
    if (!m_violation.isEmpty())
        return m_violation;
    // The checks run in order and the first failure is returned: unanswered joins, then calls left
    // out, then a record left behind.
    if (const QString unanswered = joinsLeftUnanswered(); !unanswered.isEmpty())
        return u"once all was quiet, "_s + unanswered;
    if (const QString left = callsLeftOut(); !left.isEmpty())
        return u"once all was quiet, "_s + left;
    if (QFile::exists(m_dir.filePath(u"add-in-progress.json"_s)))
        return u"once all was quiet, the add's record is still there"_s;
    // Each chat message is handled without an error box once the client answers.
    m_reporter->reports.clear();
    m_world.say(u"alice"_s, chatName(u"group"_s, {}), u"still there?"_s);
    runFor(10000);
    if (!m_reporter->reports.isEmpty())
        return u"a plain chat message once all was quiet reported: "_s + m_reporter->reports.join(u" | "_s);
    return m_violation;
}

QStringList Rig::report() const
{
    QStringList lines;
    const QStringList log =
        m_window ? m_window->findChild<QPlainTextEdit *>(u"log"_s)->toPlainText().split(u'\n') : m_lastLog;
    lines.append(u"-- the program's log (%1):"_s.arg(m_window ? u"running"_s : u"its last run"_s));
    // Only the last 60 lines of the log are shown.
    lines.append(log.mid(std::max<qsizetype>(0, log.size() - 60)));
    lines.append(u"-- error boxes: "_s + m_reporter->reports.join(u" | "_s));
    lines.append(u"-- calls at the end (t=%1 ms):"_s.arg(m_time.nowMs()));
    // Every call the world holds, with its direction, its status word and whether the program
    // holds it.
    for (const Call &call : m_world.calls()) {
        lines.append(u"   call %1 %2 %3 %4%5"_s.arg(call.id)
                         .arg(call.partner, call.direction == Call::Incoming ? u"in"_s : u"out"_s,
                              Protocol::callStatusWord(call.status))
                         .arg(m_programHeld.contains(call.id) ? u" (held by the program)"_s : QString()));
    }
    return lines;
}

} // namespace

HistoryOutcome runHistory(const History &history, bool withLog)
{
    HistoryOutcome outcome;
    Rig rig(history.order);
    outcome.violation = rig.run(history);
    // The log is built only when asked for or when a rule was broken.
    if (withLog || !outcome.violation.isEmpty())
        outcome.log = rig.report();
    return outcome;
}
