/*
 * Shows every call of the World in a table, newest first, with two sets of buttons. One set acts
 * as the remote side (answer, refuse, busy, hang up), the other as the local user (answer, hold,
 * resume, hang up); each button is enabled only in the call states where it applies. refresh()
 * rebuilds the whole table from World::calls(). updateDurations() rewrites only the duration
 * cells, once a second while some call is talking, finding each call again by the id kept in its
 * first cell. Below the table, a contact can be made to call the user, and a hang-up can be armed
 * through SimControl.
 */
#include "callpanel.h"

#include "contactpanel.h"
#include "protocol.h"
#include "simcontrol.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Item data role for the call id in the Id cell, which updateDurations reads back.
constexpr int CallIdRole = Qt::UserRole + 1;
// Column order, matching the seven header labels set in the constructor.
enum CallColumn {
    IdColumn,
    ContactColumn,
    DirectionColumn,
    StatusColumn,
    DurationColumn,
    RemoteColumn,
    LocalColumn
};

QString durationText(qint64 seconds)
{
    // Minutes and zero-padded seconds: 75 gives "1:15", 3600 gives "60:00", since minutes are
    // never split into hours.
    return u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

QToolButton *actionButton(const QString &text, const QString &objectName, bool enabled, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setObjectName(objectName);
    button->setEnabled(enabled);
    button->setAutoRaise(false);
    return button;
}

} // namespace

CallPanel::CallPanel(World *world, SimControl *control, QWidget *parent)
    : QGroupBox(u"Calls"_s, parent)
    , m_world(world)
    , m_control(control)
{
    m_callTable = new QTableWidget(0, 7, this);
    m_callTable->setObjectName(u"callTable"_s);
    m_callTable->setHorizontalHeaderLabels(
        {u"Id"_s, u"Contact"_s, u"Direction"_s, u"Status"_s, u"Duration"_s, u"Remote side"_s, u"You"_s});
    m_durationTimer = new QTimer(this);
    // Started and stopped only by updateDurations.
    m_durationTimer->setInterval(1000);
    connect(m_durationTimer, &QTimer::timeout, this, &CallPanel::updateDurations);
    m_callTable->verticalHeader()->hide();
    m_callTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // No editing or selection: the table only shows state and holds the buttons.
    m_callTable->setSelectionMode(QAbstractItemView::NoSelection);
    m_callTable->setWordWrap(false);
    m_callTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_callTable->horizontalHeader()->setStretchLastSection(true);

    m_callerBox = new QComboBox(this);
    m_callerBox->setObjectName(u"callerBox"_s);
    auto *callMeButton = new QPushButton(u"Call me"_s, this);
    callMeButton->setObjectName(u"callMeButton"_s);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(u"A contact calls you:"_s, this));
    row->addWidget(m_callerBox);
    row->addWidget(callMeButton);
    row->addStretch();

    // A call that ends between two of the program's reads: armed here, it ends as soon as the
    // program's next such command has been served.
    auto *endCallBox = new QSpinBox(this);
    endCallBox->setObjectName(u"endCallId"_s);
    endCallBox->setRange(1, 999999);
    auto *endCommand = new QLineEdit(u"SEARCH ACTIVECALLS"_s, this);
    endCommand->setObjectName(u"endCallCommand"_s);
    auto *endButton = new QPushButton(u"Arm"_s, this);
    endButton->setObjectName(u"endCallArm"_s);
    auto *endRow = new QHBoxLayout;
    endRow->addWidget(new QLabel(u"The contact hangs up call"_s, this));
    endRow->addWidget(endCallBox);
    endRow->addWidget(new QLabel(u"once the program has sent"_s, this));
    endRow->addWidget(endCommand, 1);
    endRow->addWidget(endButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_callTable, 1);
    layout->addLayout(row);
    layout->addLayout(endRow);

    connect(callMeButton, &QPushButton::clicked, this, [this] {
        // The handle is the item's data, not its shown label; with no contacts it is empty and is
        // passed on for the World to judge.
        const QString handle = m_callerBox->currentData().toString();
        emit reported(m_world->callLocalUser(handle), u"%1 calls you"_s.arg(handle));
    });
    connect(endButton, &QPushButton::clicked, this, [this, endCallBox, endCommand] {
        const int call = endCallBox->value();
        // A call id the World does not have now, or an empty command, is reported and not armed.
        if (!m_world->call(call) || endCommand->text().isEmpty()) {
            emit status(u"Not armed: there is no call %1, or no command."_s.arg(call));
            return;
        }
        m_control->EndCallWhenServed(endCommand->text(), call);
        emit status(u"Call %1 ends once \"%2\" has been served."_s.arg(call).arg(endCommand->text()));
    });
}

void CallPanel::refresh()
{
    const QList<Call> calls = m_world->calls();
    // Going to zero rows first deletes every old item and cell widget, so no button stays bound to
    // an old state.
    m_callTable->setRowCount(0);
    m_callTable->setRowCount(int(calls.size()));
    // Newest first: the call a person acts on is usually the last one made.
    int row = 0;
    // Reverse walk: row 0 holds the last call in the World's list.
    for (auto it = calls.crbegin(); it != calls.crend(); ++it, ++row) {
        const Call &call = *it;
        const bool ended = Protocol::isCallEnded(call.status);
        const bool incoming = call.direction == Call::Incoming;
        const bool ringing = Protocol::isCallRinging(call.status);
        const bool held = call.status == Protocol::CallLocalHold;

        auto setText = [&](int column, const QString &text) {
            auto *item = new QTableWidgetItem(text);
            // Greyed in the window's colours, which a style may give a group box apart.
            if (ended)
                item->setForeground(window()->palette().color(QPalette::Disabled, QPalette::Text));
            m_callTable->setItem(row, column, item);
        };
        setText(IdColumn, QString::number(call.id));
        // Stored as data so updateDurations can find the call without reading the text.
        m_callTable->item(row, IdColumn)->setData(CallIdRole, call.id);
        setText(ContactColumn, call.partner);
        setText(DirectionColumn, incoming ? u"incoming"_s : u"outgoing"_s);
        // Built as "<text> (<WORD>)", then ": <failure text>" when the call has a failure reason
        // and ", conference <id>" when it belongs to one.
        QString status =
            u"%1 (%2)"_s.arg(Protocol::callStatusText(call.status), Protocol::callStatusWord(call.status));
        if (call.failureReason != Protocol::FailureNone)
            status += u": %1"_s.arg(Protocol::callFailureText(call.failureReason));
        if (call.confId != 0)
            status += u", conference %1"_s.arg(call.confId);
        setText(StatusColumn, status);
        setText(DurationColumn, durationText(m_world->callDuration(call)));

        // Copied for the button lambdas, which outlive the reference into the local call list.
        const qint64 id = call.id;
        auto *remote = new QWidget(m_callTable);
        auto *remoteLayout = new QHBoxLayout(remote);
        remoteLayout->setContentsMargins(2, 0, 2, 0);
        remoteLayout->setSpacing(2);
        // The remote side answers, refuses or is busy only on an outgoing call that still rings;
        // an incoming ringing call is answered with the local buttons.
        const bool remoteRinging = ringing && !incoming;
        const std::pair<QString, std::function<Outcome()>> remoteActions[] = {
            {u"Answer"_s, [this, id] { return m_world->remoteAnswer(id); }},
            {u"Refuse"_s, [this, id] { return m_world->remoteRefuse(id); }},
            {u"Busy"_s, [this, id] { return m_world->remoteBusy(id); }},
            {u"Hang up"_s, [this, id] { return m_world->remoteHangUp(id); }},
        };
        // In the order of remoteActions: three ringing-only actions, then hang up for any call not
        // ended.
        const bool remoteEnabled[] = {remoteRinging, remoteRinging, remoteRinging, !ended};
        for (int i = 0; i < 4; ++i) {
            const auto &[text, action] = remoteActions[i];
            // Object names such as remoteAnswer or remoteHangup come from the button text with its
            // blank removed.
            QToolButton *button =
                actionButton(text, u"remote"_s + QString(text).remove(u' '), remoteEnabled[i], remote);
            // text and action are copied into the lambda, because the arrays last only for this
            // loop iteration.
            connect(button, &QToolButton::clicked, this, [this, text, action, id] {
                emit reported(action(), u"Remote side: %1 on call %2"_s.arg(text.toLower()).arg(id));
            });
            remoteLayout->addWidget(button);
        }
        m_callTable->setCellWidget(row, RemoteColumn, remote);

        auto *local = new QWidget(m_callTable);
        auto *localLayout = new QHBoxLayout(local);
        localLayout->setContentsMargins(2, 0, 2, 0);
        localLayout->setSpacing(2);
        const std::pair<QString, std::function<Outcome()>> localActions[] = {
            {u"Answer"_s, [this, id] { return m_world->answerCall(id); }},
            {u"Hold"_s, [this, id] { return m_world->holdCall(id); }},
            {u"Resume"_s, [this, id] { return m_world->resumeCall(id); }},
            {u"Hang up"_s, [this, id] { return m_world->hangUpCall(id); }},
        };
        // Only a call in progress or held by the remote side can be put on hold locally; Resume
        // works only from local hold.
        const bool holdable =
            call.status == Protocol::CallInProgress || call.status == Protocol::CallRemoteHold;
        // Answer is enabled only on a ringing incoming call; hang up on any call not yet ended.
        const bool localEnabled[] = {incoming && ringing, holdable, held, !ended};
        for (int i = 0; i < 4; ++i) {
            const auto &[text, action] = localActions[i];
            QToolButton *button =
                actionButton(text, u"local"_s + QString(text).remove(u' '), localEnabled[i], local);
            connect(button, &QToolButton::clicked, this, [this, text, action, id] {
                emit reported(action(), u"You: %1 on call %2"_s.arg(text.toLower()).arg(id));
            });
            localLayout->addWidget(button);
        }
        m_callTable->setCellWidget(row, LocalColumn, local);
    }
    // Row heights are set after all cell widgets are in, so the button rows fit.
    m_callTable->resizeRowsToContents();
    // Fills the durations and starts or stops the timer for the new set of calls.
    updateDurations();
}

void CallPanel::updateDurations()
{
    bool talking = false;
    for (int row = 0; row < m_callTable->rowCount(); ++row) {
        // Rows without an id or duration item, or whose call the World no longer has, are skipped.
        const QTableWidgetItem *idItem = m_callTable->item(row, IdColumn);
        QTableWidgetItem *durationItem = m_callTable->item(row, DurationColumn);
        const std::optional<Call> call =
            idItem ? m_world->call(idItem->data(CallIdRole).toLongLong()) : std::nullopt;
        if (!call || !durationItem)
            continue;
        durationItem->setText(durationText(m_world->callDuration(*call)));
        // answeredMs below zero marks a call never answered; a call counts as talking from its
        // answer until it ends.
        talking = talking || (call->answeredMs >= 0 && !Protocol::isCallEnded(call->status));
    }
    // Tick only while a duration can change, so an idle window costs nothing.
    if (talking && !m_durationTimer->isActive())
        m_durationTimer->start();
    else if (!talking)
        m_durationTimer->stop();
}

void CallPanel::refreshCallers()
{
    // Remembered by handle, so a rebuilt list keeps the chosen caller; if that contact is gone,
    // the first contact is chosen.
    const QString previousCaller = m_callerBox->currentData().toString();
    m_callerBox->clear();
    for (const Contact &contact : m_world->contacts())
        m_callerBox->addItem(ContactPanel::label(contact), contact.handle);
    const int index = m_callerBox->findData(previousCaller);
    m_callerBox->setCurrentIndex(index >= 0 ? index : 0);
}
