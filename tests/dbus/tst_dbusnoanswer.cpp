// The client layer over the real session bus against a scripted client that misbehaves: it
// waits on nobody while a handler runs, and a client that stops answering with a backlog of
// notifications costs one time-out, not one per notification.

#include "dbustransport.h"
#include "protocol.h"
#include "scriptedclient.h"
#include "simprocess.h"
#include "skypeclient.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Chat messages 1.. with the body "message <id>".
QString chatReply(const QString &command)
{
    static const QRegularExpression body(uR"(^GET CHATMESSAGE (\d+) BODY$)"_s);
    if (const QRegularExpressionMatch m = body.match(command); m.hasMatch())
        return u"CHATMESSAGE %1 BODY message %1"_s.arg(m.captured(1));
    return ScriptedClient::defaultReply(command);
}

QStringList messageNotifications(int count)
{
    QStringList texts;
    for (int id = 1; id <= count; ++id)
        texts.append(u"CHATMESSAGE %1 STATUS RECEIVED"_s.arg(id));
    return texts;
}

struct Program
{
    Program()
        : skype(std::make_unique<DBusTransport>())
    {}

    bool attach()
    {
        skype.Attach(Protocol::Version, false);
        return QTest::qWaitFor([&] { return skype.AttachmentStatus() == Protocol::AttachSuccess; }, 5000);
    }

    SkypeClient skype;
};

} // namespace

class TestDBusNoAnswer final : public QObject
{
    Q_OBJECT

private slots:
    void notifyIsAnsweredBeforeItsHandlerEnds()
    {
        ScriptedClient client(chatReply);
        QVERIFY(client.start());
        Program program;
        QVERIFY(program.attach());

        // The handler waits (as an add does) until the client has its answer to the Notify;
        // a handler that held the answer back would wait for ever.
        bool answeredDuringHandler = false;
        connect(&program.skype, &SkypeClient::OnMessageStatus, this, [&](const SkypeChatMessage &, int) {
            answeredDuringHandler =
                QTest::qWaitFor([&] { return client.notificationsAnswered() == 1; }, 5000);
        });
        client.notify(messageNotifications(1));
        QTRY_VERIFY(answeredDuringHandler);
    }

    void silentClientWithBacklogCostsOneTimeOut()
    {
        constexpr int Backlog = 50;
        ScriptedClient client(chatReply);
        QVERIFY(client.start());
        Program program;
        program.skype.setCommandTimeout(300);
        program.skype.setProbeInterval(50);
        QVERIFY(program.attach());

        QStringList handled; // body read, or the error
        connect(&program.skype, &SkypeClient::OnMessageStatus, this,
                [&](const SkypeChatMessage &message, int) {
                    try {
                        handled.append(message.Body());
                    } catch (const SkypeError &error) {
                        handled.append(error.text());
                    }
                });
        QList<bool> answering;
        connect(&program.skype, &SkypeClient::OnAnsweringChanged, this,
                [&](bool now, const QString &) { answering.append(now); });

        client.setAnswering(false);
        client.notify(messageNotifications(Backlog));
        QTRY_COMPARE(answering, QList<bool>{false});
        QCOMPARE(handled.size(), 1);
        QVERIFY2(handled.constFirst().contains(u"did not answer \"GET CHATMESSAGE 1 BODY\" within 0.3 s"_s),
                 qPrintable(handled.constFirst()));
        QTRY_COMPARE(program.skype.pendingNotifications(), qsizetype(Backlog - 1));

        // While it is silent, only probes reach it; the backlog waits.
        QTRY_VERIFY(client.commands().count(u"PING"_s) >= 2);
        QCOMPARE(client.commands().filter(u"GET CHATMESSAGE"_s).size(), 1);
        QCOMPARE(handled.size(), 1);

        // Back: every waiting message is handled, in order.
        client.setAnswering(true);
        QTRY_COMPARE(answering, (QList<bool>{false, true}));
        QTRY_COMPARE(handled.size(), Backlog);
        for (int id = 2; id <= Backlog; ++id)
            QCOMPARE(handled.at(id - 1), u"message %1"_s.arg(id));
    }
};

LUMOTALK_PRIVATE_BUS_MAIN(TestDBusNoAnswer, QCoreApplication)

#include "tst_dbusnoanswer.moc"
