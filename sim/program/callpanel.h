#pragma once

#include "world.h"

#include <QGroupBox>

class QComboBox;
class QTableWidget;
class QTimer;
class SimControl;

// The calls, newest first, with what either side can do to each; a contact calling the local
// user; and a call armed to end once a program has sent a given command.
class CallPanel final : public QGroupBox
{
    Q_OBJECT
public:
    CallPanel(World *world, SimControl *control, QWidget *parent = nullptr);

    void refresh();
    void refreshCallers(); // the contacts that can call the local user

signals:
    // What the person did and how the world took it, for the window's status line.
    void reported(const Outcome &outcome, const QString &action);
    // A line for the window's status line that is not an action's outcome.
    void status(const QString &text);

private:
    void updateDurations();

    World *m_world;
    SimControl *m_control;

    QTableWidget *m_callTable = nullptr;
    QTimer *m_durationTimer = nullptr; // runs only while a call is talking
    QComboBox *m_callerBox = nullptr;
};
