#pragma once

// Comments drawn by the window system itself rather than through the widget's painting: each
// comment's picture is handed over once and kept there, and a frame only says where each comment
// now is, so a frame sends requests, not pixels.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

struct CommentMove
{
    quint64 id = 0;
    QRect before;                    // where it was shown, clipped to the window; empty when it was not shown
    QRect after;                     // where it is shown now, clipped to the window; empty when it is not
    QPoint origin;                   // the comment's top left now, unclipped
    const QImage *picture = nullptr; // its picture, when `after` is not empty
    bool dropped = false;            // gone for good: its picture can be let go
};

class CommentDrawing
{
public:
    virtual ~CommentDrawing() = default;

    // How the window shows the desktop: shaped to the comments (each drawn on a box of `box`), or
    // blended over it by a compositor.
    virtual void setMode(bool shaped, const QColor &box) = 0;
    // One frame: only what moved, came into view, left it or was dropped.
    virtual void frame(const std::vector<CommentMove> &moves) = 0;
    // Everything again, every comment in `shown` at its `after`: after the mode or size changed.
    virtual void redraw(const std::vector<CommentMove> &shown) = 0;
    virtual void resize(const QSize &size) = 0;
};
