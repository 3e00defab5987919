#pragma once

// What differs between desktops for the main window: whether a notification area exists, how its
// icon reports clicks, and whether a program may place its own windows. Chosen once, at start,
// for the platform running.

#include <QByteArray>
#include <QMargins>
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

class DesktopPlatform
{
public:
    virtual ~DesktopPlatform() = default;

    // The platform in use, chosen from the running Qt platform plugin.
    static std::unique_ptr<DesktopPlatform> forRunningPlatform();

    // Whether a notification area can show the tray icon right now.
    virtual bool trayAvailable() const;
    // Whether the tray icon lives in a StatusNotifierItem host, which reports a click on the icon
    // as a single activation and never as a double click.
    virtual bool trayActivatesOnClick() const;
    // Whether the program may place its windows itself (not so on Wayland).
    virtual bool canPlaceWindows() const { return true; }
    // Whether a window stays where it is put beyond every screen.
    virtual bool keepsWindowsOffScreen() const { return canPlaceWindows(); }
    // That place.
    QPoint offscreenPoint() const { return {200000, 200000}; }
    // The margins of the frame the window manager drew around a top-level window, or none while
    // it has not framed the window yet.
    virtual std::optional<QMargins> frameMargins(const QWidget &window) const;
    // Whether a native event of a top-level window may mean that the window manager framed it
    // anew (its frame's margins may have changed).
    virtual bool isFramingEvent(const QByteArray &eventType, void *message) const;
    // Sets right, before Qt takes it in, what a native event of the top-level window says that
    // the window system knows better.
    virtual void mendNativeEvent(quintptr /*window*/, const QByteArray & /*eventType*/,
                                 void * /*message*/) const
    {}

    // Before an unmapped window is mapped again: that it is to come back as a normal window, even
    // if it was minimised once (the window manager honours the state it was last asked for).
    virtual void prepareToMapNormally(quintptr /*window*/) const {}

    // Whether the window manager minimises windows and lists them to bring them back, as far as it
    // says (sway, whose X11 window manager says nothing of it, floats tool windows but tiles
    // normal ones, and minimises neither).
    virtual bool offersMinimising() const { return true; }
    // Whether the window manager lets this window be minimised, where it says so (none: it does
    // not say, or there is none).
    virtual std::optional<bool> canMinimise(const QWidget & /*window*/) const { return std::nullopt; }
    // Whether the window manager has minimised the window (asked for is not done: some refuse).
    virtual bool isMinimised(const QWidget &window) const;
    // Whether a native event of a top-level window may mean that the window manager minimised it
    // or brought it back.
    virtual bool isMinimisingEvent(const QByteArray & /*eventType*/, void * /*message*/) const
    {
        return false;
    }

    // Raises a window and asks that it get the focus, at the request of a launch (a launcher, a dock,
    // a second start): the launch's start-up id (X11) or activation token (Wayland), where it brought
    // one, is the desktop's leave to hand over the focus, and ends the launch's busy feedback.
    virtual void activateForLaunch(QWidget &window, const QString &startupId,
                                   const QString &activationToken) const;
    // Ends a launch's busy feedback where no window is shown for it.
    virtual void finishLaunch(const QString & /*startupId*/) const {}

    // Hiding moves the window out of sight only where it stays there; otherwise the window is
    // unmapped, which the tray icon undoes.
    bool hidesByMoving() const { return keepsWindowsOffScreen(); }

private:
    mutable std::optional<bool> m_statusNotifierTray;
};

// Run before the application object exists: on Wayland, prefer XWayland when it is there, since
// only there can the program place its windows.
void preferXcbOnWayland();
