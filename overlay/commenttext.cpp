#include "commenttext.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// One unwrapped line of plain text; QTextLayout, unlike the label and string-drawing helpers, gives
// no character a special meaning.
std::unique_ptr<QTextLayout> layOut(const QString &text, const QFont &font)
{
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid())
        line.setLineWidth(1e9);
    layout->endLayout();
    return layout;
}

qreal widthOf(const QTextLayout &layout)
{
    return layout.lineCount() ? layout.lineAt(0).naturalTextWidth() : 0;
}

} // namespace

QStringList CommentText::splitLines(const QString &text)
{
    static const QRegularExpression breaks(u"\r\n|[\n\r\u2028\u2029]"_s);
    return text.split(breaks);
}

CommentText::CommentText(const QString &text, const QFont &font)
    : m_font(font)
{
    QStringList lines = splitLines(text.isEmpty() ? u" "_s : text);
    if (lines.size() > MaxLines)
        lines.resize(MaxLines);
    qreal widest = 0;
    for (const QString &line : std::as_const(lines)) {
        m_lines.push_back(layOut(line, font));
        widest = std::max(widest, widthOf(*m_lines.back()));
    }
    const QFontMetrics metrics(font);
    const int height = metrics.height() + int(m_lines.size() - 1) * metrics.lineSpacing();
    m_size = QSize(std::clamp(qRound(widest), 1, MaxWidth - 2 * Outline), height) +
             QSize(2 * Outline, 2 * Outline);
}

CommentText::~CommentText() = default;
CommentText::CommentText(CommentText &&) noexcept = default;
CommentText &CommentText::operator=(CommentText &&) noexcept = default;

int CommentText::lineHeight(const QFont &font)
{
    return QFontMetrics(font).height() + 2 * Outline;
}

QColor CommentText::outlineFor(const QColor &colour)
{
    return colour.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
}

QRect CommentText::inkedBox(const QImage &picture)
{
    int top = picture.height();
    int bottom = -1;
    int left = picture.width();
    int right = -1;
    for (int y = 0; y < picture.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        int first = 0;
        while (first < picture.width() && qAlpha(line[first]) == 0)
            ++first;
        if (first == picture.width())
            continue;
        int last = picture.width() - 1;
        while (qAlpha(line[last]) == 0)
            --last;
        top = std::min(top, y);
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (bottom < 0)
        return {};
    const qreal ratio = picture.devicePixelRatio();
    return QRectF(QPointF(left, top) / ratio, QPointF(right + 1, bottom + 1) / ratio).toAlignedRect();
}

QImage CommentText::render(const QColor &colour, const QColor &outline, qreal devicePixelRatio) const
{
    const auto glyphs = [&](const QColor &ink) {
        QImage image(m_size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(devicePixelRatio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setPen(ink);
        const QFontMetrics metrics(m_font);
        qreal y = Outline;
        for (const auto &line : m_lines) {
            line->draw(&painter, QPointF(Outline, y));
            y += metrics.lineSpacing();
        }
        return image;
    };
    // The outline is the glyphs in its colour spread over a small disc; the glyphs go on top.
    const QImage spread = glyphs(outline);
    QImage image(spread.size(), spread.format());
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (int dy = -Outline; dy <= Outline; ++dy)
        for (int dx = -Outline; dx <= Outline; ++dx)
            if (dx * dx + dy * dy <= Outline * Outline + 1)
                painter.drawImage(QPointF(dx, dy), spread);
    painter.drawImage(QPointF(0, 0), glyphs(colour));
    return image;
}
