#include "sessionapplication.h"

#include "mainwindow.h"

#include <applicationnames.h>
#include <applicationservice.h>
#include <singleinstance.h>

#include <QDBusConnection>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Long enough for a busy program to answer, short enough that a second start that has to give up
// says so before the user starts wondering.
constexpr int HolderAnswerMs = 2000;

void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

QStringList lumotalkActions()
{
    return {ApplicationNames::ShowAction, ApplicationNames::OverlayOnAction,
            ApplicationNames::OverlayOffAction};
}

std::optional<int> claimSessionOrShowRunning(ApplicationService &service,
                                             const QVariantMap &launchPlatformData)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt; // no session to be the one copy of: as without this
    const SingleInstance::Result result =
        SingleInstance::start(bus, ApplicationNames::LumotalkService, ApplicationNames::LumotalkPath,
                              &service, launchPlatformData, HolderAnswerMs);
    switch (result.outcome) {
    case SingleInstance::Outcome::Owner:
        return std::nullopt;
    case SingleInstance::Outcome::NoBus:
        say(u"lumotalk: could not take %1 on the session bus (%2); running anyway, but a second start will "
            u"not find this one."_s.arg(ApplicationNames::LumotalkService, result.detail));
        return std::nullopt;
    case SingleInstance::Outcome::ShownOther:
        say(u"Lumotalk is already running; showing its window."_s);
        return 0;
    case SingleInstance::Outcome::NoAnswer:
        say(u"lumotalk: the running Lumotalk did not answer within %1 seconds, so its window could not be "
            u"shown; if it has stopped responding, end it and start Lumotalk again."_s.arg(HolderAnswerMs /
                                                                                           1000));
        return 1;
    case SingleInstance::Outcome::Refused:
        say(u"lumotalk: the program that holds %1 on the session bus would not show Lumotalk's window (%2)."_s
                .arg(ApplicationNames::LumotalkService, result.detail));
        return 1;
    }
    return std::nullopt;
}

void serveApplicationRequests(ApplicationService &service, MainWindow &window)
{
    QObject::connect(&service, &ApplicationService::activated, &window, [&window](const QVariantMap &data) {
        window.showForLaunch(ApplicationService::startupId(data), ApplicationService::activationToken(data));
    });
    QObject::connect(&service, &ApplicationService::actionActivated, &window,
                     [&window](const QString &name, const QVariantMap &data) {
                         if (name == ApplicationNames::ShowAction) {
                             window.showForLaunch(ApplicationService::startupId(data),
                                                  ApplicationService::activationToken(data));
                             return;
                         }
                         window.setOverlayMode(name == ApplicationNames::OverlayOnAction);
                         window.finishLaunch(ApplicationService::startupId(data));
                     });
    service.startServing();
}
