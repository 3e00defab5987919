#pragma once

// One history: what the people, the client and the program's user do, in order, each after a
// pause. Its text form is one line ("+0 say alice group /join; +6000 silent 8000; ..."), so a
// failing history is printed, replayed and kept in the regression table as it is.

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

struct Event
{
    enum Kind {
        Say,    // who writes text in a chat: where is group, side (another group chat) or dialog
        Callee, // how who answers the program's calls from now on (a behaviour, with a delay)
        HangUp, // the other side of the n-th active call hangs up
        CallMe, // who calls the local user
        Answer, // the local user answers the n-th call ringing for them
        Hold,   // the local user holds the n-th active call in the client
        Resume, // the local user resumes the n-th active call in the client
        Slow,   // every reply comes n ms late for the next m ms
        Drop,   // the replies to the next n commands are lost (the client still carries them out)
        Silent, // the client answers nothing for n ms; what it owes comes after
        Gone,   // the client quits (its calls end) and starts again after n ms
        Close,  // the user closes the window: the program ends
        Signal, // the program is told to end by a signal
        Crash,  // the program dies on the spot; nothing of it runs any more
        Start,  // the program starts (when it is not running)
        Wait,   // nothing happens for n ms
        Clear,  // the local user clears the chat history: every message goes
    };
    Kind kind = Wait;
    int afterMs = 0; // the pause before it
    QString who;
    QString where;
    QString text; // Say: the body; Callee: the behaviour's word
    int n = 0;
    int m = 0;

    QString toText() const;
    static std::optional<Event> fromText(const QString &text, QString *error);
    bool operator==(const Event &) const = default;
};

// The events, and which order timers due at the same moment fire in (0: the order they were set).
struct History
{
    std::vector<Event> events;
    std::uint64_t order = 0;
};

QString historyText(const History &history);
std::optional<History> historyFromText(const QString &text, QString *error);

// For RapidCheck's report of a counterexample.
void showValue(const Event &event, std::ostream &out);
void showValue(const History &history, std::ostream &out);
