#include "history.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

struct KindName
{
    Event::Kind kind;
    QString word;
};

const QList<KindName> &kindNames()
{
    static const QList<KindName> names = {
        {Event::Say, u"say"_s},       {Event::Callee, u"callee"_s}, {Event::HangUp, u"hangup"_s},
        {Event::CallMe, u"callme"_s}, {Event::Answer, u"answer"_s}, {Event::Hold, u"hold"_s},
        {Event::Resume, u"resume"_s}, {Event::Slow, u"slow"_s},     {Event::Drop, u"drop"_s},
        {Event::Silent, u"silent"_s}, {Event::Gone, u"gone"_s},     {Event::Close, u"close"_s},
        {Event::Signal, u"signal"_s}, {Event::Crash, u"crash"_s},   {Event::Start, u"start"_s},
        {Event::Wait, u"wait"_s},
    };
    return names;
}

} // namespace

QString Event::toText() const
{
    QString word;
    for (const KindName &name : kindNames()) {
        if (name.kind == kind)
            word = name.word;
    }
    QString text = u"+%1 %2"_s.arg(afterMs).arg(word);
    switch (kind) {
    case Say:
        return text + u' ' + who + u' ' + where + u' ' + this->text;
    case Callee:
        return text + u' ' + who + u' ' + this->text + u' ' + QString::number(n);
    case CallMe:
        return text + u' ' + who;
    case Slow:
        return text + u' ' + QString::number(n) + u' ' + QString::number(m);
    case HangUp:
    case Answer:
    case Hold:
    case Resume:
    case Drop:
    case Silent:
    case Gone:
    case Wait:
        return text + u' ' + QString::number(n);
    case Close:
    case Signal:
    case Crash:
    case Start:
        return text;
    }
    return text;
}

std::optional<Event> Event::fromText(const QString &line, QString *error)
{
    QStringList words = line.trimmed().split(u' ', Qt::SkipEmptyParts);
    const auto fail = [&](const QString &why) -> std::optional<Event> {
        *error = u"\"%1\": %2"_s.arg(line.trimmed(), why);
        return std::nullopt;
    };
    Event event;
    if (!words.isEmpty() && words.constFirst().startsWith(u'+')) {
        bool ok = false;
        event.afterMs = words.takeFirst().mid(1).toInt(&ok);
        if (!ok || event.afterMs < 0)
            return fail(u"the pause is not a number of ms"_s);
    }
    if (words.isEmpty())
        return fail(u"no event"_s);
    const QString word = words.takeFirst();
    bool known = false;
    for (const KindName &name : kindNames()) {
        if (name.word == word) {
            event.kind = name.kind;
            known = true;
        }
    }
    if (!known)
        return fail(u"unknown event"_s);
    const auto number = [&](int index, int *into) {
        bool ok = false;
        *into = index < words.size() ? words.at(index).toInt(&ok) : 0;
        return ok;
    };
    switch (event.kind) {
    case Say:
        if (words.size() < 3)
            return fail(u"say needs who, where and the text"_s);
        event.who = words.at(0);
        event.where = words.at(1);
        event.text = words.mid(2).join(u' ');
        return event;
    case Callee:
        if (words.size() != 3 || !number(2, &event.n))
            return fail(u"callee needs who, a behaviour and its delay"_s);
        event.who = words.at(0);
        event.text = words.at(1);
        return event;
    case CallMe:
        if (words.size() != 1)
            return fail(u"callme needs who"_s);
        event.who = words.at(0);
        return event;
    case Slow:
        if (words.size() != 2 || !number(0, &event.n) || !number(1, &event.m))
            return fail(u"slow needs a delay and how long"_s);
        return event;
    case HangUp:
    case Answer:
    case Hold:
    case Resume:
    case Drop:
    case Silent:
    case Gone:
    case Wait:
        if (words.size() != 1 || !number(0, &event.n))
            return fail(u"needs one number"_s);
        return event;
    case Close:
    case Signal:
    case Crash:
    case Start:
        if (!words.isEmpty())
            return fail(u"takes nothing more"_s);
        return event;
    }
    return fail(u"unknown event"_s);
}

QString historyText(const History &history)
{
    QStringList events;
    if (history.order != 0)
        events.append(u"order %1"_s.arg(history.order));
    for (const Event &event : history.events)
        events.append(event.toText());
    return events.join(u"; "_s);
}

std::optional<History> historyFromText(const QString &text, QString *error)
{
    History history;
    for (const QString &part : text.split(u';', Qt::SkipEmptyParts)) {
        if (part.trimmed().isEmpty())
            continue;
        if (part.trimmed().startsWith(u"order "_s)) {
            bool ok = false;
            history.order = part.trimmed().mid(6).toULongLong(&ok);
            if (!ok) {
                *error = u"\"%1\": the order is not a number"_s.arg(part.trimmed());
                return std::nullopt;
            }
            continue;
        }
        const std::optional<Event> event = Event::fromText(part, error);
        if (!event)
            return std::nullopt;
        history.events.push_back(*event);
    }
    return history;
}

void showValue(const History &history, std::ostream &out)
{
    out << historyText(history).toStdString();
}

void showValue(const Event &event, std::ostream &out)
{
    out << event.toText().toStdString();
}
