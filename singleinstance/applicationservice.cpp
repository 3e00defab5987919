/*
 * Turns org.freedesktop.Application calls into activated and actionActivated signals. Until
 * startServing runs, deliver stores each request as a closure in m_kept; afterwards it runs each
 * one at once. Refusals are sent as D-Bus error replies only when the call came over the bus; a
 * local call with bad input simply does nothing. The static helpers read and build the platform
 * data that carries a launch's start-up id and activation token.
 */
#include "applicationservice.h"

#include "applicationadaptor.h"
#include "applicationnames.h"

#include <QCoreApplication>
#include <QDBusError>

#include <utility>

using namespace Qt::StringLiterals;

ApplicationService::ApplicationService(QStringList actions, QObject *parent)
    : QObject(parent)
    , m_actions(std::move(actions))
{
    // The adaptor is a child of this object, so it is exported when SingleInstance::start
    // registers the object with ExportAdaptors.
    new ApplicationAdaptor(this);
}

namespace {

// Launchers make ids and tokens of some dozens of characters; anything far longer is no launch's,
// and is not passed on to the window system.
constexpr qsizetype MaxLaunchTextLength = 1024;

QString launchText(const QVariantMap &platformData, const QString &key)
{
    const QString text = platformData.value(key).toString();
    // A missing key gives an empty text, and so does one that is too long: a 2000-character token
    // comes back empty.
    return text.size() <= MaxLaunchTextLength ? text : QString();
}

} // namespace

QString ApplicationService::startupId(const QVariantMap &platformData)
{
    return launchText(platformData, ApplicationNames::StartupIdKey);
}

QString ApplicationService::activationToken(const QVariantMap &platformData)
{
    return launchText(platformData, ApplicationNames::ActivationTokenKey);
}

QVariantMap ApplicationService::launchPlatformData()
{
    QVariantMap data;
    if (const QString id = qEnvironmentVariable("DESKTOP_STARTUP_ID"); !id.isEmpty())
        data.insert(ApplicationNames::StartupIdKey, id);
    if (const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); !token.isEmpty())
        data.insert(ApplicationNames::ActivationTokenKey, token);
    return data;
}

void ApplicationService::startServing()
{
    m_serving = true;
    // m_serving is set first and the list is swapped out before replaying, so a request that
    // arrives while the kept ones run is delivered at once. The kept ones run in the order they
    // came.
    const QList<std::function<void()>> kept = std::exchange(m_kept, {});
    for (const std::function<void()> &request : kept)
        request();
}

void ApplicationService::deliver(std::function<void()> request)
{
    if (m_serving)
        request();
    else
        m_kept.append(std::move(request));
}

void ApplicationService::Activate(const QVariantMap &platformData)
{
    deliver([this, platformData] { emit activated(platformData); });
}

void ApplicationService::Open(const QStringList &uris, const QVariantMap &platformData)
{
    // With no URIs, Open is handled like Activate.
    if (uris.isEmpty()) {
        deliver([this, platformData] { emit activated(platformData); });
        return;
    }
    // Opening files is refused only to bus callers; a local call with URIs is ignored.
    if (calledFromDBus())
        sendErrorReply(QDBusError::NotSupported,
                       u"%1 opens no files."_s.arg(QCoreApplication::applicationName()));
}

void ApplicationService::ActivateAction(const QString &name, const QVariantList &parameter,
                                        const QVariantMap &platformData)
{
    if (!m_actions.contains(name)) {
        if (calledFromDBus()) {
            // The error names the accepted actions: with show and overlay-on it reads "there are:
            // show, overlay-on".
            const QString offered =
                m_actions.isEmpty() ? u"there are none"_s : u"there are: "_s + m_actions.join(u", "_s);
            sendErrorReply(QDBusError::InvalidArgs, u"There is no action \"%1\"; %2."_s.arg(name, offered));
        }
        return;
    }
    if (!parameter.isEmpty()) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, u"The action \"%1\" takes no parameter."_s.arg(name));
        return;
    }
    deliver([this, name, platformData] { emit actionActivated(name, platformData); });
}
