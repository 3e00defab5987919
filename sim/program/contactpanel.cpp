/*
 * Lists the world's contacts in a table, with a box per contact for what they do when called and a
 * delay in milliseconds, and writes each change back to the world. refresh rebuilds every row from
 * the world; an edit reaches the world only through a queued call, after the editing control's
 * signal has returned.
 */
#include "contactpanel.h"

#include "world.h"

#include <QComboBox>
#include <QHeaderView>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ContactPanel::ContactPanel(World *world, QWidget *parent)
    : QGroupBox(u"Contacts: what each does when you call"_s, parent)
    , m_world(world)
{
    m_contactTable = new QTableWidget(0, 3, this);
    m_contactTable->setObjectName(u"contactTable"_s);
    m_contactTable->setHorizontalHeaderLabels({u"Contact"_s, u"Behaviour"_s, u"After (ms)"_s});
    m_contactTable->verticalHeader()->hide();
    m_contactTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_contactTable->setSelectionMode(QAbstractItemView::NoSelection);
    m_contactTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_contactTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_contactTable);
}

QString ContactPanel::label(const Contact &contact)
{
    // A contact "alice" with full name "Alice Smith" gives "alice (Alice Smith)".
    return contact.fullName.isEmpty() ? contact.handle : u"%1 (%2)"_s.arg(contact.handle, contact.fullName);
}

void ContactPanel::refresh()
{
    const QList<Contact> contacts = m_world->contacts();
    // Setting the count and then every cell replaces what earlier rows held, cell widgets
    // included, so each refresh wires up new controls.
    m_contactTable->setRowCount(int(contacts.size()));
    int row = 0;
    for (const Contact &contact : contacts) {
        m_contactTable->setItem(row, 0, new QTableWidgetItem(label(contact)));

        const QString handle = contact.handle;
        auto *kindBox = new QComboBox(m_contactTable);
        kindBox->setObjectName(u"behaviour_"_s + handle);
        // The order of these entries must match Behaviour::Kind, because the index is cast to the
        // kind and back.
        kindBox->addItems({u"answers"_s, u"refuses"_s, u"is busy"_s, u"does not answer (missed)"_s,
                           u"rings for ever"_s, u"is offline"_s, u"goes to voicemail"_s,
                           u"answers, then holds"_s});
        kindBox->setCurrentIndex(int(contact.behaviour.kind));
        auto *delayBox = new QSpinBox(m_contactTable);
        delayBox->setRange(0, 600000);
        delayBox->setSingleStep(500);
        delayBox->setValue(contact.behaviour.delayMs);
        const Behaviour::Kind kind = contact.behaviour.kind;
        // The delay is editable only for these four kinds, as the row is built.
        const bool timed = kind == Behaviour::Answer || kind == Behaviour::Refuse ||
                           kind == Behaviour::Voicemail || kind == Behaviour::AnswerHold;
        delayBox->setEnabled(timed);
        m_contactTable->setCellWidget(row, 1, kindBox);
        m_contactTable->setCellWidget(row, 2, delayBox);

        // Both controls are read together, so either edit sends the whole behaviour; handle and
        // behaviour are captured by value.
        auto apply = [this, handle, kindBox, delayBox] {
            Behaviour behaviour;
            behaviour.kind = Behaviour::Kind(kindBox->currentIndex());
            behaviour.delayMs = delayBox->value();
            // The world tells the window of the change; rebuild after this control's signal is done.
            QMetaObject::invokeMethod(
                this, [this, handle, behaviour] { m_world->setBehaviour(handle, behaviour); },
                Qt::QueuedConnection);
        };
        connect(kindBox, &QComboBox::currentIndexChanged, this, apply);
        // editingFinished rather than valueChanged, so a value is sent once the person is done,
        // not at each keystroke.
        connect(delayBox, &QSpinBox::editingFinished, this, apply);
        ++row;
    }
    m_contactTable->resizeRowsToContents();
}
