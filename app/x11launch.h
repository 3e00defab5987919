#pragma once

// The X11 side of a launch (the freedesktop start-up notification): a launcher gives the program
// it starts a start-up id, shows busy feedback until the program says it is up, and vouches with
// the id's time stamp that the user asked for it. Here the id reaches a program that was running
// already, through its org.freedesktop.Application object.

#include <QString>

#include <xcb/xcb.h>

namespace X11Launch {

// The X server time of the user's launch, from the id's "_TIME<n>" ending; 0 where it has none.
quint32 timestamp(const QString &startupId);
// Tags the window with the id (_NET_STARTUP_ID), so the window manager can tie it to the launch.
void tagWindow(xcb_connection_t *connection, xcb_window_t window, const QString &startupId);
// Asks the window manager to make the window the active one, as requested at the user's time.
void requestActive(xcb_connection_t *connection, xcb_window_t window, quint32 time);
// Ends the launch's busy feedback ("remove: ID=...").
void finish(xcb_connection_t *connection, const QString &startupId);

} // namespace X11Launch
