#pragma once

// Where each program is found as a desktop application on the session bus. The desktop entries
// and the session service file carry the same names (data/).

#include <QString>

namespace ApplicationNames {
using namespace Qt::StringLiterals;

inline const QString ApplicationInterface = u"org.freedesktop.Application"_s;

// lumotalk: the desktop entry org.lumotalk.Lumotalk.desktop says DBusActivatable=true.
inline const QString LumotalkService = u"org.lumotalk.Lumotalk"_s;
inline const QString LumotalkPath = u"/org/lumotalk/Lumotalk"_s;
// lumotalk's actions, for ActivateAction and the entry's [Desktop Action ...] groups.
inline const QString ShowAction = u"show"_s;
inline const QString OverlayOnAction = u"overlay-on"_s;
inline const QString OverlayOffAction = u"overlay-off"_s;

// skypesim: under the name of its control interface, which only one simulator may own.
inline const QString SkypeSimPath = u"/org/lumotalk/SkypeSim"_s;

// The platform data's keys: the launch's start-up id (X11) and activation token (Wayland).
inline const QString StartupIdKey = u"desktop-startup-id"_s;
inline const QString ActivationTokenKey = u"activation-token"_s;
} // namespace ApplicationNames
