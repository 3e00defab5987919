#pragma once

// How the simulator reads the client's command texts: shared by the commands that change the
// world (worldcommands.cpp) and those that only read it (worldqueries.cpp). Internal to sim/.

#include "protocol.h"
#include "world.h"

namespace CommandText {

using namespace Qt::StringLiterals;
using Protocol::splitKeyword;
using Protocol::stripBlanks;

// A keyword, in any case, with the blanks around it ignored.
inline bool is(QStringView word, QStringView keyword)
{
    return stripBlanks(word).compare(keyword, Qt::CaseInsensitive) == 0;
}

// Nothing but blanks after the word.
inline bool alone(const Protocol::Split &split)
{
    return !split.hasRest || stripBlanks(split.rest).isEmpty();
}

inline QString onOff(bool on)
{
    return on ? u"ON"_s : u"OFF"_s;
}

inline QString boolWord(bool on)
{
    return (on ? Protocol::Word::BoolTrue : Protocol::Word::BoolFalse).toString();
}

inline QString idList(const QList<qint64> &ids)
{
    QStringList words;
    words.reserve(ids.size());
    for (qint64 id : ids)
        words.append(QString::number(id));
    return words.join(u", "_s);
}

// "a, b" or "a,b" or "a ,  b " -> {a, b}; an empty item stays in as an empty string, to be refused.
inline QStringList handleList(QStringView text)
{
    QStringList handles;
    if (stripBlanks(text).isEmpty())
        return handles;
    for (QStringView part : text.split(u','))
        handles.append(stripBlanks(part).toString());
    return handles;
}

inline QString fullNameOf(const World &world, const QString &handle)
{
    if (handle == world.account().handle)
        return world.account().fullName;
    if (const std::optional<Contact> contact = world.contact(handle))
        return contact->fullName;
    const std::optional<AuthorizationRequest> request = world.authorizationRequest(handle);
    return request ? request->fullName : QString();
}

// --- GET ---

// DIALOG, MULTI_SUBSCRIBED or UNSUBSCRIBED.
inline QString chatStatusWord(const Chat &chat)
{
    return Protocol::chatStatusWord(World::chatStatus(chat));
}

// The replies to "GET <text>" and "SEARCH <text>".
QString answerGet(const World &world, QStringView text);
QString answerSearch(const World &world, QStringView text);

} // namespace CommandText
