#pragma once

// Text from the client or a chat, made safe for a widget: it stays plain text, keeps its
// shape bounded, and cannot start lines of its own.

#include <QString>
#include <QStringView>

namespace PlainText {

// One log line: line breaks shown as "\n", other control characters as U+FFFD, and at most
// MaxLineLength characters.
inline constexpr qsizetype MaxLineLength = 2000;
QString oneLine(QStringView text);

// The text of a message box: at most MaxBoxLength characters and MaxBoxLines lines, control
// characters replaced, and a break opportunity in every long run without blanks, so the box
// always fits a screen.
inline constexpr qsizetype MaxBoxLength = 1000;
inline constexpr qsizetype MaxBoxLines = 12;
QString forBox(QStringView text);

} // namespace PlainText
