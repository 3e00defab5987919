#include "desktopplatform.h"

#include "x11launch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QList>
#include <QSystemTrayIcon>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// X11 keeps window coordinates in 16 bits, so a far-away position wraps around onto the screen,
// and window managers pull windows that leave every screen back onto one.
class X11Platform final : public DesktopPlatform
{
    mutable xcb_atom_t m_frameExtents = XCB_NONE;
    mutable xcb_atom_t m_wmState = XCB_NONE;

    static xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
    {
        xcb_atom_t found = XCB_NONE;
        if (xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, quint16(qstrlen(name)), name), nullptr)) {
            found = reply->atom;
            std::free(reply);
        }
        return found;
    }

    static QList<quint32> property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name,
                                   xcb_atom_t type)
    {
        QList<quint32> values;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, name, type, 0, 1024), nullptr);
        if (reply && reply->format == 32) {
            const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
            values = QList<quint32>(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    bool supports(xcb_connection_t *connection, const char *name) const
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        return property(connection, root, internAtom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM)
            .contains(internAtom(connection, name));
    }

public:
    // mutter, KWin, openbox and the like keep _NET_WM_ALLOWED_ACTIONS, with minimising among them.
    bool offersMinimising() const override
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return x11 && x11->connection() && supports(x11->connection(), "_NET_WM_ALLOWED_ACTIONS");
    }

    // A window manager that keeps _NET_WM_ALLOWED_ACTIONS says there whether it would minimise the
    // window; mutter, for one, silently ignores the request for a window it would not.
    std::optional<bool> canMinimise(const QWidget &window) const override
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection() || !window.windowHandle())
            return std::nullopt;
        xcb_connection_t *connection = x11->connection();
        if (!supports(connection, "_NET_WM_ALLOWED_ACTIONS"))
            return std::nullopt;
        const xcb_atom_t allowed = internAtom(connection, "_NET_WM_ALLOWED_ACTIONS");
        const QList<quint32> actions =
            property(connection, xcb_window_t(window.winId()), allowed, XCB_ATOM_ATOM);
        if (actions.isEmpty())
            return std::nullopt; // not managed yet
        return actions.contains(internAtom(connection, "_NET_WM_ACTION_MINIMIZE"));
    }

    // Iconic in the ICCCM's WM_STATE.
    bool isMinimised(const QWidget &window) const override
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection() || !window.windowHandle())
            return DesktopPlatform::isMinimised(window);
        xcb_connection_t *connection = x11->connection();
        const xcb_atom_t wmState = internAtom(connection, "WM_STATE");
        constexpr quint32 IconicState = 3;
        return property(connection, xcb_window_t(window.winId()), wmState, wmState).value(0) == IconicState;
    }

    bool keepsWindowsOffScreen() const override { return false; }

    void prepareToMapNormally(quintptr window) const override
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return;
        xcb_connection_t *connection = x11->connection();
        const auto id = xcb_window_t(window);
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9),
            nullptr);
        if (!reply)
            return;
        // WM_HINTS: flags, input, initial state, ...; the state counts when flag 2 is set.
        constexpr quint32 StateHint = 2, NormalState = 1, IconicState = 3;
        if (reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
            auto *hints = static_cast<quint32 *>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            if ((hints[0] & StateHint) && hints[2] == IconicState) {
                hints[2] = NormalState;
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS,
                                    XCB_ATOM_WM_HINTS, 32, quint32(count), hints);
            }
        }
        std::free(reply);
    }

    // What the window manager says of its frame. Qt's own reading can catch the frame half-way
    // through framing (the window not yet moved into it, or the frame still 1x1).
    std::optional<QMargins> frameMargins(const QWidget &window) const override
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection() || !window.windowHandle())
            return std::nullopt;
        xcb_connection_t *connection = x11->connection();
        const auto id = xcb_window_t(window.winId());
        // Until the window manager has taken the window into a frame of its own (and again once
        // it has let go of it, on unmapping), there is no frame to speak of.
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
        const bool framed = tree && tree->parent != tree->root;
        std::free(tree);
        if (!framed)
            return std::nullopt;
        if (m_frameExtents == XCB_NONE) {
            const char name[] = "_NET_FRAME_EXTENTS";
            if (xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
                    connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr)) {
                m_frameExtents = atom->atom;
                std::free(atom);
            }
        }
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, id, m_frameExtents, XCB_ATOM_CARDINAL, 0, 4),
            nullptr);
        std::optional<QMargins> margins;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
            const auto *extents = static_cast<const quint32 *>(xcb_get_property_value(reply));
            // left, right, top, bottom
            margins = QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
        }
        std::free(reply);
        // Framed, but the window manager has not said how yet: its property change will.
        return margins;
    }

    // WM_STATE is the window manager's word (ICCCM 4.1.3.1).
    bool isMinimisingEvent(const QByteArray &eventType, void *message) const override
    {
        if (eventType != "xcb_generic_event_t" ||
            (static_cast<const xcb_generic_event_t *>(message)->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return false;
        if (m_wmState == XCB_NONE)
            m_wmState = internAtom(x11->connection(), "WM_STATE");
        return static_cast<const xcb_property_notify_event_t *>(message)->atom == m_wmState;
    }

    void activateForLaunch(QWidget &window, const QString &startupId,
                           const QString &activationToken) const override
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection() || startupId.isEmpty() || !window.windowHandle()) {
            DesktopPlatform::activateForLaunch(window, startupId, activationToken);
            return;
        }
        xcb_connection_t *connection = x11->connection();
        const auto id = xcb_window_t(window.winId());
        X11Launch::tagWindow(connection, id, startupId);
        window.raise();
        // The launch's time stamp is the user's own: with it the window manager lets the window
        // take the focus from whatever the user worked in before; without one, Qt's request.
        if (const quint32 time = X11Launch::timestamp(startupId))
            X11Launch::requestActive(connection, id, time);
        else
            window.activateWindow();
        X11Launch::finish(connection, startupId);
    }

    void finishLaunch(const QString &startupId) const override
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 && x11->connection() && !startupId.isEmpty())
            X11Launch::finish(x11->connection(), startupId);
    }

    bool isFramingEvent(const QByteArray &eventType, void *message) const override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        switch (static_cast<const xcb_generic_event_t *>(message)->response_type & 0x7f) {
        case XCB_REPARENT_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_PROPERTY_NOTIFY: // _NET_FRAME_EXTENTS among others
            return true;
        default:
            return false;
        }
    }

    // A window manager tells a window it moved with a ConfigureNotify of its own (ICCCM 4.1.5).
    // One sent before it took in the window's last resize carries the size from before, and Qt
    // would lay the window out for a size it no longer has. Its place stands; the size is the
    // X server's.
    void mendNativeEvent(quintptr window, const QByteArray &eventType, void *message) const override
    {
        if (eventType != "xcb_generic_event_t")
            return;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        const bool synthetic = event->response_type & 0x80;
        if (!synthetic || (event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY)
            return;
        auto *configure = static_cast<xcb_configure_notify_event_t *>(message);
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (configure->window != xcb_window_t(window) || !x11 || !x11->connection())
            return;
        xcb_connection_t *connection = x11->connection();
        if (xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(
                connection, xcb_get_geometry(connection, configure->window), nullptr)) {
            configure->width = geometry->width;
            configure->height = geometry->height;
            std::free(geometry);
        }
    }
};

class WaylandPlatform final : public DesktopPlatform
{
public:
    bool canPlaceWindows() const override { return false; }

    // Qt's Wayland shell hands this token to the compositor with the next activation request.
    void activateForLaunch(QWidget &window, const QString &startupId,
                           const QString &activationToken) const override
    {
        if (!activationToken.isEmpty())
            qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
        DesktopPlatform::activateForLaunch(window, startupId, activationToken);
    }
};

} // namespace

bool DesktopPlatform::trayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool DesktopPlatform::trayActivatesOnClick() const
{
    // Qt puts the icon into a StatusNotifierItem host when a watcher is on the session bus as the
    // first icon is made, and keeps that choice for the run; the same question, asked once here.
    if (!m_statusNotifierTray) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        m_statusNotifierTray =
            bus.isConnected() && bus.interface() &&
            bus.interface()->isServiceRegistered(u"org.kde.StatusNotifierWatcher"_s).value();
    }
    return *m_statusNotifierTray;
}

std::optional<QMargins> DesktopPlatform::frameMargins(const QWidget &window) const
{
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

bool DesktopPlatform::isMinimised(const QWidget &window) const
{
    return window.isMinimized();
}

void DesktopPlatform::activateForLaunch(QWidget &window, const QString &, const QString &) const
{
    window.raise();
    window.activateWindow();
}

bool DesktopPlatform::isFramingEvent(const QByteArray &, void *) const
{
    return false;
}

std::unique_ptr<DesktopPlatform> DesktopPlatform::forRunningPlatform()
{
    const QString name = QGuiApplication::platformName();
    if (name == u"xcb")
        return std::make_unique<X11Platform>();
    if (name.startsWith(u"wayland"))
        return std::make_unique<WaylandPlatform>();
    return std::make_unique<DesktopPlatform>();
}

void preferXcbOnWayland()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    qputenv("QT_QPA_PLATFORM", "xcb");
}
