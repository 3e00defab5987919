#pragma once

#include "apiserver.h"

#include <QWidget>

class ApiService;
class CallPanel;
class ChatPanel;
class ContactPanel;
class QCheckBox;
class QLabel;
class SimControl;
class TrafficLog;
class TrafficPanel;
class World;
struct Outcome;

// The window with which a person plays the client: its user and the remote contacts. Nothing
// here blocks; every action goes straight to the world, which notifies the attached programs.
// It holds the account line and the status line, and wires its panels to the world.
class SimWindow final : public QWidget
{
    Q_OBJECT
public:
    SimWindow(World *world, ApiServer *server, ApiService *api, SimControl *control, TrafficLog *traffic,
              QWidget *parent = nullptr);
    ~SimWindow() override;

private:
    void refreshContacts();
    void refreshClients();
    void report(const Outcome &outcome, const QString &action);

    World *m_world;
    ApiServer *m_server;
    ApiService *m_api;
    SimControl *m_control;
    TrafficLog *m_traffic;

    QLabel *m_accountLabel = nullptr;
    QLabel *m_clientsLabel = nullptr;
    QCheckBox *m_silentModeBox = nullptr;
    QCheckBox *m_autoAllowBox = nullptr;
    ChatPanel *m_chats = nullptr;
    CallPanel *m_calls = nullptr;
    ContactPanel *m_contacts = nullptr;
    TrafficPanel *m_trafficPanel = nullptr;
    QLabel *m_statusLine = nullptr;
};
