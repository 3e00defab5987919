/*
 * Carries out the X11 side of a freedesktop start-up launch over a raw XCB connection. It reads
 * the user's launch time from a start-up id, stores the id on a window and asks the window
 * manager, through the root window, to activate that window. It also broadcasts a "remove"
 * start-up message split into 20-byte client messages. Atom names are resolved on each call with a
 * blocking round trip, and no state is kept between calls. requestActive and finish flush the
 * connection themselves; tagWindow leaves its request queued.
 */
#include "x11launch.h"

#include <QByteArray>
#include <QRegularExpression>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_atom_t found = XCB_NONE;
    // Blocks for the server's reply; only_if_exists is 0, so a missing atom is created. A failed
    // request yields a null reply, and the caller gets XCB_NONE. XCB allocates the reply with
    // malloc, so it is released with free.
    if (xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, quint16(std::strlen(name)), name), nullptr)) {
        found = reply->atom;
        std::free(reply);
    }
    return found;
}

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    // Takes the root of the first screen in the setup, whatever screen the connection was opened
    // for.
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// A value of a start-up message: quoted where it holds a space, with quotes and backslashes escaped.
QByteArray messageValue(const QString &value)
{
    QByteArray escaped;
    for (const char c : value.toUtf8()) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    // Quotes are added only when a space is present, but escaping always happens: say "hi" becomes
    // "say \"hi\"", and a"b with no space becomes a\"b.
    return value.contains(u' ') ? '"' + escaped + '"' : escaped;
}

} // namespace

namespace X11Launch {

quint32 timestamp(const QString &startupId)
{
    // Anchored at the end, so "x_TIME123_y" has no match, while "abc_TIME12345" gives 12345.
    static const QRegularExpression time(QStringLiteral("_TIME(\\d+)$"));
    const QRegularExpressionMatch match = time.match(startupId);
    bool ok = false;
    const quint32 value = match.hasMatch() ? match.captured(1).toUInt(&ok) : 0;
    // toUInt fails on a value beyond 32 bits, so "_TIME99999999999" also gives 0.
    return ok ? value : 0;
}

void tagWindow(xcb_connection_t *connection, xcb_window_t window, const QString &startupId)
{
    const QByteArray id = startupId.toUtf8();
    // Format 8 makes the length a byte count; the UTF-8 bytes are stored without a terminating
    // NUL.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, internAtom(connection, "_NET_STARTUP_ID"),
                        internAtom(connection, "UTF8_STRING"), 8, quint32(id.size()), id.constData());
}

void requestActive(xcb_connection_t *connection, xcb_window_t window, quint32 time)
{
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom(connection, "_NET_ACTIVE_WINDOW");
    // The timestamp in the next slot is what lets the window manager weigh the request against the
    // user's last input.
    event.data.data32[0] = 1; // from an application (EWMH)
    event.data.data32[1] = time;
    event.data.data32[2] = XCB_NONE;
    // propagate is 0 and the redirect mask is set, so the event reaches the client that selected
    // substructure redirect on the root.
    xcb_send_event(connection, 0, rootWindow(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
}

// The message goes to the root window in pieces of 20 bytes, the first one marked as the
// beginning, the whole ended by a NUL; the sender names a window of its own in each.
void finish(xcb_connection_t *connection, const QString &startupId)
{
    // The trailing NUL is counted in size() and therefore sent. A 45-byte message goes out as
    // pieces at offsets 0, 20 and 40; the last piece copies 5 bytes and the rest of its data stays
    // zero from the initialiser.
    const QByteArray message = "remove: ID=" + messageValue(startupId) + '\0';
    const xcb_window_t root = rootWindow(connection);
    // An off-screen, 1x1, input-only window serves as the sender named in every piece.
    const xcb_window_t sender = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, sender, root, -100, -100, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t begin = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(connection, "_NET_STARTUP_INFO");
    for (qsizetype offset = 0; offset < message.size(); offset += 20) {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = sender;
        event.type = offset == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + offset,
                    size_t(qMin<qsizetype>(20, message.size() - offset)));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char *>(&event));
    }
    // Destroyed only after all pieces have been queued, which keeps the named sender in existence
    // while they are sent.
    xcb_destroy_window(connection, sender);
    xcb_flush(connection);
}

} // namespace X11Launch
