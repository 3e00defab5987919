#include "commentfield.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

double CommentField::keptStep(double step)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", step);
    return std::strtod(text, nullptr);
}

int CommentField::roundHalfEven(double value)
{
    const double floor = std::floor(value);
    const double fraction = value - floor;
    double result = floor;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0))
        result = floor + 1;
    return int(
        std::clamp(result, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

int CommentField::pixelsPerTick(int width, int overlayWidth, int speed)
{
    speed = std::clamp(speed, MinSpeed, MaxSpeed);
    // The step never changes, so rounding it once gives what rounding it at every tick would.
    return std::max(1, roundHalfEven(keptStep((double(overlayWidth) + double(width)) / double(speed))));
}

qint64 CommentField::leftAt(const Comment &comment, qint64 now)
{
    const qint64 elapsed = std::max<qint64>(0, now - comment.bornAt);
    // Whole ticks and the rest apart, so a comment in flight for years cannot overflow.
    const qint64 ticks = elapsed / TickNanoseconds;
    const qint64 rest = elapsed % TickNanoseconds;
    const qint64 part = (qint64(comment.pixelsPerTick) * rest + TickNanoseconds / 2) / TickNanoseconds;
    return qint64(comment.startLeft) - qint64(comment.pixelsPerTick) * ticks - part;
}

bool CommentField::catchesUp(const Comment &ahead, int overlayWidth, int pixelsPerTick)
{
    const qint64 right = qint64(ahead.left) + ahead.width;
    if (right <= 0)
        return false; // already gone from the screen
    if (right > overlayWidth)
        return true; // still entering: the new one would start on top of it
    if (pixelsPerTick <= ahead.pixelsPerTick)
        return false; // the gap never shrinks
    // Both move at whole ticks; the gap shrinks steadily, so it is smallest at the last tick on
    // which the one ahead can still be seen.
    const qint64 lastSeen = (right + ahead.pixelsPerTick - 1) / ahead.pixelsPerTick - 1;
    return overlayWidth - qint64(pixelsPerTick) * lastSeen < right - qint64(ahead.pixelsPerTick) * lastSeen;
}

int CommentField::freeLane(int overlayWidth, int pixelsPerTick, int lanes) const
{
    // The lowest run of free lanes. Lanes beyond every comment's are free, so the marks need only
    // reach that far.
    lanes = std::max(1, lanes);
    qint64 highest = 0;
    for (const Comment &comment : m_comments)
        highest = std::max(highest, qint64(comment.lane) + comment.lanes);
    std::vector<bool> &blocked = m_blocked;
    blocked.assign(size_t(highest), false);
    for (const Comment &comment : m_comments) {
        if (comment.lane < 0)
            continue;
        const bool blocks = qint64(comment.left) + comment.width + LaneGap > overlayWidth ||
                            catchesUp(comment, overlayWidth, pixelsPerTick);
        if (blocks)
            std::fill_n(blocked.begin() + comment.lane, comment.lanes, true);
    }
    int run = 0;
    for (size_t lane = 0; lane < blocked.size(); ++lane) {
        run = blocked[lane] ? 0 : run + 1;
        if (run == lanes)
            return int(lane) + 1 - lanes;
    }
    return int(blocked.size()) - run;
}

const Comment &CommentField::add(int width, int height, int overlayWidth, int speed, int lineHeight)
{
    Comment comment;
    comment.id = m_nextId++;
    comment.width = width;
    comment.height = height;
    if (lineHeight <= 0)
        lineHeight = std::max(1, height);
    comment.lanes =
        int(std::clamp((qint64(height) + lineHeight - 1) / lineHeight, qint64(1), qint64(1) << 16));
    speed = std::clamp(speed, MinSpeed, MaxSpeed);
    comment.step = keptStep((double(overlayWidth) + double(width)) / double(speed));
    comment.pixelsPerTick = pixelsPerTick(width, overlayWidth, speed);
    comment.lane = freeLane(overlayWidth, comment.pixelsPerTick, comment.lanes);
    comment.top = int(std::clamp(qint64(lineHeight) * comment.lane, qint64(std::numeric_limits<int>::min()),
                                 qint64(std::numeric_limits<int>::max())));
    comment.left = overlayWidth;
    comment.startLeft = overlayWidth;
    comment.bornAt = m_now;
    // Off screen (right end at or left of the left edge) and, even on a very narrow overlay, no longer
    // blocking its lane: dropping it then changes nothing anyone could see or any lane choice.
    m_dropLimit = std::min(0, overlayWidth - LaneGap);
    m_comments.push_back(comment);
    return m_comments.back();
}

void CommentField::widen(quint64 id, int width)
{
    const auto it = std::find_if(m_comments.begin(), m_comments.end(),
                                 [id](const Comment &comment) { return comment.id == id; });
    if (it != m_comments.end())
        it->width = std::max(it->width, width);
}
