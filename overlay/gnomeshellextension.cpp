#include "gnomeshellextension.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStandardPaths>

#include <chrono>

namespace GnomeShellExtension {
namespace {

// The shell's numbers for an extension's state; 7 and 8 came with GNOME 45.
enum State {
    Enabled = 1,
    Disabled = 2,
    Failed = 3,
    OutOfDate = 4,
    Downloading = 5,
    Initialized = 6,
    Disabling = 7,
    Enabling = 8,
};

QString refusal(const QString &why)
{
    return u"The overlay stays closed: %1"_s.arg(why);
}

bool isNoShellError(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    return name == u"org.freedesktop.DBus.Error.ServiceUnknown"_s ||
           name == u"org.freedesktop.DBus.Error.NameHasNoOwner"_s;
}

QString notInstalled()
{
    return refusal(
        u"GNOME Shell has no Lumotalk overlay extension (%1). Install Lumotalk's package, log out and in once, then tick the box again."_s
            .arg(Uuid));
}

QDBusMessage extensionsCall(const QString &method)
{
    return QDBusMessage::createMethodCall(ShellService, ShellPath, ExtensionsInterface, method);
}

QString unanswered(const QDBusMessage &reply)
{
    return refusal(u"GNOME Shell did not answer (%1)."_s.arg(reply.errorMessage()));
}

// Watches from before it asks, so a layer that appears in between is not missed.
QCoro::Task<bool> waitForLayer(QDBusConnection bus)
{
    QDBusServiceWatcher watcher(LayerService, bus, QDBusServiceWatcher::WatchForRegistration);
    bool registered = false;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &watcher,
                     [&registered] { registered = true; });
    QDBusMessage ask = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                      u"org.freedesktop.DBus"_s, u"NameHasOwner"_s);
    ask << LayerService;
    const QDBusMessage owner = co_await bus.asyncCall(ask, CallTimeoutMs);
    if (registered || owner.arguments().value(0).toBool())
        co_return true;
    const auto signalled = co_await qCoro(&watcher, &QDBusServiceWatcher::serviceRegistered,
                                          std::chrono::milliseconds(LayerTimeoutMs));
    co_return registered || signalled.has_value();
}

} // namespace

Step nextStep(const QVariantMap &info, bool userExtensionsEnabled, bool installedOnDisk)
{
    if (!userExtensionsEnabled)
        return {
            Step::Refuse,
            refusal(
                u"extensions are switched off in GNOME Shell. Switch them on in the Extensions application, then tick the box again."_s)};
    if (info.isEmpty()) {
        if (installedOnDisk)
            return {
                Step::Refuse,
                refusal(
                    u"GNOME Shell loads the Lumotalk overlay extension only when you log in. Log out and in once, then tick the box again."_s)};
        return {Step::Refuse, notInstalled()};
    }
    switch (info.value(u"state"_s).toInt()) {
    case Enabled:
    case Enabling:
        return {Step::Use, {}};
    case Disabled:
    case Initialized:
    case Disabling:
        return {Step::Enable, {}};
    case Failed: {
        const QString error = info.value(u"error"_s).toString();
        return {Step::Refuse,
                refusal(error.isEmpty()
                            ? u"the Lumotalk overlay extension failed in GNOME Shell."_s
                            : u"the Lumotalk overlay extension failed in GNOME Shell: %1"_s.arg(error))};
    }
    case OutOfDate:
        return {
            Step::Refuse,
            refusal(
                u"the Lumotalk overlay extension is not made for this version of GNOME Shell. Install the Lumotalk package made for it."_s)};
    case Downloading:
    default:
        return {Step::Refuse, notInstalled()};
    }
}

bool installedOnDisk()
{
    return !QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                   u"gnome-shell/extensions/%1/metadata.json"_s.arg(Uuid))
                .isEmpty();
}

QCoro::Task<Readiness> makeReady(QDBusConnection bus)
{
    QDBusMessage askInfo = extensionsCall(u"GetExtensionInfo"_s);
    askInfo << Uuid;
    const QDBusMessage info = co_await bus.asyncCall(askInfo, CallTimeoutMs);
    if (isNoShellError(info))
        co_return Readiness{Readiness::NoShell, {}};
    if (info.type() != QDBusMessage::ReplyMessage)
        co_return Readiness{Readiness::Refused, unanswered(info)};

    QDBusMessage askSwitch = QDBusMessage::createMethodCall(ShellService, ShellPath,
                                                            u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    askSwitch << ExtensionsInterface << u"UserExtensionsEnabled"_s;
    const QDBusMessage userSwitch = co_await bus.asyncCall(askSwitch, CallTimeoutMs);
    if (userSwitch.type() != QDBusMessage::ReplyMessage)
        co_return Readiness{Readiness::Refused, unanswered(userSwitch)};
    const bool userExtensionsEnabled =
        userSwitch.arguments().value(0).value<QDBusVariant>().variant().toBool();

    const QVariantMap described = qdbus_cast<QVariantMap>(info.arguments().value(0));
    const Step step = nextStep(described, userExtensionsEnabled, installedOnDisk());
    if (step.kind == Step::Refuse)
        co_return Readiness{Readiness::Refused, step.whyNot};
    if (step.kind == Step::Enable) {
        QDBusMessage enable = extensionsCall(u"EnableExtension"_s);
        enable << Uuid;
        const QDBusMessage enabled = co_await bus.asyncCall(enable, CallTimeoutMs);
        if (enabled.type() != QDBusMessage::ReplyMessage || !enabled.arguments().value(0).toBool())
            co_return Readiness{
                Readiness::Refused,
                refusal(u"GNOME Shell did not switch the Lumotalk overlay extension on (%1)."_s.arg(
                    enabled.type() == QDBusMessage::ErrorMessage ? enabled.errorMessage()
                                                                 : u"it said no"_s))};
    }
    const bool layerUp = co_await waitForLayer(bus);
    if (!layerUp)
        co_return Readiness{
            Readiness::Refused,
            refusal(u"the Lumotalk overlay extension is on, but its layer did not appear within %1 s."_s.arg(
                LayerTimeoutMs / 1000))};
    co_return Readiness{Readiness::Ready, {}};
}

} // namespace GnomeShellExtension
