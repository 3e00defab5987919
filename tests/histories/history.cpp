/*
 * Converts events and histories to and from their one-line text form. A table pairs each event
 * kind with its word and the shape of the fields that follow it. toText writes "+pause word" and
 * then that shape's fields, and fromText reads the same words back, checking how many there are
 * and that the numbers parse. A history is its events joined by "; ", led by an "order N" part
 * when the order is not 0.
 */
#include "history.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// What follows an event's word in its text form.
enum class Shape {
    // The text takes every word after where, so it may hold spaces, though a run of spaces comes
    // back as one.
    WhoWhereText,  // say alice group /join
    // The word here is a single word, because fromText takes exactly three words for this shape.
    WhoWordNumber, // callee alice answer 2000
    Who,           // callme bob
    TwoNumbers,    // slow 6000 20000
    OneNumber,     // hangup 1
    Nothing,       // close
};

// One row of the table: fromText looks a row up by its word, and toText looks it up by its kind.
struct KindName
{
    Event::Kind kind;
    QString word;
    Shape shape;
};

const QList<KindName> &kindNames()
{
    // Each kind appears once and each word appears once, so either lookup finds at most one row.
    static const QList<KindName> names = {
        {Event::Say, u"say"_s, Shape::WhoWhereText},    {Event::Callee, u"callee"_s, Shape::WhoWordNumber},
        {Event::HangUp, u"hangup"_s, Shape::OneNumber}, {Event::CallMe, u"callme"_s, Shape::Who},
        {Event::Answer, u"answer"_s, Shape::OneNumber}, {Event::Hold, u"hold"_s, Shape::OneNumber},
        {Event::Resume, u"resume"_s, Shape::OneNumber}, {Event::Slow, u"slow"_s, Shape::TwoNumbers},
        {Event::Drop, u"drop"_s, Shape::OneNumber},     {Event::Silent, u"silent"_s, Shape::OneNumber},
        {Event::Gone, u"gone"_s, Shape::OneNumber},     {Event::Close, u"close"_s, Shape::Nothing},
        {Event::Signal, u"signal"_s, Shape::Nothing},   {Event::Crash, u"crash"_s, Shape::Nothing},
        {Event::Start, u"start"_s, Shape::Nothing},     {Event::Wait, u"wait"_s, Shape::OneNumber},
        {Event::Clear, u"clear"_s, Shape::Nothing},
    };
    return names;
}

const KindName &nameOf(Event::Kind kind)
{
    for (const KindName &name : kindNames()) {
        if (name.kind == kind)
            return name;
    }
    // A kind with no row is written as the last row, clear.
    return kindNames().constLast();
}

} // namespace

QString Event::toText() const
{
    const KindName &name = nameOf(kind);
    // Example: Hold after 500 ms with n 2 gives "+500 hold 2".
    const QString head = u"+%1 %2"_s.arg(afterMs).arg(name.word);
    switch (name.shape) {
    case Shape::WhoWhereText:
        return head + u' ' + who + u' ' + where + u' ' + text;
    case Shape::WhoWordNumber:
        // The word comes before the number: "callee alice answer 2000" has who alice, text answer
        // and n 2000.
        return head + u' ' + who + u' ' + text + u' ' + QString::number(n);
    case Shape::Who:
        return head + u' ' + who;
    case Shape::TwoNumbers:
        return head + u' ' + QString::number(n) + u' ' + QString::number(m);
    case Shape::OneNumber:
        return head + u' ' + QString::number(n);
    case Shape::Nothing:
        break;
    }
    return head;
}

std::optional<Event> Event::fromText(const QString &line, QString *error)
{
    // SkipEmptyParts lets words be parted by several spaces, and lets the line start or end with
    // spaces.
    QStringList words = line.trimmed().split(u' ', Qt::SkipEmptyParts);
    const auto fail = [&](const QString &why) -> std::optional<Event> {
        *error = u"\"%1\": %2"_s.arg(line.trimmed(), why);
        return std::nullopt;
    };
    Event event;
    // The pause is optional, and a line without "+N" gets afterMs 0; "+-5" or "+x" fails.
    if (!words.isEmpty() && words.constFirst().startsWith(u'+')) {
        bool ok = false;
        event.afterMs = words.takeFirst().mid(1).toInt(&ok);
        if (!ok || event.afterMs < 0)
            return fail(u"the pause is not a number of ms"_s);
    }
    if (words.isEmpty())
        return fail(u"no event"_s);
    const QString word = words.takeFirst();
    const auto named = std::find_if(kindNames().cbegin(), kindNames().cend(),
                                    [&word](const KindName &name) { return name.word == word; });
    if (named == kindNames().cend())
        return fail(u"unknown event"_s);
    event.kind = named->kind;
    // Reads words[index] into *into. A missing or non-numeric word gives 0 and false, so a line
    // that is too short fails its shape's check.
    const auto number = [&](int index, int *into) {
        bool ok = false;
        *into = index < words.size() ? words.at(index).toInt(&ok) : 0;
        return ok;
    };
    switch (named->shape) {
    case Shape::WhoWhereText:
        if (words.size() < 3)
            return fail(u"needs who, where and the text"_s);
        event.who = words.at(0);
        event.where = words.at(1);
        event.text = words.mid(2).join(u' ');
        return event;
    case Shape::WhoWordNumber:
        if (words.size() != 3 || !number(2, &event.n))
            return fail(u"needs who, a word and a number"_s);
        event.who = words.at(0);
        event.text = words.at(1);
        return event;
    case Shape::Who:
        if (words.size() != 1)
            return fail(u"needs who"_s);
        event.who = words.at(0);
        return event;
    case Shape::TwoNumbers:
        // Example: "slow 6000 20000" gives n 6000 and m 20000.
        if (words.size() != 2 || !number(0, &event.n) || !number(1, &event.m))
            return fail(u"needs two numbers"_s);
        return event;
    case Shape::OneNumber:
        if (words.size() != 1 || !number(0, &event.n))
            return fail(u"needs one number"_s);
        return event;
    case Shape::Nothing:
        if (!words.isEmpty())
            return fail(u"takes nothing more"_s);
        return event;
    }
    // Reached only by a shape that the switch above does not handle.
    return fail(u"unknown event"_s);
}

QString historyText(const History &history)
{
    QStringList events;
    // Order 0 is left out, and historyFromText reads a missing order back as 0.
    if (history.order != 0)
        events.append(u"order %1"_s.arg(history.order));
    for (const Event &event : history.events)
        events.append(event.toText());
    return events.join(u"; "_s);
}

std::optional<History> historyFromText(const QString &text, QString *error)
{
    History history;
    // Parts are cut at each ';' and empty or blank parts are skipped, so "a; ; b;" holds two
    // events.
    for (const QString &part : text.split(u';', Qt::SkipEmptyParts)) {
        if (part.trimmed().isEmpty())
            continue;
        // The check is made on the trimmed part, so "  order 42" gives order 42, while "order x"
        // fails.
        if (part.trimmed().startsWith(u"order "_s)) {
            bool ok = false;
            history.order = part.trimmed().mid(6).toULongLong(&ok);
            if (!ok) {
                *error = u"\"%1\": the order is not a number"_s.arg(part.trimmed());
                return std::nullopt;
            }
            continue;
        }
        // Event::fromText sets *error itself, so the first bad part ends the reading with its own
        // message.
        const std::optional<Event> event = Event::fromText(part, error);
        if (!event)
            return std::nullopt;
        history.events.push_back(*event);
    }
    return history;
}

// Both overloads print the same text form, so a printed counterexample can be fed straight back to
// historyFromText.
void showValue(const History &history, std::ostream &out)
{
    out << historyText(history).toStdString();
}

void showValue(const Event &event, std::ostream &out)
{
    out << event.toText().toStdString();
}
