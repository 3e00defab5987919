#include "conference.h"

#include <protocol.h>

#include <QTimer>

using namespace Qt::StringLiterals;

Conference::Conference(ConferenceHost &host, QObject *parent)
    : QObject(parent)
    , m_host(host)
{}

void Conference::endHosting()
{
    hostedChat.reset();
    hosting = false;
    m_members.clear();
}

void Conference::attachmentChanged(int status)
{
    if (status == Protocol::AttachNotAvailable) {
        // The client left the bus (or another took its place): its calls and chats are not
        // there any more, and what was held for an add went with them.
        ++m_clientEpoch;
        m_leftover.reset();
        if (hosting) {
            m_host.logLine(u"Skype went away, so hosting has ended."_s);
            m_host.logLine(u"To start hosting again, type /host in Skype chat."_s);
        }
        endHosting();
        return;
    }
    if (status != Protocol::AttachSuccess || !m_leftover)
        return;
    // After the attach handler has written its banner, so these lines stay in the log.
    QTimer::singleShot(0, this, [this] {
        SkypeClient *skype = m_host.skype();
        if (!m_leftover || !skype || skype->AttachmentStatus() != Protocol::AttachSuccess)
            return;
        const AddTrace trace = *std::exchange(m_leftover, std::nullopt);
        tidyUp(*skype, trace, QDeadlineTimer(QDeadlineTimer::Forever));
    });
}
