#include "plaintext.h"

using namespace Qt::StringLiterals;

namespace PlainText {
namespace {

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029 || c == u'\v' || c == u'\f';
}

bool isControl(char16_t c)
{
    return (c < 0x20 && c != u'\t') || (c >= 0x7f && c < 0xa0);
}

// Cuts at limit without splitting a surrogate pair; true when something was cut.
QStringView cut(QStringView text, qsizetype limit, bool &cutOff)
{
    cutOff = text.size() > limit;
    if (!cutOff)
        return text;
    QStringView shown = text.left(limit);
    if (!shown.isEmpty() && shown.back().isHighSurrogate())
        shown.chop(1);
    return shown;
}

} // namespace

QString oneLine(QStringView text)
{
    bool cutOff = false;
    const QStringView shown = cut(text, MaxLineLength, cutOff);
    QString out;
    out.reserve(shown.size() + 4);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t c = shown[i].unicode();
        if (c == u'\r' && i + 1 < shown.size() && shown[i + 1] == u'\n')
            continue; // one break, shown once
        if (isLineBreak(c))
            out += u"\\n"_s;
        else if (isControl(c))
            out += QChar(QChar::ReplacementCharacter);
        else
            out += QChar(c);
    }
    if (cutOff)
        out += u"…"_s;
    return out;
}

QString forBox(QStringView text)
{
    // Long enough for any word of a real message; a longer run gets places to wrap.
    constexpr qsizetype RunLimit = 60;
    bool cutOff = false;
    const QStringView shown = cut(text, MaxBoxLength, cutOff);
    QString out;
    out.reserve(shown.size() + shown.size() / RunLimit + 4);
    qsizetype lines = 1;
    qsizetype run = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t c = shown[i].unicode();
        if (c == u'\r' && i + 1 < shown.size() && shown[i + 1] == u'\n')
            continue;
        if (isLineBreak(c)) {
            if (++lines > MaxBoxLines) {
                cutOff = true;
                break;
            }
            out += u'\n';
            run = 0;
            continue;
        }
        if (c == u' ' || c == u'\t') {
            out += u' ';
            run = 0;
            continue;
        }
        if (run >= RunLimit && !QChar::isLowSurrogate(c)) {
            out += QChar(0x200b); // zero-width space: a place to wrap
            run = 0;
        }
        out += isControl(c) ? QChar(QChar::ReplacementCharacter) : QChar(c);
        ++run;
    }
    if (cutOff)
        out += u"…"_s;
    return out;
}

} // namespace PlainText
