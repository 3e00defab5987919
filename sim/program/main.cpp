// skypesim: the simulated chat-and-call client as a program. It owns the client's API name on
// the session bus, serves any number of programs, and offers a window and a control interface
// with which a person or a script plays the client's user and the remote contacts.

#include "apiserver.h"
#include "apiservice.h"
#include "applicationnames.h"
#include "applicationservice.h"
#include "dbusnames.h"
#include "scenario.h"
#include "sessionbuswatch.h"
#include "simcontrol.h"
#include "simwindow.h"
#include "singleinstance.h"
#include "trafficlog.h"
#include "unixsignalnotifier.h"
#include "world.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

enum ExitCode {
    ExitOk = 0,
    ExitUsage = 1,
    ExitBadWorld = 2,
    ExitNoBus = 3,
    ExitNameTaken = 4,
    ExitBadScenario = 5
};

void complain(const QString &text)
{
    std::fprintf(stderr, "skypesim: %s\n", text.toLocal8Bit().constData());
}

bool takeName(QDBusConnection &bus, const QString &name)
{
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

} // namespace

int main(int argc, char *argv[])
{
    // Read before Qt takes the start-up id out of the environment.
    const QVariantMap launch = ApplicationService::launchPlatformData();
    // Headless (and --help) must work without any display, so the kind of application is chosen
    // before Qt looks at its arguments.
    bool windowless = false;
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"--headless", "--help", "-h", "--help-all", "--version", "-v"}) {
            if (qstrcmp(argv[i], option) == 0)
                windowless = true;
        }
    }
    std::unique_ptr<QCoreApplication> app = windowless ? std::make_unique<QCoreApplication>(argc, argv)
                                                       : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(u"skypesim"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMOTALK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Simulated chat-and-call client. Serves the client's API (%1) on the session bus and a "
        "control interface (%2 %3) for scripts and tests."_s.arg(
            DBusNames::ApiService, DBusNames::SimControlService, DBusNames::SimControlPath));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headlessOption(u"headless"_s, u"Run without a window."_s);
    const QCommandLineOption worldOption(
        u"world"_s, u"Load the world (account, contacts, chats) from a JSON file."_s, u"file"_s);
    const QCommandLineOption noAutoAllowOption(u"no-auto-allow"_s,
                                               u"Ask before letting a program attach (default: allow)."_s);
    const QCommandLineOption playOption(
        u"play"_s, u"Play a scenario (JSON: timed steps, see docs/simulator-world.md) on top of the world."_s,
        u"file"_s);
    const QCommandLineOption paceOption(
        u"play-pace"_s,
        u"Make the scenario's delays between steps this many times as long (0.1: ten times as fast)."_s,
        u"factor"_s, u"1"_s);
    parser.addOptions({headlessOption, worldOption, noAutoAllowOption, playOption, paceOption});
    parser.process(*app);
    if (!parser.positionalArguments().isEmpty()) {
        complain(u"unexpected argument \"%1\" (see --help)"_s.arg(parser.positionalArguments().constFirst()));
        return ExitUsage;
    }

    WorldSetup setup = World::defaultSetup();
    if (parser.isSet(worldOption)) {
        const QString path = parser.value(worldOption);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            complain(u"cannot read the world file %1: %2"_s.arg(path, file.errorString()));
            return ExitBadWorld;
        }
        QString error;
        std::optional<WorldSetup> loaded = World::fromJson(file.readAll(), &error);
        if (!loaded) {
            complain(u"the world file %1 is not usable: %2"_s.arg(path, error));
            return ExitBadWorld;
        }
        setup = std::move(*loaded);
    }

    bool paceOk = false;
    const double pace = parser.value(paceOption).toDouble(&paceOk);
    if (!paceOk || pace < 0 || pace > 100) {
        complain(u"--play-pace wants a number from 0 to 100, not \"%1\""_s.arg(parser.value(paceOption)));
        return ExitUsage;
    }

    // A bad scenario is told before anything is served, against the world it would play in.
    std::optional<Scenario> scenario;
    if (parser.isSet(playOption)) {
        const World probe(setup);
        QString error;
        scenario = Scenario::fromFile(parser.value(playOption), probe, &error);
        if (!scenario) {
            complain(error);
            return ExitBadScenario;
        }
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        complain(u"no session bus to serve on (%1)"_s.arg(bus.lastError().message()));
        return ExitNoBus;
    }

    World world(std::move(setup));
    world.setRealTime(true);
    ApiServer server(&world);
    server.setAutoAllow(!parser.isSet(noAutoAllowOption));
    TrafficLog traffic;
    ApiService api(&server, &traffic, bus);
    SimControl control(&world, &server, &api, &traffic, bus);
    if (!api.exportObject() || !control.exportObject()) {
        complain(u"cannot export the simulator's objects on the session bus"_s);
        return ExitNoBus;
    }

    // With a window, the simulator is a desktop application: a second start as from the menu (no
    // options) shows the running one's window instead. One that asks for a world, a scenario or
    // no window cannot be served by the running one, nor can any start by a headless one.
    ApplicationService application;
    const bool windowed = !parser.isSet(headlessOption);
    const bool plainStart = windowed && !parser.isSet(worldOption) && !parser.isSet(playOption) &&
                            !parser.isSet(noAutoAllowOption) && !parser.isSet(paceOption);
    bool ownsControlName = false;
    if (plainStart) {
        const SingleInstance::Result result = SingleInstance::start(
            bus, DBusNames::SimControlService, ApplicationNames::SkypeSimPath, &application, launch, 2000);
        if (result.outcome == SingleInstance::Outcome::ShownOther) {
            std::fprintf(stderr, "skypesim is already running; showing its window.\n");
            return ExitOk;
        }
        if (result.outcome == SingleInstance::Outcome::NoAnswer) {
            complain(u"another skypesim runs on this session bus but did not answer within 2 seconds"_s);
            return ExitNameTaken;
        }
        ownsControlName = result.outcome == SingleInstance::Outcome::Owner;
    } else if (windowed) {
        bus.registerObject(ApplicationNames::SkypeSimPath, &application, QDBusConnection::ExportAdaptors);
    }

    // The control name first: once the API name shows, clients and tests may rely on both.
    if (!ownsControlName && !takeName(bus, DBusNames::SimControlService)) {
        complain(u"the bus name %1 is already taken: another skypesim runs on this session bus"_s.arg(
            DBusNames::SimControlService));
        return ExitNameTaken;
    }
    if (!takeName(bus, DBusNames::ApiService)) {
        complain(
            u"the bus name %1 is already taken: another client or simulator runs on this session bus"_s.arg(
                DBusNames::ApiService));
        return ExitNameTaken;
    }

    // Ended by a signal as by closing its window: the event loop returns, and the names are given
    // back before the process goes, so attached programs see the client leave.
    UnixSignalNotifier endSignals({SIGTERM, SIGINT});
    QObject::connect(&endSignals, &UnixSignalNotifier::received, app.get(), [](int signalNumber) {
        complain(UnixSignalNotifier::name(signalNumber) + u" received; ending"_s);
        QCoreApplication::exit(ExitOk);
    });

    SessionBusWatch busLoss(bus);
    QObject::connect(&busLoss, &SessionBusWatch::lost, app.get(), [] {
        complain(u"the session bus has gone away; exiting"_s);
        QCoreApplication::exit(ExitNoBus);
    });

    ScenarioPlayer *player = control.player();
    player->setPace(pace);
    player->setProgramCount([&api] { return int(api.clientNames().size()); });
    QObject::connect(&api, &ApiService::clientsChanged, player, &ScenarioPlayer::programsChanged);
    // Whoever started it from a terminal follows it there too.
    QObject::connect(player, &ScenarioPlayer::stepStarted, app.get(),
                     [](int index, int count, const QString &, const QString &narration) {
                         if (narration.isEmpty())
                             return;
                         std::printf("[%d/%d] %s\n", index, count, narration.toLocal8Bit().constData());
                         std::fflush(stdout);
                     });
    QObject::connect(player, &ScenarioPlayer::finished, app.get(), [](bool ok, const QString &message) {
        if (ok) {
            std::printf("scenario %s\n", message.toLocal8Bit().constData());
            std::fflush(stdout);
        } else {
            complain(u"scenario: "_s + message);
        }
    });

    std::unique_ptr<SimWindow> window;
    if (!parser.isSet(headlessOption)) {
        window = std::make_unique<SimWindow>(&world, &server, &api, &control, &traffic);
        window->show();
        QObject::connect(&application, &ApplicationService::activated, window.get(), [&window] {
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->activateWindow();
        });
        application.startServing();
    }
    if (scenario)
        player->start(std::move(*scenario));
    const int status = app->exec();
    window.reset();
    // The API name first, as a client that goes away would; the bus drops both anyway at exit.
    if (bus.isConnected()) {
        bus.interface()->unregisterService(DBusNames::ApiService);
        bus.interface()->unregisterService(DBusNames::SimControlService);
    }
    return status;
}
