/*
 * Tracks whether a compositing manager runs on the X11 screen and keeps that answer current.
 * create takes Qt's XCB connection and reads the screen number from DISPLAY. The constructor
 * interns _NET_WM_CM_S<screen>, subscribes through XFixes to changes of that selection's owner on
 * the screen's root, and then reads the current owner. nativeEventFilter updates m_compositor from
 * matching selection-notify events and calls the watcher only when the value flips. needsShape and
 * modeDescription read that value.
 */
#include "x11overlayplatform.h"

#include "x11commentdrawing.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xfixes.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    // A failed intern gives no reply and yields XCB_NONE, which turns following off in the
    // constructor.
    const xcb_atom_t result = atom ? atom->atom : xcb_atom_t(XCB_NONE);
    std::free(atom);
    return result;
}

// One round trip. An XCB_NONE selection, or a missing reply, counts as unowned.
bool selectionOwned(xcb_connection_t *connection, xcb_atom_t selection)
{
    if (selection == XCB_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

xcb_window_t rootOf(xcb_connection_t *connection, int screen)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // A screen number past the last screen runs the iterator out, so the result is XCB_NONE, e.g.
    // screen 3 on a two-screen server.
    for (int i = 0; it.rem && i < screen; ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data->root : xcb_window_t(XCB_NONE);
}

} // namespace

std::unique_ptr<OverlayPlatform> X11OverlayPlatform::create()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    // Only a dot after the last colon counts: ":0.1" gives dot 2 > colon 0, so screen 1; "a.b:0"
    // and ":0" keep screen 0.
    if (const qsizetype dot = display.lastIndexOf('.'); dot > display.lastIndexOf(':'))
        screen = display.mid(dot + 1).toInt();
    return std::unique_ptr<OverlayPlatform>(new X11OverlayPlatform(x11->connection(), screen));
}

// A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
X11OverlayPlatform::X11OverlayPlatform(xcb_connection_t *connection, int screen)
    : m_connection(connection)
    , m_selection(internAtom(connection, "_NET_WM_CM_S" + QByteArray::number(screen)))
{
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    const xcb_window_t root = rootOf(connection, screen);
    if (xfixes && xfixes->present && root != XCB_NONE && m_selection != XCB_NONE) {
        // XFixes expects its version to be queried before other requests; the reply itself is not
        // needed.
        std::free(xcb_xfixes_query_version_reply(
            connection,
            xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        // Asked before the owner is read, so no change between the two goes unseen.
        xcb_xfixes_select_selection_input(connection, root, m_selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        // The base event code plus the offset is never 0, so a nonzero value marks that the filter
        // was installed.
        m_selectionNotify = uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    // This is read even when following failed, so the starting mode is right either way.
    m_compositor = selectionOwned(connection, m_selection);
}

X11OverlayPlatform::~X11OverlayPlatform()
{
    // The application object may already be gone during teardown.
    if (m_selectionNotify && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11OverlayPlatform::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The high bit marks events sent by another client; masking it lets those match too.
    if ((event->response_type & 0x7f) != m_selectionNotify)
        return false;
    const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
    if (notify->selection != m_selection)
        return false;
    const bool compositor = notify->owner != XCB_NONE;
    // A notification that leaves the owned state unchanged, such as one manager replacing another,
    // does not call the watcher.
    if (compositor != m_compositor) {
        m_compositor = compositor;
        if (m_changed)
            m_changed();
    }
    return false; // Qt follows the compositor too
}

QString X11OverlayPlatform::modeDescription() const
{
    return m_compositor ? u"Overlay: compositor running, transparent background."_s
                        : u"Overlay: no compositor, window shaped to the comments."_s;
}

std::unique_ptr<CommentDrawing> X11OverlayPlatform::drawingFor(QWidget *window)
{
    if (qgetenv("LUMOTALK_OVERLAY_DRAWING") == "widget")
        return nullptr;
    return X11CommentDrawing::create(m_connection, window);
}
