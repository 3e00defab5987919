#pragma once

// One running copy of a program per session bus. The first start serves its
// org.freedesktop.Application object and owns the program's well-known name (without queueing for
// it); a later start finds the name taken, asks its holder to show itself and ends. Without a
// session bus every start runs on its own, as a program without this would.

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

class SingleInstance final
{
public:
    enum class Outcome {
        Owner,      // this process is the one: the name and the object are its own
        NoBus,      // no session bus, or it would not give the name: runs on its own
        ShownOther, // the holder showed itself
        NoAnswer,   // the holder did not answer in time
        Refused,    // the holder answered with an error
    };
    struct Result
    {
        Outcome outcome = Outcome::NoBus;
        QString detail; // the bus's or the holder's error, where there was one
    };

    // Serves `service` (an ApplicationService) at `path`, then takes `name`. If another process
    // holds it, calls that one's Activate with `platformData` and waits at most answerTimeoutMs.
    // Nothing of the program is up yet when this runs, so the wait holds up nothing.
    static Result start(QDBusConnection bus, const QString &name, const QString &path, QObject *service,
                        const QVariantMap &platformData, int answerTimeoutMs);

    // Asks the holder of `name` to show itself. NoBus if nobody holds it (nor can the bus start it).
    static Result activateHolder(QDBusConnection bus, const QString &name, const QString &path,
                                 const QVariantMap &platformData, int answerTimeoutMs);
};
