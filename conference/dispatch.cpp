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

void Conference::replyInHostedChat(const QString &text)
{
    if (hostedChat)
        hostedChat->SendMessage(text);
    else
        m_host.logLine(u"No hosted chat to answer in; not sent: "_s + text);
}

void Conference::onMessageStatus(const SkypeChatMessage &message, int status)
{
    if (status != Protocol::MessageSent && status != Protocol::MessageReceived)
        return;
    const bool sent = status == Protocol::MessageSent;

    // 1. Silent: typed by the local user in any chat while hosting.
    if (hosting && sent && message.Body() == u"/silent")
        announceSilentMode();

    // 2. Remote host. Every value is read before the host state changes, so a failing read
    // cannot leave hosting set without a chat.
    if (!hosting && !sent && message.Body() == u"/remote_host") {
        const SkypeChat chat = message.Chat();
        if (m_host.remoteJoinAllowed()) {
            const QString localHandle = connectedSkype().CurrentUser().Handle();
            QSet<int> members = answeredCallIds();
            hostedChat = chat;
            hosting = true;
            m_members = std::move(members);
            hostedChat->SendMessage(hostAnnouncement(localHandle, true));
        } else {
            hostedChat = chat;
            hostedChat->SendMessage(Refusal);
        }
    }

    // 3. Remote reboot, whatever the host state, from any chat.
    // A refused one is answered where it came from and changes nothing: the host's replies
    // and "/join" stay with the hosted chat.
    if (!sent && message.Body() == u"/remote_reboot") {
        if (m_host.remoteRebootAllowed()) {
            hostedChat = message.Chat();
            hostedChat->SendMessage(u"reboot"_s);
            m_host.armRestartTimer();
        } else {
            message.Chat().SendMessage(Refusal);
        }
    }

    // 4. Host.
    if (sent && message.Body() == u"/host") {
        if (hosting) {
            m_host.logLine(u"There is already a conference call host,"_s);
            m_host.logLine(u"so we cannot host a new one."_s);
            return;
        }
        const SkypeChat chat = message.Chat();
        m_host.logLine(u"We are now hosting a conference call in "_s + chat.Topic());
        const QString localHandle = connectedSkype().CurrentUser().Handle();
        QSet<int> members = answeredCallIds();
        hostedChat = chat;
        hosting = true;
        m_members = std::move(members);
        hostedChat->SendMessage(hostAnnouncement(localHandle, false));
    }

    // 5. Join. An add runs the event loop, so afterwards the message may belong to a connection
    // that has gone; the overlay then gets the body already read here.
    std::optional<QString> joinBody;
    if (hosting && !sent && hostedChat && message.ChatName() == hostedChat->Name()) {
        const QString from = message.FromHandle();
        if (from != connectedSkype().CurrentUser().Handle() && message.Body() == u"/join") {
            m_host.logLine(u"Remote join request detected."_s);
            if (refusedAsTarget(from))
                return;
            if (!canCall(from)) {
                m_host.logLine(u"There already is a call up with "_s + from);
                m_host.logLine(u"Ignoring /join"_s);
                return;
            }
            joinBody = u"/join"_s;
            addParticipant(from);
            if (m_host.closing())
                return;
        }
    }

    // 6. Overlay.
    if (m_host.overlayMode())
        m_host.addComment(joinBody ? *joinBody : message.Body());
}
