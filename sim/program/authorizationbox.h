#pragma once

#include "apiserver.h"

class QString;
class QWidget;
class SimControl;

// Asks the person whether a program may use the client. Not modal: the simulator goes on serving
// everyone else while the person decides, and the answer goes to the control interface.
void showAuthorizationBox(SimControl *control, ApiServer::ClientId client, const QString &program,
                          QWidget *parent);
