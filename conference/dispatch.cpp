#include "calllist.h"
#include "conference.h"

#include <protocol.h>

using namespace Qt::StringLiterals;

namespace {

const QString Refusal = u"It is not possible to use it."_s;

// The local user's handle first, then the pieces; the long form lists the remote commands too.
QString hostAnnouncement(const QString &localHandle, bool withRemoteCommands)
{
    QString text =
        localHandle + u" is now hosting a conference call."_s + u" Type /join to join the conference."_s;
    if (withRemoteCommands)
        text += u"\n"_s + u"Type /remote_reboot  Reboot the software."_s + u"\n"_s + u"Type /remote_host"_s;
    return text;
}

} // namespace

SkypeClient &Conference::connectedSkype() const
{
    SkypeClient *skype = m_host.skype();
    if (!skype)
        throw SkypeError::notConnected(u"There is no connection to Skype."_s);
    return *skype;
}

QCoro::Task<> Conference::replyInHostedChat(QString text)
{
    if (hostedChat) {
        const SkypeChat chat = *hostedChat; // hosting may end while the message is sent
        co_await chat.SendMessage(text);
    } else
        m_host.logLine(u"No hosted chat to answer in; not sent: "_s + text);
}

// Each step reads afresh what it needs, as the client's own events would: nothing is cached
// between steps, so a step sees what the one before it changed. Every awaited read stands in a
// statement of its own.
QCoro::Task<> Conference::onMessageStatus(SkypeChatMessage message, int status, EventHold hold)
{
    std::optional<SkypeError> vanished;
    try {
        co_await handleMessage(message, status, hold);
    } catch (const SkypeError &error) {
        if (!isVanishedMessage(error))
            throw;
        vanished = error;
    }
    // The chat's history was cleared before the message was read: there is nothing to act on.
    if (vanished)
        m_host.logLine(u"Message %1 was gone before it could be read ("_s.arg(message.Id()) +
                       describeError(*vanished) + u")."_s);
}

QCoro::Task<> Conference::handleMessage(SkypeChatMessage message, int status, EventHold &hold)
{
    if (status != Protocol::MessageSent && status != Protocol::MessageReceived)
        co_return;
    const bool sent = status == Protocol::MessageSent;
    // A reply already on its way may resume this flow after a restart or the client's leaving:
    // from then on it changes nothing, since its message, chat and client belong to the past.
    const quint64 generation = m_host.connectionGeneration();
    const quint64 clientEpoch = m_clientEpoch;
    const auto outdated = [&] {
        return m_host.connectionGeneration() != generation || m_clientEpoch != clientEpoch;
    };

    // 1. Silent: typed by the local user in any chat while hosting.
    if (hosting && sent) {
        const QString body = co_await message.Body();
        if (body == u"/silent")
            co_await announceSilentMode();
    }

    // 2. Remote host. Every value is read before the host state changes, so a failing read
    // cannot leave hosting set without a chat.
    if (!hosting && !sent) {
        const QString body = co_await message.Body();
        if (body == u"/remote_host") {
            const SkypeChat chat = co_await message.Chat();
            if (m_host.remoteJoinAllowed()) {
                const QString localHandle = co_await connectedSkype().CurrentUser().Handle();
                QSet<int> members = co_await answeredCallIds();
                if (outdated())
                    co_return;
                hostedChat = chat;
                hosting = true;
                m_members = std::move(members);
                co_await chat.SendMessage(hostAnnouncement(localHandle, true));
            } else {
                if (outdated())
                    co_return;
                hostedChat = chat;
                co_await chat.SendMessage(Refusal);
            }
        }
    }

    // 3. Remote reboot, whatever the host state, from any chat.
    // A refused one is answered where it came from and changes nothing: the host's replies
    // and "/join" stay with the hosted chat.
    if (!sent) {
        const QString body = co_await message.Body();
        if (body == u"/remote_reboot") {
            const SkypeChat chat = co_await message.Chat();
            if (outdated())
                co_return;
            if (m_host.remoteRebootAllowed()) {
                hostedChat = chat;
                co_await chat.SendMessage(u"reboot"_s);
                m_host.armRestartTimer();
            } else {
                co_await chat.SendMessage(Refusal);
            }
        }
    }

    // 4. Host.
    if (sent) {
        const QString body = co_await message.Body();
        if (body == u"/host") {
            if (hosting) {
                m_host.logLine(u"There is already a conference call host,"_s);
                m_host.logLine(u"so we cannot host a new one."_s);
                co_return;
            }
            const SkypeChat chat = co_await message.Chat();
            const QString topic = co_await chat.Topic();
            m_host.logLine(u"We are now hosting a conference call in "_s + topic);
            const QString localHandle = co_await connectedSkype().CurrentUser().Handle();
            QSet<int> members = co_await answeredCallIds();
            if (outdated())
                co_return;
            hostedChat = chat;
            hosting = true;
            m_members = std::move(members);
            co_await chat.SendMessage(hostAnnouncement(localHandle, false));
        }
    }

    // 5. Join. An add waits for its call, so afterwards the message may belong to a connection
    // that has gone; the overlay then gets the body already read here.
    std::optional<QString> joinBody;
    bool inHostedChat = false;
    QString chatName;
    if (hosting && !sent && hostedChat && !outdated()) {
        // A copy: hosting may end (and the chat go) while the name is read.
        const SkypeChat chat = *hostedChat;
        chatName = co_await message.ChatName();
        const QString hostedName = co_await chat.Name();
        inHostedChat = chatName == hostedName && !outdated();
    }
    if (inHostedChat) {
        const QString from = co_await message.FromHandle();
        const QString localHandle = co_await connectedSkype().CurrentUser().Handle();
        bool isJoin = false;
        if (from != localHandle) {
            const QString body = co_await message.Body();
            isJoin = body == u"/join";
        }
        if (isJoin) {
            m_host.logLine(u"Remote join request detected."_s);
            if (refusedAsTarget(from))
                co_return;
            const bool callable = co_await canCall(from);
            if (!callable) {
                co_await refuseJoinWithCallUp(from, chatName);
                co_return;
            }
            joinBody = u"/join"_s;
            co_await addParticipant(from, chatName, hold);
            if (m_host.closing())
                co_return;
        }
    }

    // 6. Overlay.
    if (m_host.overlayMode()) {
        if (!joinBody)
            joinBody = co_await message.Body();
        m_host.addComment(*joinBody);
    }
}
