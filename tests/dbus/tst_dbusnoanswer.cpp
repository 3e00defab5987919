// The client layer over the real session bus against a scripted client that misbehaves: it
// waits on nobody while a handler runs, a command waiting for a client that hangs keeps nothing
// else waiting, and a client that stops answering with a backlog of notifications costs one
// time-out, not one per notification.

#include "dbustransport.h"
#include "protocol.h"
#include "scriptedclient.h"
#include "simprocess.h"
#include "skypeclient.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <optional>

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

// The program's way with a message: it holds the notifications behind while it reads it.
QCoro::Task<> readBody([[maybe_unused]] EventHold hold, SkypeChatMessage message, QStringList *handled)
{
    try {
        handled->append(co_await message.Body());
    } catch (const SkypeError &error) {
        handled->append(error.text());
    }
}

// What one awaited command came to.
struct CommandOutcome
{
    bool done = false;
    QString value;
    std::optional<SkypeError> error;
};

QCoro::Task<> observe(QCoro::Task<QString> task, CommandOutcome *outcome)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (const SkypeError &error) {
        outcome->error = error;
    }
    outcome->done = true;
}

struct Program
{
    Program()
        : skype(std::make_unique<DBusTransport>())
    {}

    bool attach()
    {
        skype.Attach(Protocol::Version);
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

        // The handler waits until the client has its answer to the Notify; a receiver that held
        // the answer back until its handler returned would wait for ever.
        bool answeredDuringHandler = false;
        connect(&program.skype, &SkypeClient::OnMessageStatus, this, [&](const SkypeChatMessage &, int) {
            answeredDuringHandler =
                QTest::qWaitFor([&] { return client.notificationsAnswered() == 1; }, 5000);
        });
        client.notify(messageNotifications(1));
        QTRY_VERIFY(answeredDuringHandler);
    }

    void hungClientKeepsNothingElseWaiting_data()
    {
        QTest::addColumn<bool>("abandon"); // the program gives up before the time-out
        QTest::newRow("time-out") << false;
        QTest::newRow("abandoned") << true;
    }

    // While a command waits for a client that hangs, a 60 Hz timer goes on ticking and posted
    // work is done. The wait ends with the time-out (the client then counts as not answering) or
    // when the program abandons it (which says nothing about the client).
    void hungClientKeepsNothingElseWaiting()
    {
        QFETCH(bool, abandon);
        ScriptedClient client;
        QVERIFY(client.start());
        Program program;
        program.skype.setCommandTimeout(1500);
        QVERIFY(program.attach());
        QList<bool> answering;
        connect(&program.skype, &SkypeClient::OnAnsweringChanged, this,
                [&](bool now, const QString &) { answering.append(now); });

        int ticks = 0;
        QTimer frame;
        frame.setInterval(1000 / 60);
        connect(&frame, &QTimer::timeout, this, [&] { ++ticks; });
        frame.start();

        client.setAnswering(false);
        CommandOutcome outcome;
        observe(program.skype.CurrentUser().Handle(), &outcome);
        bool posted = false;
        QTimer::singleShot(0, this, [&] { posted = true; });
        QTRY_VERIFY(posted);
        QTRY_VERIFY(ticks >= 3);
        QVERIFY(!outcome.done);
        QTRY_VERIFY(client.commands().contains(u"GET CURRENTUSERHANDLE"_s));

        if (abandon) {
            program.skype.abandonPendingCommands(u"The program is ending."_s);
            QVERIFY(outcome.done);
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QVERIFY(outcome.error.has_value());
        QCOMPARE(outcome.error->kind(), abandon ? SkypeError::Kind::Abandoned : SkypeError::Kind::Timeout);
        QCOMPARE(answering, abandon ? QList<bool>{} : QList<bool>{false});
        QCOMPARE(program.skype.isAnswering(), abandon);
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
                    readBody(program.skype.holdEvents(), message, &handled);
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
