#pragma once

// Lumotalk's extension of GNOME Shell, which draws the overlay in GNOME's Wayland session: where
// its layer is found on the session bus, and whether the running shell has it working.

#include <QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

namespace GnomeShellExtension {
using namespace Qt::StringLiterals;

inline const QString Uuid = u"overlay@lumotalk.org"_s;
inline const QString LayerService = u"org.lumotalk.Overlay"_s;
inline const QString LayerPath = u"/org/lumotalk/Overlay"_s;
inline const QString LayerInterface = u"org.lumotalk.Overlay1"_s;

inline const QString ShellService = u"org.gnome.Shell"_s;
inline const QString ShellPath = u"/org/gnome/Shell"_s;
inline const QString ExtensionsInterface = u"org.gnome.Shell.Extensions"_s;

// Every question to the shell is answered within this, or taken as unanswered.
constexpr int CallTimeoutMs = 5000;
// How long an extension just enabled may take to put its layer on the bus.
constexpr int LayerTimeoutMs = 5000;

// What to do with the extension as the shell describes it (GetExtensionInfo's answer, empty when
// the shell has not loaded it).
struct Step
{
    enum Kind {
        Use,    // it runs
        Enable, // it is loaded and off
        Refuse, // it cannot run; whyNot says why and what the user can do
    };
    Kind kind = Refuse;
    QString whyNot;
};
Step nextStep(const QVariantMap &info, bool userExtensionsEnabled, bool installedOnDisk);

// Whether the extension's files lie where the shell looks for extensions at login.
bool installedOnDisk();

struct Readiness
{
    enum Outcome {
        Ready,   // the layer is on the bus
        NoShell, // no GNOME Shell on this bus
        Refused, // whyNot says why
    };
    Outcome outcome = Refused;
    QString whyNot;
};
// Asks the shell about the extension, enables it when it is off, and waits until its layer is on
// the bus. Never enables it behind the user's back otherwise: only when asked for the overlay.
QCoro::Task<Readiness> makeReady(QDBusConnection bus);
} // namespace GnomeShellExtension
