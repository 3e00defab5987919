#pragma once

// Where comments fly: lanes, start positions and motion of every comment on the overlay, without
// any drawing, so the arithmetic can be checked and timed on its own.

#include <QtGlobal>

#include <algorithm>
#include <utility>
#include <vector>

struct Comment
{
    quint64 id = 0;
    int lane = 0;  // the first lane taken
    int lanes = 1; // how many consecutive lanes, one a line of text
    int top = 0;
    int left = 0;
    int width = 0;
    int height = 0;
    double step = 0;       // pixels per tick as the speed gives it, kept to 15 significant digits
    int pixelsPerTick = 1; // the step rounded half to even, at least one pixel
    qint64 bornAt = 0;     // the field's time (ns) when it entered at the right edge
    int startLeft = 0;     // its left then
};

class CommentField final
{
public:
    static constexpr int MinSpeed = 1;
    static constexpr int MaxSpeed = 500;
    // A comment blocks its lane until its right end is this far inside the right edge.
    static constexpr int LaneGap = 20;
    // The written rule moves every comment one step per tick of this length.
    static constexpr qint64 TickNanoseconds = 10'000'000;

    // The step as stored: at most 15 significant digits, like "%.15g" read back.
    static double keptStep(double step);
    // Nearest whole number, ties to the even one, whatever the floating-point rounding mode.
    static int roundHalfEven(double value);

    // Pixels per tick of a comment of this width entering an overlay of this width.
    static int pixelsPerTick(int width, int overlayWidth, int speed);

    // The lowest run of `lanes` consecutive lanes that is free for a new comment moving this many
    // pixels per tick: in none of them is a comment still within LaneGap of the right edge, or one
    // that the new comment would catch up with before it has left the screen.
    int freeLane(int overlayWidth, int pixelsPerTick, int lanes = 1) const;
    // Whether a comment entering at the right edge at this speed ever overlaps `ahead` on screen.
    static bool catchesUp(const Comment &ahead, int overlayWidth, int pixelsPerTick);

    // Places a comment of this size entering at the right edge; speed is confined to 1..500. A lane
    // is lineHeight high (0: the comment's own height); a taller comment takes as many lanes as it
    // needs, one after another.
    const Comment &add(int width, int height, int overlayWidth, int speed, int lineHeight = 0);

    // Where a comment is at the field's time `now`: as many steps as the ticks since it entered, and
    // in between ticks the same fraction of a step, rounded to the nearest pixel. So a comment is
    // where the ticks would have put it whenever they would have been, and how often its position is
    // asked for (frames skipped, late or early) does not change it.
    static qint64 leftAt(const Comment &comment, qint64 now);

    // A comment turned out wider than it was placed as (drawn by someone else's text engine): it
    // blocks its lanes for all of its width. Never narrows one, so no lane frees early.
    void widen(quint64 id, int width);

    // The field's time in ns: where the last advance or tick left it. New comments enter then.
    qint64 now() const { return m_now; }

    // Moves every comment to where it is at `now` (never back in time) and drops those that can no
    // longer be seen or block a lane. moved(comment, oldLeft) runs for each comment still kept,
    // dropped(comment) for each dropped, the comment still at the last place it was moved to.
    template <typename Moved, typename Dropped> void advanceTo(qint64 now, Moved &&moved, Dropped &&dropped);
    // One tick of the written rule: the same as advancing by TickNanoseconds.
    template <typename Moved, typename Dropped> void tick(Moved &&moved, Dropped &&dropped)
    {
        advanceTo(m_now + TickNanoseconds, std::forward<Moved>(moved), std::forward<Dropped>(dropped));
    }
    void tick()
    {
        tick([](const Comment &, int) {}, [](const Comment &) {});
    }

    const std::vector<Comment> &comments() const { return m_comments; }
    bool isEmpty() const { return m_comments.empty(); }

private:
    std::vector<Comment> m_comments; // oldest first
    quint64 m_nextId = 1;
    qint64 m_now = 0;
    int m_dropLimit = 0;                 // a comment whose right end reaches this is gone for good
    mutable std::vector<bool> m_blocked; // scratch for freeLane, kept to spare an allocation per call
};

template <typename Moved, typename Dropped>
void CommentField::advanceTo(qint64 now, Moved &&moved, Dropped &&dropped)
{
    m_now = std::max(m_now, now);
    auto kept = m_comments.begin();
    for (auto it = m_comments.begin(); it != m_comments.end(); ++it) {
        const int oldLeft = it->left;
        const qint64 left = leftAt(*it, m_now);
        if (left + it->width <= m_dropLimit) {
            dropped(std::as_const(*it));
            continue;
        }
        it->left = int(left);
        moved(std::as_const(*it), oldLeft);
        if (kept != it)
            *kept = std::move(*it);
        ++kept;
    }
    m_comments.erase(kept, m_comments.end());
}
