/*
 * Builds the simulator's account row and keeps it in step with the World. The person's edits go
 * straight into the World: status when an item is picked, mood on Enter, mute on toggle. Status
 * and mood changes are reported through reported(). refresh() rereads status, mood, mute and the
 * waiting authorisation requests whenever the account or a call changes. Mute is offered only
 * while some active call is answered, or to switch it off again.
 */
#include "accountbar.h"

#include "protocolextras.h"
#include "world.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

using namespace Qt::StringLiterals;

AccountBar::AccountBar(World *world, QWidget *parent)
    : QWidget(parent)
    , m_world(world)
{
    m_statusBox = new QComboBox(this);
    m_statusBox->setObjectName(u"userStatusBox"_s);
    m_statusBox->setToolTip(u"Your status, as USERSTATUS tells the programs"_s);
    // Each item carries its status number as data; setUserStatus takes it, and refresh() finds the
    // item by it.
    for (const int status :
         {ProtocolExtras::UserOnline, ProtocolExtras::UserAway, ProtocolExtras::UserNotAvailable,
          ProtocolExtras::UserDoNotDisturb, ProtocolExtras::UserInvisible, ProtocolExtras::UserSkypeMe,
          ProtocolExtras::UserOffline})
        m_statusBox->addItem(ProtocolExtras::userStatusWord(status), status);
    m_moodInput = new QLineEdit(this);
    m_moodInput->setObjectName(u"moodInput"_s);
    m_moodInput->setPlaceholderText(u"Mood (Enter sets it)"_s);
    m_moodInput->setMinimumWidth(200);
    m_muteBox = new QCheckBox(u"Mute"_s, this);
    m_muteBox->setObjectName(u"muteBox"_s);
    m_muteBox->setToolTip(u"The microphone; it can be muted only while a call talks"_s);
    m_waitingLabel = new QLabel(this);
    m_waitingLabel->setObjectName(u"waitingLabel"_s);
    m_waitingLabel->setTextFormat(Qt::PlainText);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(u"Status"_s, this));
    layout->addWidget(m_statusBox);
    layout->addWidget(m_moodInput, 1);
    layout->addWidget(m_muteBox);
    layout->addWidget(m_waitingLabel);

    // activated fires only on the person's choice, not on setCurrentIndex, so refresh() never sets
    // the status again.
    connect(m_statusBox, &QComboBox::activated, this, [this](int index) {
        // The World's Outcome is passed on as it is, with the chosen status word in the action
        // text.
        emit reported(m_world->setUserStatus(m_statusBox->itemData(index).toInt()),
                      u"Status set to %1"_s.arg(m_statusBox->itemText(index)));
    });
    connect(m_moodInput, &QLineEdit::returnPressed, this, [this] {
        m_world->setMoodText(m_moodInput->text());
        emit reported(Outcome::success(), u"Mood set"_s);
    });
    connect(m_muteBox, &QCheckBox::toggled, this, [this](bool on) {
        m_world->setMuted(on);
        // The signal blocker in refresh() keeps the re-check from toggling back into this handler.
        refresh(); // without a call it stays off
    });
    connect(m_world, &World::accountChanged, this, &AccountBar::refresh);
    connect(m_world, &World::callChanged, this, &AccountBar::refresh);
    connect(m_world, &World::callAdded, this, &AccountBar::refresh);
    refresh();
}

void AccountBar::refresh()
{
    {
        const QSignalBlocker blocker(m_statusBox);
        // A status not in the list gives findData -1, which leaves the box showing no item.
        m_statusBox->setCurrentIndex(m_statusBox->findData(m_world->userStatus()));
    }
    // Text the person is still typing is left alone until Enter; otherwise any account or call
    // change would wipe it.
    if (!m_moodInput->hasFocus())
        m_moodInput->setText(m_world->moodText());
    // True as soon as any one active call is answered.
    bool talking = false;
    for (const Call &call : m_world->activeCalls())
        talking = talking || Protocol::isCallAnswered(call.status);
    {
        const QSignalBlocker blocker(m_muteBox);
        m_muteBox->setChecked(m_world->isMuted());
        // Stays enabled while muted even without a call, so the person can still unmute.
        m_muteBox->setEnabled(talking || m_world->isMuted());
    }
    // Handles of everyone waiting: joined with commas in the label and one per line in the tool
    // tip; both are cleared when nobody waits.
    QStringList waiting;
    for (const AuthorizationRequest &request : m_world->authorizationRequests())
        waiting.append(request.handle);
    m_waitingLabel->setText(
        waiting.isEmpty() ? QString() : u"Waiting for authorisation: %1"_s.arg(waiting.join(u", "_s)));
    m_waitingLabel->setToolTip(waiting.isEmpty() ? QString() : waiting.join(u"\n"_s));
}
