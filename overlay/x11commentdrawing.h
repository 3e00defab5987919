#pragma once

#include "commentdrawing.h"

#include <QHash>

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <memory>
#include <vector>

class QWidget;

// The comments kept on the X server: each picture is uploaded once into an ARGB pixmap with an
// XRender picture and composed from there into a child window of the overlay that covers it. Qt
// knows nothing of that child, so its own flushes of the overlay's (empty) back buffer, which it
// makes on every exposure, land under the child and never over the comments. Without a compositor
// the overlay's shape is changed by what each frame vacated and newly covered.
class X11CommentDrawing final : public CommentDrawing
{
public:
    // Null when the window is not on X11, is scaled, or the server lacks RENDER, SHAPE or a usable
    // format: the widget then paints the comments.
    static std::unique_ptr<X11CommentDrawing> create(xcb_connection_t *connection, QWidget *window);
    ~X11CommentDrawing() override;

    void setMode(bool shaped, const QColor &box) override;
    void frame(const std::vector<CommentMove> &moves) override;
    void redraw(const std::vector<CommentMove> &shown) override;
    void resize(const QSize &size) override;

    // The child window drawn into.
    xcb_window_t surface() const { return m_surface; }

private:
    struct Uploaded
    {
        xcb_render_picture_t plain = XCB_NONE; // the comment on transparency
        xcb_render_picture_t boxed = XCB_NONE; // the same on an opaque box, made when first needed
        QRect ink;                             // the part of the picture that is not fully transparent
        QRect drawn;                           // where it was last composed into the window
    };
    X11CommentDrawing(xcb_connection_t *connection, xcb_window_t window);
    Uploaded &uploadedFor(const CommentMove &move);
    xcb_render_picture_t upload(const QImage &image, QSize size);
    // What a comment covers when drawn at the move's place: its box when shaped, else only its ink.
    QRect area(const Uploaded &uploaded, const CommentMove &move) const;
    void compose(const Uploaded &uploaded, const CommentMove &move, const QRect &area);
    void release(const Uploaded &uploaded);

    xcb_connection_t *m_connection;
    xcb_window_t m_window;                     // the overlay, Qt's
    xcb_window_t m_surface = XCB_NONE;         // our child covering it
    xcb_render_picture_t m_target = XCB_NONE;  // the child as a picture
    xcb_render_pictformat_t m_argb = XCB_NONE; // premultiplied ARGB, 8 bits each
    xcb_pixmap_t m_scratch = XCB_NONE;         // a depth-32 pixmap the GC is made for
    xcb_gcontext_t m_gc = XCB_NONE;            // for uploads into depth-32 pixmaps only
    xcb_window_t m_root = XCB_NONE;
    bool m_shaped = false;
    xcb_render_color_t m_box{};
    QSize m_size;
    QHash<quint64, Uploaded> m_uploaded;
    struct Area
    {
        const Uploaded *uploaded;
        const CommentMove *move;
        QRect area;
    };
    std::vector<Area> m_areas; // reused by every frame
};
