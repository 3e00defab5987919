#include "commentoverlayfactory.h"

#include "gnomeshelloverlay.h"
#include "overlaywindow.h"
#include "waylandoverlay.h"

#include <QDBusConnection>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

class WindowOverlay final : public CommentOverlay
{
public:
    WindowOverlay(SpeedSource speed, LogSink log)
        : m_window(std::move(speed), std::move(log))
    {
        m_window.show();
    }
    void addComment(const QString &text) override { m_window.addComment(text); }

private:
    OverlayWindow m_window;
};

} // namespace

std::unique_ptr<CommentOverlay> openOverlayForRunningDesktop(CommentOverlay::SpeedSource speed,
                                                             CommentOverlay::LogSink log,
                                                             CommentOverlay::RefusalSink refused)
{
    // In a Wayland session a window of ours, native or through XWayland, is an ordinary window to
    // the compositor: XWayland does not pass on the X input shape, so a full-screen one would take
    // every click on the desktop's own windows. Only the layer shell gives a surface above all
    // windows that takes no input; GNOME Shell has none, but its extensions can draw above all.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        QString whyNot;
        if (auto wayland = WaylandOverlay::open(speed, log, &whyNot)) {
            if (log)
                log(WaylandOverlay::modeDescription(wayland->drawing()));
            return wayland;
        }
        const QString noOverlay =
            u"The overlay stays closed: %1, and a window of its own would take the clicks meant for the other windows on this desktop."_s
                .arg(whyNot);
        if (!QDBusConnection::sessionBus().isConnected())
            throw std::runtime_error(noOverlay.toStdString());
        return std::make_unique<GnomeShellOverlay>(std::move(speed), std::move(log), std::move(refused),
                                                   noOverlay);
    }
    return std::make_unique<WindowOverlay>(std::move(speed), std::move(log));
}
