#include "x11commentdrawing.h"

#include "commenttext.h"

#include <QImage>
#include <QRegion>
#include <QWidget>

#include <xcb/shape.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <typename Reply> struct Freed
{
    Reply *reply;
    ~Freed() { std::free(reply); }
    Reply *operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

bool hostIsLittleEndian()
{
    const quint32 one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

xcb_rectangle_t toX(const QRect &r)
{
    return {qint16(r.x()), qint16(r.y()), quint16(r.width()), quint16(r.height())};
}

void shape(xcb_connection_t *connection, xcb_shape_op_t op, xcb_window_t window,
           const std::vector<xcb_rectangle_t> &rects)
{
    xcb_shape_rectangles(connection, op, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         uint32_t(rects.size()), rects.data());
}

// Checked and waited for: used where the window may already be gone with Qt's own window, so the
// error (if any) is taken here instead of being reported as Qt's.
void quietly(xcb_connection_t *connection, xcb_void_cookie_t cookie)
{
    std::free(xcb_request_check(connection, cookie));
}

// The part of `was` that `now` does not cover. A comment only moves sideways, so that is mostly one
// strip, worked out without a region.
void leftOver(const QRect &was, const QRect &now, std::vector<xcb_rectangle_t> &out)
{
    if (was.isEmpty())
        return;
    if (now.isEmpty() || !was.intersects(now)) {
        out.push_back(toX(was));
        return;
    }
    if (was.top() == now.top() && was.bottom() == now.bottom()) {
        if (was.left() < now.left())
            out.push_back(toX(QRect(QPoint(was.left(), was.top()), QPoint(now.left() - 1, was.bottom()))));
        if (was.right() > now.right())
            out.push_back(toX(QRect(QPoint(now.right() + 1, was.top()), QPoint(was.right(), was.bottom()))));
        return;
    }
    for (const QRect &r : QRegion(was).subtracted(QRegion(now)))
        out.push_back(toX(r));
}

} // namespace

std::unique_ptr<X11CommentDrawing> X11CommentDrawing::create(xcb_connection_t *connection, QWidget *window)
{
    if (!connection || !window || !window->internalWinId())
        return nullptr;
    // Scaled (device pixels other than logical ones), the widget's painting keeps its scaling.
    if (window->devicePixelRatioF() != 1.0)
        return nullptr;
    // Pictures are uploaded as they lie in memory: 32-bit pixels in the host's order.
    const xcb_setup_t *setup = xcb_get_setup(connection);
    if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != hostIsLittleEndian())
        return nullptr;
    const xcb_query_extension_reply_t *render = xcb_get_extension_data(connection, &xcb_render_id);
    const xcb_query_extension_reply_t *shapeExtension = xcb_get_extension_data(connection, &xcb_shape_id);
    if (!render || !render->present || !shapeExtension || !shapeExtension->present)
        return nullptr;
    Freed<xcb_render_query_version_reply_t> version{xcb_render_query_version_reply(
        connection, xcb_render_query_version(connection, XCB_RENDER_MAJOR_VERSION, XCB_RENDER_MINOR_VERSION),
        nullptr)};
    if (!version || (version->major_version == 0 && version->minor_version < 6))
        return nullptr;
    std::unique_ptr<X11CommentDrawing> drawing(
        new X11CommentDrawing(connection, xcb_window_t(window->internalWinId())));
    if (drawing->m_surface == XCB_NONE)
        return nullptr;
    drawing->resize(window->size());
    return drawing;
}

X11CommentDrawing::X11CommentDrawing(xcb_connection_t *connection, xcb_window_t window)
    : m_connection(connection)
    , m_window(window)
{
    Freed<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr)};
    Freed<xcb_get_geometry_reply_t> geometry{
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr)};
    Freed<xcb_render_query_pict_formats_reply_t> formats{
        xcb_render_query_pict_formats_reply(connection, xcb_render_query_pict_formats(connection), nullptr)};
    if (!attributes || !geometry || !formats)
        return;
    m_root = geometry->root;

    // The comments' format: premultiplied ARGB, as QImage holds it.
    for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.reply); it.rem;
         xcb_render_pictforminfo_next(&it)) {
        const xcb_render_directformat_t &d = it.data->direct;
        if (it.data->type == XCB_RENDER_PICT_TYPE_DIRECT && it.data->depth == 32 && d.alpha_mask == 0xff &&
            d.alpha_shift == 24 && d.red_mask == 0xff && d.red_shift == 16 && d.green_mask == 0xff &&
            d.green_shift == 8 && d.blue_mask == 0xff && d.blue_shift == 0) {
            m_argb = it.data->id;
            break;
        }
    }
    // The window's own format, from its visual: a picture in another format than the drawable's
    // depth and visual is refused (BadMatch), whatever the comments' format is.
    xcb_render_pictformat_t windowFormat = XCB_NONE;
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.reply); s.rem && !windowFormat;
         xcb_render_pictscreen_next(&s))
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem && !windowFormat;
             xcb_render_pictdepth_next(&d))
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem;
                 xcb_render_pictvisual_next(&v))
                if (v.data->visual == attributes->visual && d.data->depth == geometry->depth) {
                    windowFormat = v.data->format;
                    break;
                }
    if (m_argb == XCB_NONE || windowFormat == XCB_NONE)
        return;

    // A child of the same depth, visual and colour map as the overlay, taking no input, cleared to
    // transparent (pixel 0) wherever the server exposes it.
    m_surface = xcb_generate_id(connection);
    const uint32_t values[] = {0, 0, attributes->colormap};
    xcb_create_window(connection, geometry->depth, m_surface, window, 0, 0,
                      std::max<uint16_t>(1, geometry->width), std::max<uint16_t>(1, geometry->height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, attributes->visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         m_surface, 0, 0, 0, nullptr);
    xcb_map_window(connection, m_surface);
    m_target = xcb_generate_id(connection);
    xcb_render_create_picture(connection, m_target, m_surface, windowFormat, 0, nullptr);

    // Uploads go through a GC of depth 32: a GC made for another depth than the pixmap's is
    // refused (BadMatch).
    m_scratch = xcb_generate_id(connection);
    xcb_create_pixmap(connection, 32, m_scratch, m_root, 1, 1);
    m_gc = xcb_generate_id(connection);
    xcb_create_gc(connection, m_gc, m_scratch, 0, nullptr);
}

X11CommentDrawing::~X11CommentDrawing()
{
    for (const Uploaded &uploaded : std::as_const(m_uploaded))
        release(uploaded);
    if (m_gc)
        xcb_free_gc(m_connection, m_gc);
    if (m_scratch)
        xcb_free_pixmap(m_connection, m_scratch);
    if (m_surface) {
        // Qt may have destroyed its window, and our child with it, already.
        quietly(m_connection, xcb_render_free_picture_checked(m_connection, m_target));
        quietly(m_connection, xcb_destroy_window_checked(m_connection, m_surface));
    }
    xcb_flush(m_connection);
}

void X11CommentDrawing::release(const Uploaded &uploaded)
{
    // The server keeps a picture's pixels while a request it has not yet run still uses them, so
    // letting go right after the last composite is safe.
    if (uploaded.plain)
        xcb_render_free_picture(m_connection, uploaded.plain);
    if (uploaded.boxed)
        xcb_render_free_picture(m_connection, uploaded.boxed);
}

void X11CommentDrawing::resize(const QSize &size)
{
    m_size = size.expandedTo(QSize(1, 1));
    const uint32_t values[] = {uint32_t(m_size.width()), uint32_t(m_size.height())};
    xcb_configure_window(m_connection, m_surface, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
}

void X11CommentDrawing::setMode(bool shaped, const QColor &box)
{
    m_shaped = shaped;
    const QColor c = box.toRgb();
    m_box = {quint16(c.red() * 257), quint16(c.green() * 257), quint16(c.blue() * 257), 0xffff};
}

xcb_render_picture_t X11CommentDrawing::upload(const QImage &source, QSize size)
{
    const QImage image = source.format() == QImage::Format_ARGB32_Premultiplied
                             ? source
                             : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    size = size.boundedTo(image.size()).expandedTo(QSize(1, 1));
    const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, 32, pixmap, m_root, quint16(size.width()), quint16(size.height()));
    // In bands that fit one request; rows of 32-bit pixels need no padding.
    const qsizetype row = qsizetype(size.width()) * 4;
    const qsizetype maxBytes = qsizetype(xcb_get_maximum_request_length(m_connection)) * 4 - 64;
    const int rowsPerBand = int(std::max<qsizetype>(1, maxBytes / row));
    std::vector<uchar> band;
    for (int y = 0; y < size.height(); y += rowsPerBand) {
        const int rows = std::min(rowsPerBand, size.height() - y);
        band.resize(size_t(row) * size_t(rows));
        for (int r = 0; r < rows; ++r)
            std::memcpy(band.data() + size_t(r) * size_t(row), image.constScanLine(y + r), size_t(row));
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, m_gc, quint16(size.width()),
                      quint16(rows), 0, qint16(y), 0, 32, uint32_t(band.size()), band.data());
    }
    const xcb_render_picture_t picture = xcb_generate_id(m_connection);
    xcb_render_create_picture(m_connection, picture, pixmap, m_argb, 0, nullptr);
    xcb_free_pixmap(m_connection, pixmap); // the picture keeps it
    return picture;
}

X11CommentDrawing::Uploaded &X11CommentDrawing::uploadedFor(const CommentMove &move)
{
    Uploaded &uploaded = m_uploaded[move.id];
    if (!move.picture || (uploaded.plain && (uploaded.boxed || !m_shaped)))
        return uploaded;
    const QSize size = (QSizeF(move.picture->size()) / move.picture->devicePixelRatio()).toSize();
    if (!uploaded.plain) {
        uploaded.plain = upload(*move.picture, size);
        uploaded.ink = CommentText::inkedBox(*move.picture);
    }
    if (m_shaped && !uploaded.boxed) {
        // Made on the server from the plain one: nothing is sent again.
        const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
        xcb_create_pixmap(m_connection, 32, pixmap, m_root, quint16(size.width()), quint16(size.height()));
        uploaded.boxed = xcb_generate_id(m_connection);
        xcb_render_create_picture(m_connection, uploaded.boxed, pixmap, m_argb, 0, nullptr);
        xcb_free_pixmap(m_connection, pixmap);
        const xcb_rectangle_t all{0, 0, quint16(size.width()), quint16(size.height())};
        xcb_render_fill_rectangles(m_connection, XCB_RENDER_PICT_OP_SRC, uploaded.boxed, m_box, 1, &all);
        xcb_render_composite(m_connection, XCB_RENDER_PICT_OP_OVER, uploaded.plain, XCB_NONE, uploaded.boxed,
                             0, 0, 0, 0, 0, 0, all.width, all.height);
    }
    return uploaded;
}

QRect X11CommentDrawing::area(const Uploaded &uploaded, const CommentMove &move) const
{
    if (move.after.isEmpty() || !uploaded.plain)
        return {};
    // Transparent pixels stay transparent wherever the comment is: blended, only the ink changes.
    // Shaped, the whole box is drawn, so what the server clears when the shape grows is refilled.
    return m_shaped ? move.after : uploaded.ink.translated(move.origin) & move.after;
}

void X11CommentDrawing::compose(const Uploaded &uploaded, const CommentMove &move, const QRect &area)
{
    const xcb_render_picture_t picture = m_shaped ? uploaded.boxed : uploaded.plain;
    if (!picture || area.isEmpty())
        return;
    // Comments never overlap, so each is copied, not blended.
    xcb_render_composite(m_connection, XCB_RENDER_PICT_OP_SRC, picture, XCB_NONE, m_target,
                         qint16(area.x() - move.origin.x()), qint16(area.y() - move.origin.y()), 0, 0,
                         qint16(area.x()), qint16(area.y()), quint16(area.width()), quint16(area.height()));
}

void X11CommentDrawing::frame(const std::vector<CommentMove> &moves)
{
    std::vector<xcb_rectangle_t> vacated;
    std::vector<xcb_rectangle_t> covered;
    m_areas.clear();
    // Uploads first: adding to the hash may move what it holds.
    for (const CommentMove &move : moves)
        if (!move.after.isEmpty())
            uploadedFor(move);
    for (const CommentMove &move : moves) {
        const auto it = m_uploaded.find(move.id);
        Uploaded *uploaded = it != m_uploaded.end() ? &*it : nullptr;
        const QRect now = uploaded ? area(*uploaded, move) : QRect();
        if (m_shaped) {
            leftOver(move.before, move.after, vacated);
            if (!move.after.isEmpty())
                covered.push_back(toX(move.after));
        } else if (uploaded) {
            leftOver(uploaded->drawn, now, vacated);
        }
        if (uploaded) {
            uploaded->drawn = now;
            if (!now.isEmpty())
                m_areas.push_back({uploaded, &move, now});
        }
    }
    // Vacated parts first, then what is covered now: where one comment leaves a place another
    // takes, the newcomer wins.
    if (m_shaped) {
        if (!vacated.empty())
            shape(m_connection, XCB_SHAPE_SO_SUBTRACT, m_window, vacated);
        if (!covered.empty())
            shape(m_connection, XCB_SHAPE_SO_UNION, m_window, covered);
    } else if (!vacated.empty()) {
        xcb_render_fill_rectangles(m_connection, XCB_RENDER_PICT_OP_SRC, m_target, xcb_render_color_t{},
                                   uint32_t(vacated.size()), vacated.data());
    }
    for (const Area &a : m_areas)
        compose(*a.uploaded, *a.move, a.area);
    for (const CommentMove &move : moves)
        if (move.dropped)
            if (const auto it = m_uploaded.constFind(move.id); it != m_uploaded.cend()) {
                release(*it);
                m_uploaded.erase(it);
            }
    xcb_flush(m_connection);
}

void X11CommentDrawing::redraw(const std::vector<CommentMove> &shown)
{
    std::vector<xcb_rectangle_t> covered;
    for (const CommentMove &move : shown)
        if (!move.after.isEmpty())
            covered.push_back(toX(move.after));
    if (m_shaped)
        shape(m_connection, XCB_SHAPE_SO_SET, m_window, covered);
    const xcb_rectangle_t all{0, 0, quint16(m_size.width()), quint16(m_size.height())};
    xcb_render_fill_rectangles(m_connection, XCB_RENDER_PICT_OP_SRC, m_target, xcb_render_color_t{}, 1, &all);
    for (Uploaded &uploaded : m_uploaded)
        uploaded.drawn = QRect();
    for (const CommentMove &move : shown) {
        if (move.after.isEmpty())
            continue;
        Uploaded &uploaded = uploadedFor(move);
        uploaded.drawn = area(uploaded, move);
        compose(uploaded, move, uploaded.drawn);
    }
    xcb_flush(m_connection);
}
