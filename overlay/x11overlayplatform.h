#pragma once

#include "overlayplatform.h"

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

// Plain X11: without a compositing manager an ARGB window shows its transparent pixels as black,
// so the overlay is shaped to its comments there. The compositor's selection is followed, so a
// compositor that starts or quits while the overlay is open changes the mode at once.
class X11OverlayPlatform final : public OverlayPlatform, private QAbstractNativeEventFilter
{
public:
    // Null unless the application runs on X11.
    static std::unique_ptr<OverlayPlatform> create();
    ~X11OverlayPlatform() override;

    bool needsShape() const override { return !m_compositor; }
    QString modeDescription() const override;
    // Unmanaged: a window manager's frame around the overlay would not pass clicks through, as the
    // frame does not take over the window's empty input shape.
    Qt::WindowFlags windowFlags() const override { return Qt::X11BypassWindowManagerHint; }
    void watch(std::function<void()> changed) override { m_changed = std::move(changed); }
    // The comments kept on the server (X11CommentDrawing); LUMOTALK_OVERLAY_DRAWING=widget keeps
    // them in the widget's painting instead, to compare the two.
    std::unique_ptr<CommentDrawing> drawingFor(QWidget *window) override;

private:
    X11OverlayPlatform(xcb_connection_t *connection, int screen);
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    xcb_connection_t *m_connection;
    xcb_atom_t m_selection = XCB_NONE;
    uint8_t m_selectionNotify = 0; // event code of XFixes' selection notify; 0 when not followed
    bool m_compositor = false;
    std::function<void()> m_changed;
};
