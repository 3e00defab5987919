// What each "/join" hears: its answer now, or, when the client cannot hear it, in order once it can.

#include "calllist.h"
#include "conference.h"

#include <protocol.h>

#include <QPointer>

using namespace Qt::StringLiterals;

QCoro::Task<> Conference::answerJoin(QString chatName, QString text)
{
    // Hosting may have ended while the request waited: it is answered where it was made.
    const SkypeChat chat = hostedChat ? *hostedChat : connectedSkype().Chat(chatName);
    co_await chat.SendMessage(text);
}

QCoro::Task<> Conference::refuseJoinWithCallUp(QString handle, QString chatName)
{
    m_host.logLine(u"There already is a call up with "_s + handle);
    m_host.logLine(u"Ignoring /join"_s);
    co_await answerJoin(chatName, u"There already is a call up with "_s + handle + u"."_s);
}

void Conference::answerLater(const JoinRequest &join, const QString &text)
{
    // Nobody hears it once the program ends.
    if (!m_host.closing())
        m_lateAnswers.append({join.chatName, text});
}

QCoro::Task<> Conference::sayLateAnswers(SkypeClient &client)
{
    // The client may go while a message is sent (a restart): its handles stay usable, it does not.
    const QPointer<SkypeClient> skype(&client);
    // Taken out first, so that two chances meeting say each answer once.
    QList<LateAnswer> answers = std::exchange(m_lateAnswers, {});
    while (!answers.isEmpty()) {
        if (!skype || skype->AttachmentStatus() != Protocol::AttachSuccess || !skype->isAnswering())
            break; // not sent: all of them wait, in order, for the next chance
        const LateAnswer next = answers.takeFirst();
        std::optional<SkypeError> failure;
        try {
            co_await skype->Chat(next.chatName).SendMessage(next.text);
        } catch (const SkypeError &error) {
            failure = error;
        }
        // Sent though no reply came (a time-out, a restart): said, as every command given up on
        // counts as carried out; the others wait for the next chance.
        if (failure && !failure->isClientError())
            break;
        if (failure)
            m_host.logLine(u"Could not say in "_s + next.chatName + u": "_s + next.text + u" ("_s +
                           describeError(*failure) + u")"_s);
    }
    m_lateAnswers = answers + std::exchange(m_lateAnswers, {});
}
