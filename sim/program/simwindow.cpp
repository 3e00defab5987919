#include "simwindow.h"

#include "accountbar.h"
#include "apiservice.h"
#include "authorizationbox.h"
#include "callpanel.h"
#include "chatpanel.h"
#include "contactpanel.h"
#include "narrationpanel.h"
#include "simcontrol.h"
#include "trafficpanel.h"
#include "world.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

SimWindow::SimWindow(World *world, ApiServer *server, ApiService *api, SimControl *control,
                     TrafficLog *traffic, QWidget *parent)
    : QWidget(parent)
    , m_world(world)
    , m_server(server)
    , m_api(api)
    , m_control(control)
    , m_traffic(traffic)
{
    setObjectName(u"SimWindow"_s);
    setWindowTitle(u"skypesim — simulated client"_s);

    auto *top = new QHBoxLayout;
    m_accountLabel = new QLabel(this);
    m_accountLabel->setObjectName(u"accountLabel"_s);
    m_clientsLabel = new QLabel(this);
    m_clientsLabel->setObjectName(u"clientsLabel"_s);
    m_silentModeBox = new QCheckBox(u"Silent mode"_s, this);
    m_silentModeBox->setObjectName(u"silentModeBox"_s);
    m_autoAllowBox = new QCheckBox(u"Allow programs without asking"_s, this);
    m_autoAllowBox->setObjectName(u"autoAllowBox"_s);
    auto *resetButton = new QPushButton(u"Reset world"_s, this);
    resetButton->setObjectName(u"resetButton"_s);
    top->addWidget(m_accountLabel);
    top->addSpacing(12);
    auto *accountBar = new AccountBar(m_world, this);
    top->addWidget(accountBar, 1);
    top->addSpacing(24);
    top->addWidget(m_clientsLabel);
    top->addStretch();
    top->addWidget(m_silentModeBox);
    top->addSpacing(12);
    top->addWidget(m_autoAllowBox);
    top->addSpacing(12);
    top->addWidget(resetButton);

    // The panels are made in this order, which is also the order Tab moves through them.
    auto *middle = new QSplitter(Qt::Horizontal, this);
    m_calls = new CallPanel(m_world, m_control, this);
    middle->addWidget(m_calls);
    m_contacts = new ContactPanel(m_world, this);
    middle->addWidget(m_contacts);
    middle->setStretchFactor(0, 2);
    middle->setStretchFactor(1, 1);
    middle->setSizes({880, 460});

    auto *split = new QSplitter(Qt::Vertical, this);
    m_chats = new ChatPanel(m_world, this);
    split->addWidget(m_chats);
    split->addWidget(middle);
    m_trafficPanel = new TrafficPanel(m_traffic, this);
    split->addWidget(m_trafficPanel);
    split->setStretchFactor(0, 5);
    split->setStretchFactor(1, 3);
    split->setStretchFactor(2, 3);

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(u"statusLine"_s);
    m_statusLine->setTextFormat(Qt::PlainText);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(new NarrationPanel(m_control->player(), this));
    layout->addWidget(split, 1);
    layout->addWidget(m_statusLine);

    m_accountLabel->setText(
        u"Signed in as %1 (%2)"_s.arg(m_world->account().handle, m_world->account().fullName));
    m_silentModeBox->setChecked(m_world->silentMode());
    m_autoAllowBox->setChecked(m_server->autoAllow());

    connect(m_silentModeBox, &QCheckBox::toggled, this, [this](bool on) { m_world->setSilentMode(on); });
    connect(m_world, &World::silentModeChanged, this, [this](bool on) {
        const QSignalBlocker blocker(m_silentModeBox);
        m_silentModeBox->setChecked(on);
    });
    connect(m_autoAllowBox, &QCheckBox::toggled, this, [this](bool on) { m_server->setAutoAllow(on); });
    connect(m_control, &SimControl::autoAllowChanged, this, [this](bool on) {
        const QSignalBlocker blocker(m_autoAllowBox);
        m_autoAllowBox->setChecked(on);
    });
    connect(resetButton, &QPushButton::clicked, this, [this] { m_world->reset(); });

    connect(accountBar, &AccountBar::reported, this, &SimWindow::report);
    connect(m_chats, &ChatPanel::reported, this, &SimWindow::report);
    connect(m_calls, &CallPanel::reported, this, &SimWindow::report);
    connect(m_calls, &CallPanel::status, m_statusLine, &QLabel::setText);

    connect(m_world, &World::chatsChanged, m_chats, &ChatPanel::refresh);
    connect(m_world, &World::messageAdded, m_chats, &ChatPanel::addMessage);
    connect(m_world, &World::messageChanged, m_chats, &ChatPanel::updateMessage);
    connect(m_world, &World::callAdded, m_calls, &CallPanel::refresh);
    connect(m_world, &World::callChanged, m_calls, &CallPanel::refresh);
    connect(m_world, &World::callHistoryCleared, m_calls, &CallPanel::refresh);
    connect(m_world, &World::contactsChanged, this, &SimWindow::refreshContacts);
    connect(m_world, &World::worldReset, this, [this] {
        m_accountLabel->setText(
            u"Signed in as %1 (%2)"_s.arg(m_world->account().handle, m_world->account().fullName));
        m_chats->refresh();
        m_calls->refresh();
        refreshContacts();
    });
    connect(m_api, &ApiService::clientsChanged, this, &SimWindow::refreshClients);
    connect(m_traffic, &TrafficLog::added, m_trafficPanel, &TrafficPanel::append);
    connect(m_traffic, &TrafficLog::cleared, m_trafficPanel, &TrafficPanel::clear);
    connect(m_server, &ApiServer::authorizationRequested, this,
            [this](ApiServer::ClientId client, const QString &program) {
                showAuthorizationBox(m_control, client, program, this);
            });

    // Filled once everything is built, so the buttons in the calls' and contacts' rows come after
    // the rest of the window in the Tab order.
    m_chats->refresh();
    m_calls->refresh();
    refreshContacts();
    refreshClients();
    for (const TrafficLog::Entry &entry : m_traffic->entries())
        m_trafficPanel->append(entry);
    resize(1360, 900);
}

SimWindow::~SimWindow() = default;

// The contacts feed both the calls' "A contact calls you" list and their own table.
void SimWindow::refreshContacts()
{
    m_calls->refreshCallers();
    m_contacts->refresh();
}

void SimWindow::refreshClients()
{
    const QStringList names = m_api->clientNames();
    m_clientsLabel->setText(
        names.isEmpty() ? u"No program is connected"_s
                        : u"Programs connected: %1 (%2)"_s.arg(names.size()).arg(names.join(u", "_s)));
}

void SimWindow::report(const Outcome &outcome, const QString &action)
{
    if (outcome.ok())
        m_statusLine->setText(action + u"."_s);
    else
        m_statusLine->setText(
            outcome.code == Outcome::NotAClientError
                ? u"%1: refused — %2"_s.arg(action, outcome.text)
                : u"%1: refused — %2 (client error %3)"_s.arg(action, outcome.text).arg(outcome.code));
}
