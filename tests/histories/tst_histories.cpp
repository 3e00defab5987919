// Randomised histories of the conference core: RapidCheck draws histories of chat commands, the
// callees' answers, the client's misbehaviour, restarts and the program's end; each runs against
// the real program on simulated time and must keep every invariant (historyrig.cpp). A failing
// history is shrunk to a short one and printed with the command that replays it.
//
//   tst_histories                      random histories (RC_PARAMS: seed=, max_success=, max_size=)
//   tst_histories --count N            N random histories
//   tst_histories --events N ...       every history N events long
//   tst_histories --replay "HISTORY"   one history, with the program's log
//   tst_histories --table FILE         every history of a regression table, one a line

#include "history.h"
#include "historyrig.h"

#include <rapidcheck.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {
// Zero leaves the length to RapidCheck's size; any other value is read from --events in main
// before any history is drawn.
int fixedEvents = 0; // --events: every history exactly this long (for timing; no shrinking of its length)
} // namespace

namespace rc {

// Draws one event: a kind picked by weight, the pause before it, and only the fields that kind
// reads.
template <> struct Arbitrary<Event>
{
    static Gen<Event> arbitrary()
    {
        // Zero is listed twice among eleven values, so back-to-back events come twice as often as
        // any other single pause.
        const auto pause = gen::element(0, 0, 10, 100, 300, 600, 1500, 3000, 5500, 12000, 70000);
        const auto person = gen::element(u"alice"_s, u"bob"_s, u"carol"_s, u"dave"_s, u"erin"_s, u"zed"_s);
        // Three senders in four are one of the people, and one in four is the local user.
        const auto sender = gen::weightedOneOf<QString>({{3, person}, {1, gen::just(u"me"_s)}});
        // The weights add up to 10, so eight messages in ten go to the group chat.
        const auto place = gen::weightedElement<QString>({{8, u"group"_s}, {1, u"side"_s}, {1, u"dialog"_s}});
        // The weights add up to 15, so /join is drawn for 8 of 15 messages and plain text for 2.
        const auto body = gen::weightedElement<QString>({{8, u"/join"_s},
                                                         {2, u"/host"_s},
                                                         {1, u"/silent"_s},
                                                         {1, u"/remote_host"_s},
                                                         {1, u"/remote_reboot"_s},
                                                         {2, u"hello"_s}});
        // answer appears three times among ten values, so three callees in ten answer.
        const auto behaviour =
            gen::element(u"answer"_s, u"answer"_s, u"answer"_s, u"refuse"_s, u"busy"_s, u"noanswer"_s,
                         u"never"_s, u"offline"_s, u"voicemail"_s, u"answerhold"_s);
        // RapidCheck's inRange leaves out its upper end, so indexes run from 0 to 3, and the Drop
        // count below is 1 or 2.
        const auto index = gen::inRange(0, 4);
        // Builds events for kinds that carry nothing but their pause.
        const auto make = [](Event::Kind kind) {
            return [kind](int afterMs) {
                Event event;
                event.kind = kind;
                event.afterMs = afterMs;
                return event;
            };
        };
        // Draws a pause and a filler together, then makes the event and lets the filler set the
        // fields of that kind.
        const auto with = [&](Event::Kind kind, auto fill) {
            return gen::map(gen::pair(pause, std::move(fill)), [kind](auto drawn) {
                Event event;
                event.kind = kind;
                event.afterMs = drawn.first;
                drawn.second(event);
                return event;
            });
        };
        using Fill = std::function<void(Event &)>;
        // Returns a filler that sets speaker, place and text, so fixed messages such as the /host
        // below need no tuple generator.
        const auto say = [](QString who, QString where, QString text) -> Fill {
            return [who, where, text](Event &e) {
                e.who = who;
                e.where = where;
                e.text = text;
            };
        };
        // The weights add up to 74: chat messages make up 35 of them, and each way of ending the
        // program gets 1.
        return gen::weightedOneOf<Event>({
            // The local user hosts again after a restart or the end of the conference.
            {3, with(Event::Say, gen::just(say(u"me"_s, u"group"_s, u"/host"_s)))},
            {2, with(Event::Say,
                     gen::map(person,
                              [say](QString who) { return say(who, u"group"_s, u"/remote_reboot"_s); }))},
            {30, with(Event::Say, gen::map(gen::tuple(sender, place, body),
                                           [](auto t) -> Fill {
                                               return [t](Event &e) {
                                                   e.who = std::get<0>(t);
                                                   e.where = std::get<1>(t);
                                                   e.text = std::get<2>(t);
                                               };
                                           }))},
            {6, with(Event::Callee, gen::map(gen::tuple(person, behaviour, gen::element(0, 300, 2000, 7000)),
                                             [](auto t) -> Fill {
                                                 return [t](Event &e) {
                                                     e.who = std::get<0>(t);
                                                     e.text = std::get<1>(t);
                                                     e.n = std::get<2>(t);
                                                 };
                                             }))},
            {4,
             with(Event::HangUp, gen::map(index, [](int n) -> Fill { return [n](Event &e) { e.n = n; }; }))},
            {4, with(Event::CallMe,
                     gen::map(person, [](QString who) -> Fill { return [who](Event &e) { e.who = who; }; }))},
            {5,
             with(Event::Answer, gen::map(index, [](int n) -> Fill { return [n](Event &e) { e.n = n; }; }))},
            {2, with(Event::Hold, gen::map(index, [](int n) -> Fill { return [n](Event &e) { e.n = n; }; }))},
            {2,
             with(Event::Resume, gen::map(index, [](int n) -> Fill { return [n](Event &e) { e.n = n; }; }))},
            {3, with(Event::Slow,
                     gen::map(gen::pair(gen::element(50, 700, 3000, 6000), gen::element(1000, 8000, 20000)),
                              [](auto p) -> Fill {
                                  return [p](Event &e) {
                                      e.n = p.first;
                                      e.m = p.second;
                                  };
                              }))},
            {2, with(Event::Drop,
                     gen::map(gen::inRange(1, 3), [](int n) -> Fill { return [n](Event &e) { e.n = n; }; }))},
            {2, with(Event::Silent, gen::map(gen::element(2000, 7000, 15000),
                                             [](int n) -> Fill { return [n](Event &e) { e.n = n; }; }))},
            {1, with(Event::Gone, gen::map(gen::element(500, 4000, 15000),
                                           [](int n) -> Fill { return [n](Event &e) { e.n = n; }; }))},
            {1, gen::map(pause, make(Event::Close))},
            {1, gen::map(pause, make(Event::Signal))},
            {1, gen::map(pause, make(Event::Crash))},
            {1, gen::map(pause, make(Event::Clear))},
            {2, gen::map(pause, make(Event::Start))},
            {2, with(Event::Wait, gen::map(gen::element(1000, 10000, 65000),
                                           [](int n) -> Fill { return [n](Event &e) { e.n = n; }; }))},
        });
    }
};

// Draws a history: a list of events and an order value.
template <> struct Arbitrary<History>
{
    static Gen<History> arbitrary()
    {
        // With --events, every history has exactly that many events, and the order may be any
        // 64-bit value.
        if (fixedEvents > 0)
            return gen::build<History>(
                gen::set(&History::events, gen::container<std::vector<Event>>(std::size_t(fixedEvents),
                                                                              gen::arbitrary<Event>())),
                gen::set(&History::order, gen::arbitrary<std::uint64_t>()));
        // Otherwise the length follows RapidCheck's size, and one history in four has order 0.
        return gen::build<History>(gen::set(&History::events),
                                   gen::set(&History::order, gen::weightedOneOf<std::uint64_t>(
                                                                 {{1, gen::just<std::uint64_t>(0)},
                                                                  {3, gen::arbitrary<std::uint64_t>()}})));
    }
};

} // namespace rc

namespace {

// Writes the history in the text form that --replay reads back, what was broken, and the log lines
// indented beneath.
void printOutcome(const History &history, const HistoryOutcome &outcome)
{
    QTextStream out(stdout);
    out << "history: " << historyText(history) << "\n";
    // An empty violation means every invariant held, and it is printed as "nothing".
    out << "broken:  " << (outcome.violation.isEmpty() ? u"nothing"_s : outcome.violation) << "\n";
    for (const QString &line : outcome.log)
        out << "  " << line << "\n";
    out.flush();
}

// Runs one history from its text form, always with the log; exits 2 if the text does not parse, 1
// if an invariant broke, and 0 otherwise.
int replay(const QString &text)
{
    QString error;
    const std::optional<History> history = historyFromText(text, &error);
    // A text that does not parse ends the run before anything is started.
    if (!history) {
        std::fprintf(stderr, "tst_histories: %s\n", qPrintable(error));
        return 2;
    }
    const HistoryOutcome outcome = runHistory(*history, /*withLog=*/true);
    printOutcome(*history, outcome);
    if (outcome.violation.isEmpty()) {
        std::printf("history kept every invariant\n1 passed, 0 failed\n");
        return 0;
    }
    std::printf("0 passed, 1 failed\n");
    return 1;
}

// Runs each history line of a file and prints a PASS or FAIL per line under the most recent title;
// the exit code is 0 only when no line failed.
int table(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "tst_histories: cannot read %s\n", qPrintable(path));
        return 2;
    }
    int passed = 0;
    int failed = 0;
    QString title;
    // Text mode turns CRLF line endings into \n, so one split on \n serves files from any
    // platform.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString &line : lines) {
        // A # line names every history below it until the next # line; a history before any # line
        // is printed with an empty title.
        if (line.startsWith(u'#')) {
            title = line.mid(1).trimmed();
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        QString error;
        const std::optional<History> history = historyFromText(line, &error);
        // A line that does not parse counts as one failure, and the rest of the table still runs.
        if (!history) {
            std::printf("FAIL  %s: %s\n", qPrintable(title), qPrintable(error));
            ++failed;
            continue;
        }
        // No log is asked for, yet a run that breaks an invariant carries one, and printOutcome
        // shows it.
        const HistoryOutcome outcome = runHistory(*history);
        if (outcome.violation.isEmpty()) {
            std::printf("PASS  %s\n", qPrintable(title));
            ++passed;
        } else {
            std::printf("FAIL  %s\n", qPrintable(title));
            printOutcome(*history, outcome);
            ++failed;
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

// Hands histories to RapidCheck until one breaks an invariant or enough pass; count 0 leaves the
// number of runs to RC_PARAMS or RapidCheck's default.
int random(int count)
{
    // Kept from the last failing run: shrinking ends on the smallest history that still fails.
    static History smallest;
    // The outcome is kept as well, so the report below needs no second run.
    static HistoryOutcome smallestOutcome;
    QElapsedTimer elapsed;
    elapsed.start();
    int runs = 0;
    // A max_success already in RC_PARAMS wins over --count: RC_PARAMS "seed=7" with --count 50
    // becomes "seed=7 max_success=50".
    if (count > 0) {
        QByteArray params = qgetenv("RC_PARAMS");
        if (!params.contains("max_success"))
            params += " max_success=" + QByteArray::number(count);
        qputenv("RC_PARAMS", params);
    }
    // runs counts every call of this property, including the histories tried while shrinking.
    const bool ok = rc::check("any order of events leaves nobody on hold", [&runs](const History &history) {
        ++runs;
        const HistoryOutcome outcome = runHistory(history);
        if (!outcome.violation.isEmpty()) {
            smallest = history;
            smallestOutcome = outcome;
            RC_FAIL(outcome.violation.toStdString());
        }
    });
    // The time covers every run, shrinking included.
    std::printf("%d histories run in %.1f s\n", runs, double(elapsed.elapsed()) / 1000.0);
    if (ok) {
        std::printf("1 passed, 0 failed\n");
        return 0;
    }
    std::printf("\nThe smallest failing history, with the program's log:\n");
    printOutcome(smallest, smallestOutcome);
    // The history is wrapped in single quotes so that it can be pasted into a shell as one
    // argument.
    std::printf("\nReplay it with:\n  tst_histories --replay '%s'\n", qPrintable(historyText(smallest)));
    std::printf("0 passed, 1 failed\n");
    return 1;
}

} // namespace

// Reads --events first, then dispatches on the first of --replay, --table or --count; with none of
// them it runs random histories.
int main(int argc, char **argv)
{
    // Widgets without a screen; the overlay stays off.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("WAYLAND_DISPLAY");
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"Lumotalk"_s);
    const QStringList arguments = QApplication::arguments();
    // --events may stand anywhere and combines with the other options; position 0 is the program
    // name, and a value that is not a number gives 0, which leaves the length free.
    if (const qsizetype at = arguments.indexOf(u"--events"_s); at > 0 && at + 1 < arguments.size())
        fixedEvents = arguments.at(at + 1).toInt();
    // Each option needs the argument after it, so the scan stops at the second-to-last argument;
    // an option given last is ignored.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == u"--replay")
            return replay(arguments.at(i + 1));
        if (arguments.at(i) == u"--table")
            return table(arguments.at(i + 1));
        if (arguments.at(i) == u"--count")
            return random(arguments.at(i + 1).toInt());
    }
    // No option chose a mode, so the number of runs comes from RC_PARAMS or RapidCheck's default.
    return random(0);
}
