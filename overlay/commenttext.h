#pragma once

// A comment's text laid out as plain text: every character is shown as written (no markup, no
// mnemonic ampersands), one line per line break, with a thin outline in the contrasting lightness so
// it reads over any background.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QTextLayout;

class CommentText final
{
public:
    // Bounds on one comment's picture, outline included, so a huge message cannot exhaust memory; longer
    // lines are cut, further lines are left out.
    static constexpr int MaxWidth = 4096;
    static constexpr int MaxLines = 16;
    // Outline width in pixels: the picture has this margin on every side of the text.
    static constexpr int Outline = 2;

    CommentText(const QString &text, const QFont &font);
    ~CommentText();
    CommentText(CommentText &&) noexcept;
    CommentText &operator=(CommentText &&) noexcept;

    // Width of the widest line (of one blank when the text is empty), height of all lines, each
    // plus the outline on both sides.
    QSize size() const { return m_size; }
    // The size of a one-line comment in this font: the height of one lane.
    static int lineHeight(const QFont &font);

    // The comment as premultiplied ARGB on a transparent background: glyphs in the colour over an
    // outline in the outline colour.
    QImage render(const QColor &colour, const QColor &outline, qreal devicePixelRatio) const;
    // Black or white, whichever contrasts with the colour in lightness.
    static QColor outlineFor(const QColor &colour);
    // The box, in logical pixels of the picture (rounded outwards), that holds every pixel with any
    // ink; empty when it has none. Only that much of a comment needs to go to the screen.
    static QRect inkedBox(const QImage &picture);

    static QStringList splitLines(const QString &text);

private:
    // Laid out once, for the size and for every picture drawn.
    std::vector<std::unique_ptr<QTextLayout>> m_lines;
    QFont m_font;
    QSize m_size;
};
