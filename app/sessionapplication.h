#pragma once

// lumotalk as a desktop application of the session: one copy per session bus, found at
// org.lumotalk.Lumotalk, which launchers, docks and a second start ask to show itself.

#include <QStringList>
#include <QVariantMap>

#include <optional>

class ApplicationService;
class MainWindow;

// The actions a launcher's menu or ActivateAction may ask for.
QStringList lumotalkActions();

// Before the main window exists: takes the session's name, or has the copy that holds it show its
// window and says so on stderr. The exit status when this start is to end there; nothing when it
// runs the program (also without a session bus).
std::optional<int> claimSessionOrShowRunning(ApplicationService &service,
                                             const QVariantMap &launchPlatformData);

// What the running program does when asked: the window shown, the overlay switched. Requests
// that came while the window was being made are acted on now.
void serveApplicationRequests(ApplicationService &service, MainWindow &window);
