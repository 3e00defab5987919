#include "trafficpanel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The traffic pane shows this much of one text; the control interface has it all.
constexpr qsizetype TrafficDisplayLength = 400;

} // namespace

TrafficPanel::TrafficPanel(TrafficLog *traffic, QWidget *parent)
    : QGroupBox(u"API traffic"_s, parent)
{
    m_trafficView = new QPlainTextEdit(this);
    m_trafficView->setObjectName(u"trafficView"_s);
    m_trafficView->setReadOnly(true);
    m_trafficView->setMaximumBlockCount(3000);
    m_trafficView->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_trafficView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto *clearButton = new QPushButton(u"Clear"_s, this);
    clearButton->setObjectName(u"clearTrafficButton"_s);
    auto *legend = new QLabel(u"→ command   ← reply   ◆ notification   • connection"_s, this);
    auto *row = new QHBoxLayout;
    row->addWidget(legend);
    row->addStretch();
    row->addWidget(clearButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_trafficView, 1);
    layout->addLayout(row);
    connect(clearButton, &QPushButton::clicked, traffic, &TrafficLog::clear);
}

void TrafficPanel::append(const TrafficLog::Entry &entry)
{
    QString marker;
    QColor colour;
    switch (entry.kind) {
    case TrafficLog::Kind::Command:
        marker = u"→"_s;
        colour = QColor(0x1d, 0x4e, 0x89);
        break;
    case TrafficLog::Kind::Reply:
        marker = u"←"_s;
        colour = QColor(0x2e, 0x7d, 0x32);
        break;
    case TrafficLog::Kind::Notification:
        marker = u"◆"_s;
        colour = QColor(0x7b, 0x1f, 0xa2);
        break;
    case TrafficLog::Kind::Event:
        marker = u"•"_s;
        colour = QColor(0x61, 0x61, 0x61);
        break;
    }
    QString text = entry.text;
    if (text.size() > TrafficDisplayLength)
        text = text.left(TrafficDisplayLength) + u"…"_s;
    // One line per entry: a body's line feeds must not fake further entries.
    text.replace(u'\n', u"⏎"_s);
    text.replace(u'\r', u"⏎"_s);
    const QString client = entry.client.isEmpty() ? u"all"_s : entry.client;
    const QString line = u"%1  %2 %3  %4"_s.arg(entry.time.toLocalTime().toString(u"HH:mm:ss.zzz"_s), marker,
                                                client.leftJustified(8), text);

    QTextCharFormat format;
    format.setForeground(colour);
    QTextCursor cursor(m_trafficView->document());
    cursor.movePosition(QTextCursor::End);
    if (!m_trafficView->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line, format);
    m_trafficView->ensureCursorVisible();
    m_trafficView->moveCursor(QTextCursor::End);
}

void TrafficPanel::clear()
{
    m_trafficView->clear();
}
