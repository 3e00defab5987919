/*
 * Shows the world's chats as a list and the selected chat's messages as rows, with a line in which
 * the local user or another member of that chat writes. refresh rebuilds the list and keeps the
 * selection by chat name, then calls showChat, which rebuilds the header, the choice of sender and
 * every message row from the world. addMessage adds a row only for a message in the selected chat;
 * for any other chat it makes that chat's list entry bold, and showChat clears the bold again.
 * m_messageItems maps message ids to their rows so that updateMessage can change a row in place.
 * What the person does and the world's answer leave through reported.
 */
#include "chatpanel.h"

#include "protocol.h"
#include "protocolextras.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Each list item keeps the chat's name under this role, because the text it shows is a title that
// can differ from the name; every lookup goes by this data.
constexpr int NameRole = Qt::UserRole;
// Huge bodies are shown cut, so one message cannot make the window crawl.
constexpr qsizetype MessageDisplayLength = 2000;

// A dialog is titled after its first member who is not the local handle, so members {me, alice}
// with local "me" give "Dialog with alice"; a dialog with no such member falls through to the
// topic-or-name title.
QString chatTitle(const Chat &chat, const QString &localHandle)
{
    const QString mark = chat.bookmarked ? u"★ "_s : QString();
    if (chat.dialog) {
        for (const QString &member : chat.members) {
            if (member != localHandle)
                return mark + u"Dialog with %1"_s.arg(member);
        }
    }
    // The topic wins over the name when set; the bookmark star prefixes every title.
    const QString title = chat.topic.isEmpty() ? chat.name : chat.topic;
    return mark + (chat.left ? u"%1 (left)"_s.arg(title) : title);
}

QString shownBody(const Message &message)
{
    QString body = message.body;
    // A 2500-character body shows its first 2000 characters, then "… (500 more characters)".
    if (body.size() > MessageDisplayLength)
        body = body.left(MessageDisplayLength) +
               u"… (%1 more characters)"_s.arg(body.size() - MessageDisplayLength);
    // Any non-empty editedBy marks the message as edited.
    return message.editedBy.isEmpty() ? body : body + u"  (edited)"_s;
}

} // namespace

ChatPanel::ChatPanel(World *world, QWidget *parent)
    : QGroupBox(u"Chats"_s, parent)
    , m_world(world)
{
    m_chatList = new QListWidget(this);
    m_chatList->setObjectName(u"chatList"_s);

    m_chatHeader = new QLabel(this);
    m_chatHeader->setObjectName(u"chatHeader"_s);
    m_chatHeader->setTextFormat(Qt::PlainText);
    m_chatHeader->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_chatHeader->setWordWrap(true);
    m_bookmarkBox = new QCheckBox(u"Bookmarked"_s, this);
    m_bookmarkBox->setObjectName(u"bookmarkBox"_s);
    auto *clearButton = new QPushButton(u"Clear chat history"_s, this);
    clearButton->setObjectName(u"clearHistoryButton"_s);
    clearButton->setToolTip(u"Every message of every chat goes, as the client's CLEAR CHATHISTORY does"_s);
    auto *headerRow = new QHBoxLayout;
    headerRow->addWidget(m_chatHeader, 1);
    headerRow->addWidget(m_bookmarkBox, 0, Qt::AlignTop);
    headerRow->addWidget(clearButton, 0, Qt::AlignTop);

    m_messageView = new QTreeWidget(this);
    m_messageView->setObjectName(u"messageView"_s);
    m_messageView->setHeaderLabels({u"Time"_s, u"From"_s, u"Message"_s, u"Status"_s});
    m_messageView->setRootIsDecorated(false);
    m_messageView->setUniformRowHeights(false);
    m_messageView->setWordWrap(true);
    m_messageView->header()->setStretchLastSection(false);
    m_messageView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_messageView->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_messageView->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_messageView->header()->setSectionResizeMode(3, QHeaderView::ResizeToContents);

    m_senderBox = new QComboBox(this);
    m_senderBox->setObjectName(u"senderBox"_s);
    m_senderBox->setToolTip(u"Who writes: you, or a member of the chat"_s);
    m_messageInput = new QLineEdit(this);
    m_messageInput->setObjectName(u"messageInput"_s);
    m_messageInput->setPlaceholderText(u"Type a message (\"/host\", \"/join\", ...) and press Enter"_s);
    auto *sendButton = new QPushButton(u"Send"_s, this);
    sendButton->setObjectName(u"sendButton"_s);

    auto *inputRow = new QHBoxLayout;
    inputRow->addWidget(new QLabel(u"As"_s, this));
    inputRow->addWidget(m_senderBox);
    inputRow->addWidget(m_messageInput, 1);
    inputRow->addWidget(sendButton);

    auto *right = new QWidget(this);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addLayout(headerRow);
    rightLayout->addWidget(m_messageView, 1);
    rightLayout->addLayout(inputRow);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(m_chatList);
    split->addWidget(right);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(split);

    // refresh blocks this signal while it rebuilds the list and then calls showChat once itself,
    // so the chat is not shown again for each item set current.
    connect(m_chatList, &QListWidget::currentItemChanged, this, &ChatPanel::showChat);
    connect(m_messageInput, &QLineEdit::returnPressed, this, &ChatPanel::sendMessage);
    connect(sendButton, &QPushButton::clicked, this, &ChatPanel::sendMessage);
    // Does nothing when no chat is selected; showChat sets the box under a signal blocker, so
    // showing a chat never writes its bookmark back to the world.
    connect(m_bookmarkBox, &QCheckBox::toggled, this, [this](bool on) {
        const QString chat = selectedChat();
        if (!chat.isEmpty())
            emit reported(m_world->setBookmarked(chat, on),
                          on ? u"Chat bookmarked"_s : u"Bookmark removed"_s);
    });
    connect(clearButton, &QPushButton::clicked, this, [this] {
        m_world->clearChatHistory();
        emit reported(Outcome::success(), u"Chat history cleared"_s);
    });
}

QString ChatPanel::selectedChat() const
{
    const QListWidgetItem *item = m_chatList->currentItem();
    // An empty string means no chat is selected.
    return item ? item->data(NameRole).toString() : QString();
}

void ChatPanel::refresh()
{
    // The selection is remembered by name because clear() destroys the items.
    const QString previous = selectedChat();
    {
        const QSignalBlocker blocker(m_chatList);
        m_chatList->clear();
        for (const Chat &chat : m_world->chats()) {
            auto *item = new QListWidgetItem(chatTitle(chat, m_world->account().handle), m_chatList);
            item->setData(NameRole, chat.name);
            item->setToolTip(chat.name);
            if (chat.name == previous)
                m_chatList->setCurrentItem(item);
        }
        // Falls back to the first chat when the previous one is gone or none was selected; an
        // empty list leaves no selection, and showChat then clears the header.
        if (!m_chatList->currentItem() && m_chatList->count() > 0)
            m_chatList->setCurrentRow(0);
    }
    showChat();
}

void ChatPanel::showChat()
{
    const std::optional<Chat> chat = m_world->chat(selectedChat());
    m_messageView->clear();
    // The rows go with clear(), so their pointers must leave the map at the same time, or
    // updateMessage would touch deleted items.
    m_messageItems.clear();
    // Read before the box is cleared, so the same sender stays chosen across a rebuild or a switch
    // of chat when they are in the new chat; otherwise index 0, the local user, is chosen.
    const QString previousSender = m_senderBox->currentData().toString();
    m_senderBox->clear();
    if (!chat) {
        m_chatHeader->clear();
        m_bookmarkBox->setEnabled(false);
        return;
    }
    {
        const QSignalBlocker blocker(m_bookmarkBox);
        m_bookmarkBox->setEnabled(true);
        m_bookmarkBox->setChecked(chat->bookmarked);
    }
    // Showing a chat counts as reading it, so the bold set by addMessage for messages written
    // elsewhere is removed.
    if (QListWidgetItem *item = m_chatList->currentItem()) {
        QFont font = item->font();
        font.setBold(false);
        item->setFont(font);
    }
    QStringList members;
    for (const ChatMember &member : m_world->chatMembers(chat->name))
        members.append(u"%1 (%2)"_s.arg(member.handle, ProtocolExtras::chatRoleWord(member.role).toLower()));
    m_chatHeader->setText(u"%1\nMembers: %2\nStatus: %3"_s.arg(
        chat->name, members.join(u", "_s), Protocol::chatStatusWord(World::chatStatus(*chat))));
    const QString local = m_world->account().handle;
    // The local user is always the first entry, which is what the fallback to index 0 relies on.
    m_senderBox->addItem(u"%1 (you)"_s.arg(local), local);
    for (const QString &member : chat->members) {
        if (member != local)
            m_senderBox->addItem(member, member);
    }
    const int index = m_senderBox->findData(previousSender);
    m_senderBox->setCurrentIndex(index >= 0 ? index : 0);
    // Each message goes through addMessage, which looks it up again by id; since its chat is now
    // the selected one, each gets a row.
    for (const Message &message : m_world->messages(chat->name))
        addMessage(message.id);
}

void ChatPanel::addMessage(qint64 id)
{
    const std::optional<Message> message = m_world->message(id);
    if (!message)
        return;
    // A message in another chat gets no row; only its chat's entry turns bold until that chat is
    // shown.
    if (message->chatName != selectedChat()) {
        // Show the person where something new was written.
        for (int row = 0; row < m_chatList->count(); ++row) {
            QListWidgetItem *item = m_chatList->item(row);
            if (item->data(NameRole).toString() == message->chatName) {
                QFont font = item->font();
                font.setBold(true);
                item->setFont(font);
            }
        }
        return;
    }
    auto *item = new QTreeWidgetItem(m_messageView);
    item->setText(0, message->wallTime.toLocalTime().toString(u"HH:mm:ss"_s));
    item->setText(1, message->sender);
    item->setText(2, shownBody(*message));
    item->setText(3, Protocol::messageStatusWord(message->status));
    // The local user's own messages have their sender drawn in a fixed blue.
    if (message->sender == m_world->account().handle)
        item->setForeground(1, QColor(0x1d, 0x4e, 0x89));
    m_messageItems.insert(id, item);
    m_messageView->scrollToItem(item);
}

void ChatPanel::updateMessage(qint64 id)
{
    // value() gives null for an id with no row, such as a message in another chat, and then
    // nothing changes; only the body and status columns are rewritten.
    QTreeWidgetItem *item = m_messageItems.value(id);
    const std::optional<Message> message = m_world->message(id);
    if (item && message) {
        item->setText(2, shownBody(*message));
        item->setText(3, Protocol::messageStatusWord(message->status));
    }
}

void ChatPanel::sendMessage()
{
    const QString chat = selectedChat();
    const QString text = m_messageInput->text();
    // With no chat or no text nothing is sent and nothing is reported.
    if (chat.isEmpty() || text.isEmpty())
        return;
    const QString sender = m_senderBox->currentData().toString();
    // The sender can be any member picked in the box, not only the local user.
    const Outcome outcome = m_world->say(sender, chat, text);
    emit reported(outcome, u"%1 wrote in the chat"_s.arg(sender));
    // On failure the text stays in the input so the person can change it and send again.
    if (outcome.ok())
        m_messageInput->clear();
}
