#pragma once

#include <QGroupBox>

class QTableWidget;
class World;
struct Contact;

// The contacts, each with what they do when the local user calls them, changed in place.
class ContactPanel final : public QGroupBox
{
    Q_OBJECT
public:
    explicit ContactPanel(World *world, QWidget *parent = nullptr);

    void refresh();

    // How the window names a contact: "handle (Full Name)", or the handle alone.
    static QString label(const Contact &contact);

private:
    World *m_world;

    QTableWidget *m_contactTable = nullptr;
};
