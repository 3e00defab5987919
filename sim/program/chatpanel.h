#pragma once

#include "world.h"

#include <QGroupBox>
#include <QHash>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The chats: the world's chats, the selected chat's messages, and a line in which the local user
// or a member of the chat writes in it.
class ChatPanel final : public QGroupBox
{
    Q_OBJECT
public:
    explicit ChatPanel(World *world, QWidget *parent = nullptr);

    void refresh(); // the list of chats, keeping the selected one
    void addMessage(qint64 id);
    void updateMessage(qint64 id);

signals:
    // What the person did and how the world took it, for the window's status line.
    void reported(const Outcome &outcome, const QString &action);

private:
    void showChat();
    void sendMessage();
    QString selectedChat() const;

    World *m_world;

    QListWidget *m_chatList = nullptr;
    QLabel *m_chatHeader = nullptr;
    QCheckBox *m_bookmarkBox = nullptr;
    QTreeWidget *m_messageView = nullptr;
    QComboBox *m_senderBox = nullptr;
    QLineEdit *m_messageInput = nullptr;
    QHash<qint64, QTreeWidgetItem *> m_messageItems;
};
