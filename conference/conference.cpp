#include "conference.h"

#include "calllist.h"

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
        if (CallWait *wait = runningWait())
            wait->wake(Wake::Gone);
        // What a stopped add held went with the client's calls.
        if (const std::optional<AddTrace> left = std::exchange(m_leftover, std::nullopt))
            removeRecord(left->token);
        if (hosting) {
            m_host.logLine(u"Skype went away, so hosting has ended."_s);
            m_host.logLine(u"To start hosting again, type /host in Skype chat."_s);
        }
        endHosting();
        return;
    }
    if (status != Protocol::AttachSuccess)
        return;
    // After the attach handler has written its banner, so these lines stay in the log.
    QTimer::singleShot(0, this, [this] { recoverAfterAttach(); });
}

QCoro::Task<> Conference::recoverAfterAttach()
{
    SkypeClient *skype = m_host.skype();
    if (!skype || skype->AttachmentStatus() != Protocol::AttachSuccess || m_host.closing())
        co_return;
    try {
        // What a stopped add left is given back before it says so.
        if (m_leftover) {
            const bool givenBack = co_await giveBackLeftover(*skype);
            if (!givenBack)
                co_return;
        } else if (!m_adding) {
            // A record on disk while no add runs here was left by a run that ended mid-add.
            co_await actOnLeftRecord(*skype);
        }
        co_await sayLateAnswers(*skype);
    } catch (const std::exception &error) {
        // Both say what went wrong with the client themselves; anything else is only logged.
        m_host.logLine(QString::fromLocal8Bit(error.what()));
    }
}

QCoro::Task<bool> Conference::giveBackLeftover(SkypeClient &skype)
{
    if (!m_leftover)
        co_return true;
    const AddTrace trace = *std::exchange(m_leftover, std::nullopt);
    const bool complete = co_await tidyUp(skype, trace, Deadline::never());
    if (complete)
        removeRecord(trace.token);
    else
        m_leftover = trace; // for the next chance: an attach, the client answering again
    co_return complete;
}

QCoro::Task<> Conference::clientAnswersAgain(EventHold hold)
{
    Q_UNUSED(hold); // the notifications that waited meanwhile come after the give-back
    SkypeClient *skype = m_host.skype();
    if ((!m_leftover && m_lateAnswers.isEmpty()) || m_adding || !skype || m_host.closing())
        co_return;
    try {
        const bool givenBack = co_await giveBackLeftover(*skype);
        if (givenBack)
            co_await sayLateAnswers(*skype);
    } catch (const SkypeError &error) {
        if (error.kind() != SkypeError::Kind::Abandoned)
            m_host.logLine(describeError(error));
    }
}

void Conference::abandonWaits()
{
    if (CallWait *wait = runningWait())
        wait->wakeNow(Wake::Closing);
    // The end's give-back waiting for the add goes on now: there is no later.
    if (m_endBudget)
        m_addEnded.deliver(EndGiveBack::Incomplete);
}

void Conference::connectionChanged()
{
    if (CallWait *wait = runningWait())
        wait->wake(Wake::Gone);
}
