// The chat commands, adding a participant and silent mode, driven through a client connection
// to the simulated world: the remote side acts through the world, and the outcome is checked in
// the log, in the chats and in the commands the client sent.

#include "fakehost.h"
#include "inorder.h"
#include "taskwait.h"

#include <protocol.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString Me = u"me.lumo"_s;
const QString TeamTopic = u"Team call"_s;
const QString OtherTopic = u"Other chat"_s;
const QString Announcement =
    u"me.lumo is now hosting a conference call. Type /join to join the conference."_s;
const QString Refusal = u"It is not possible to use it."_s;
const QString Comma = u"lee,k"_s;
const QString CommaTopic = u"Comma chat"_s;

WorldSetup testWorld()
{
    WorldSetup setup;
    setup.account = {Me, u"Me"_s};
    const auto contact = [](const QString &handle, Behaviour::Kind kind, int delayMs = 1000) {
        return Contact{handle, handle, Behaviour{kind, delayMs}};
    };
    setup.contacts = {contact(u"alice"_s, Behaviour::Answer),      contact(u"bob"_s, Behaviour::Answer),
                      contact(u"carol"_s, Behaviour::Refuse, 500), contact(u"dave"_s, Behaviour::Busy),
                      contact(u"erin"_s, Behaviour::NeverAnswer),  contact(u"frank"_s, Behaviour::Offline),
                      contact(u"gina"_s, Behaviour::Answer),       contact(u"zed"_s, Behaviour::Answer),
                      contact(u"hank"_s, Behaviour::NoAnswer),     contact(u"ivy"_s, Behaviour::Voicemail),
                      contact(u"jo"_s, Behaviour::AnswerHold),     contact(Comma, Behaviour::Answer)};
    const QStringList members = {Me,         u"alice"_s, u"bob"_s,  u"carol"_s, u"dave"_s, u"erin"_s,
                                 u"frank"_s, u"gina"_s,  u"hank"_s, u"ivy"_s,   u"jo"_s,   Comma};
    for (const QString &topic : {TeamTopic, OtherTopic, QString(), u"会議☆ 𝄞"_s})
        setup.chats.append(Chat{QString(), topic, members, false, false, {}});
    // Account names may hold commas, and so may the names of chats made from them.
    setup.chats.append(Chat{u"#me.lumo/$lee,k;0123456789abcdef"_s, CommaTopic, members, false, false, {}});
    setup.dialogs = false;
    setup.ringTimeMs = 5000;
    return setup;
}

} // namespace

class TestConference final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeHost> h;
    QSet<qint64> m_typed; // messages the test wrote as the local user
    QHash<QString, qsizetype> m_mark;

    QString chatWithTopic(const QString &topic) const
    {
        for (const Chat &chat : h->world.chats()) {
            if (chat.topic == topic)
                return chat.name;
        }
        return {};
    }
    QString team() const { return chatWithTopic(TeamTopic); }
    QString other() const { return chatWithTopic(OtherTopic); }

    // Writes text in a chat and waits until the program has handled it.
    [[nodiscard]] bool say(const QString &sender, const QString &chat, const QString &text)
    {
        const Outcome said = h->world.say(sender, chat, text);
        if (!said.ok())
            return false;
        const bool local = sender == Me;
        if (local)
            m_typed.insert(said.value);
        const int status = local ? Protocol::MessageSent : Protocol::MessageReceived;
        return QTest::qWaitFor([&] { return h->wasHandled(said.value, status); }, 10000);
    }

    // Everything the program wrote in a chat since the last mark.
    QStringList replies(const QString &chat) const
    {
        QStringList bodies;
        const QList<Message> messages = h->world.messages(chat);
        for (qsizetype i = m_mark.value(chat, 0); i < messages.size(); ++i) {
            if (messages.at(i).sender == Me && !m_typed.contains(messages.at(i).id))
                bodies.append(messages.at(i).body);
        }
        return bodies;
    }

    // Forgets the log, the chats and the wire so far.
    void mark()
    {
        for (const Chat &chat : h->world.chats())
            m_mark.insert(chat.name, h->world.messages(chat.name).size());
        h->log.clear();
        h->served.clear();
        h->comments.clear();
    }

    // The overlay's texts apart from the program's own replies, which fly over it like any message.
    QStringList comments() const
    {
        QSet<QString> replies;
        for (const Message &message : h->world.messages()) {
            if (message.sender == Me && !m_typed.contains(message.id))
                replies.insert(message.body);
        }
        QStringList texts;
        for (const QString &text : std::as_const(h->comments)) {
            if (!replies.contains(text))
                texts.append(text);
        }
        return texts;
    }

    QStringList commands() const
    {
        QStringList sent;
        for (const Served &s : std::as_const(h->served))
            sent.append(s.command);
        return sent;
    }

    // A call from a contact that the local user has answered.
    qint64 callInProgress(const QString &handle)
    {
        const qint64 id = h->world.callLocalUser(handle).value;
        h->world.answerCall(id);
        QTest::qWait(1);
        return id;
    }

    Call callTo(const QString &handle) const
    {
        const QList<Call> calls = h->world.calls();
        for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
            if (it->partner == handle)
                return *it;
        }
        return {};
    }

    // Runs action once the client has sent command.
    void onCommand(const QString &command, std::function<void()> action)
    {
        auto done = std::make_shared<bool>(false);
        FakeHost *host = h.get();
        connect(&h->server, &ApiServer::served, host,
                [command, action, done, host](ApiServer::ClientId, const QString &served, const QString &) {
                    if (!*done && served == command) {
                        *done = true;
                        QTimer::singleShot(0, host, action);
                    }
                });
    }

    // Runs action while the client's nth command equal to command is being served, before the
    // client hears anything else: a change between two of its reads.
    void whenServed(const QString &command, int nth, std::function<void()> action)
    {
        auto count = std::make_shared<int>(0);
        connect(&h->server, &ApiServer::served, h.get(),
                [command, nth, action, count](ApiServer::ClientId, const QString &served, const QString &) {
                    if (served == command && ++*count == nth)
                        action();
                });
    }

    [[nodiscard]] bool startHosting()
    {
        if (!say(Me, team(), u"/host"_s))
            return false;
        mark();
        return h->conference.hosting;
    }

    QStringList addPrelude(const QString &handle) const
    {
        return {u"Remote join request detected."_s,
                u"Adding "_s + handle + u" to the conference.."_s,
                u"Initiating OnHold sequence"_s,
                u"Initiating OnHold check sequence"_s,
                u"OnHold check sequence finished"_s,
                u"Placing new call to "_s + handle,
                u"Waiting for the new call to become InProgress"_s};
    }

private slots:
    void init()
    {
        h = std::make_unique<FakeHost>(testWorld());
        h->connectClient();
        QTRY_COMPARE(h->attachStatus, int(Protocol::AttachSuccess));
        h->pacer.start();
        m_typed.clear();
        m_mark.clear();
        mark();
    }

    void cleanup()
    {
        QVERIFY2(h->errors.isEmpty(), qPrintable(h->errors.join(u'\n')));
        h.reset();
    }

    void hostCommand_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::newRow("plain topic") << TeamTopic;
        QTest::newRow("no topic") << QString();
        QTest::newRow("any Unicode") << u"会議☆ 𝄞"_s;
    }
    void hostCommand()
    {
        QFETCH(QString, topic);
        const QString chat = chatWithTopic(topic);
        h->overlay = true;
        QVERIFY(say(Me, chat, u"/host"_s));
        QCOMPARE(h->log, QStringList{u"We are now hosting a conference call in "_s + topic});
        QCOMPARE(replies(chat), QStringList{Announcement});
        QCOMPARE(h->conference.hosting, true);
        QCOMPARE(h->conference.hostedChat->knownName(), chat);
        QCOMPARE(comments(), QStringList{u"/host"_s});

        mark();
        QVERIFY(say(Me, chat, u"/host"_s));
        QCOMPARE(h->log, (QStringList{u"There is already a conference call host,"_s,
                                      u"so we cannot host a new one."_s}));
        QVERIFY(replies(chat).isEmpty());
        QVERIFY(comments().isEmpty());
        QCOMPARE(h->conference.hostedChat->knownName(), chat);
    }

    void remoteHost_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("hostingBefore");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("hostingAfter");
        QTest::addColumn<QStringList>("expectedReplies");
        const QString full =
            Announcement + u"\nType /remote_reboot  Reboot the software.\nType /remote_host"_s;
        QTest::newRow("allowed") << true << false << u"alice"_s << true << QStringList{full};
        QTest::newRow("not allowed") << false << false << u"alice"_s << false << QStringList{Refusal};
        QTest::newRow("while hosting") << true << true << u"alice"_s << true << QStringList();
        QTest::newRow("sent locally") << true << false << Me << false << QStringList();
    }
    void remoteHost()
    {
        QFETCH(bool, allowed);
        QFETCH(bool, hostingBefore);
        QFETCH(QString, sender);
        QFETCH(bool, hostingAfter);
        QFETCH(QStringList, expectedReplies);
        h->remoteJoin = allowed;
        if (hostingBefore)
            QVERIFY(startHosting());
        QVERIFY(say(sender, other(), u"/remote_host"_s));
        QVERIFY(h->log.isEmpty());
        QCOMPARE(replies(other()), expectedReplies);
        QVERIFY(replies(team()).isEmpty());
        QCOMPARE(h->conference.hosting, hostingAfter);
        if (hostingBefore)
            QCOMPARE(h->conference.hostedChat->knownName(), team());
        else if (!expectedReplies.isEmpty())
            QCOMPARE(h->conference.hostedChat->knownName(), other());
        else
            QVERIFY(!h->conference.hostedChat);
    }

    void remoteReboot_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("hosting");
        QTest::addColumn<QStringList>("expectedReplies");
        QTest::addColumn<int>("arms");
        QTest::newRow("allowed") << true << false << QStringList{u"reboot"_s} << 1;
        QTest::newRow("allowed while hosting") << true << true << QStringList{u"reboot"_s} << 1;
        QTest::newRow("not allowed") << false << false << QStringList{Refusal} << 0;
        QTest::newRow("not allowed while hosting") << false << true << QStringList{Refusal} << 0;
    }
    void remoteReboot()
    {
        QFETCH(bool, allowed);
        QFETCH(bool, hosting);
        QFETCH(QStringList, expectedReplies);
        QFETCH(int, arms);
        h->remoteReboot = allowed;
        if (hosting)
            QVERIFY(startHosting());
        QVERIFY(say(u"carol"_s, team(), u"/remote_reboot"_s));
        QCOMPARE(replies(team()), expectedReplies);
        QCOMPARE(h->restartArms, arms);
        QVERIFY(h->log.isEmpty());
        QCOMPARE(h->conference.hosting, hosting);
        // A refused one changes nothing: no chat to reply to unless hosting.
        QCOMPARE(h->conference.hostedChat ? h->conference.hostedChat->knownName() : QString(),
                 allowed || hosting ? team() : QString());
    }

    void remoteRebootTwice()
    {
        h->remoteReboot = true;
        QVERIFY(say(u"carol"_s, team(), u"/remote_reboot"_s));
        QVERIFY(say(u"alice"_s, team(), u"/remote_reboot"_s));
        QCOMPARE(replies(team()), (QStringList{u"reboot"_s, u"reboot"_s}));
        // The host's one-shot timer turns both into one restart.
        QCOMPARE(h->restartArms, 2);
    }

    // A refused "/remote_reboot" from another chat is answered there and moves nothing.
    void refusedRemoteRebootKeepsHostedChat()
    {
        QVERIFY(startHosting());
        QVERIFY(say(u"bob"_s, other(), u"/remote_reboot"_s));
        QCOMPARE(replies(other()), QStringList{Refusal});
        QCOMPARE(h->conference.hosting, true);
        QCOMPARE(h->conference.hostedChat->knownName(), team());

        mark();
        QVERIFY(say(u"alice"_s, other(), u"/join"_s));
        QVERIFY(h->log.isEmpty());
        QVERIFY(say(u"alice"_s, team(), u"/join"_s));
        QCOMPARE(h->log.value(0), u"Remote join request detected."_s);

        mark();
        QVERIFY(say(Me, other(), u"/silent"_s));
        QCOMPARE(replies(team()), (QStringList{u"Silent Mode ON"_s, u"Error:Wait Time Out"_s}));
        QVERIFY(replies(other()).isEmpty());
    }

    void nearMisses_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("hosting");
        const QString alice = u"alice"_s;
        const auto row = [](const char *name, const QString &sender, const QString &body, bool hosting) {
            QTest::newRow(name) << sender << body << hosting;
        };
        row("/Host", Me, u"/Host"_s, false);
        row("blank before /host", Me, u" /host"_s, false);
        row("blank after /host", Me, u"/host "_s, false);
        row("line feed after /host", Me, u"/host\n"_s, false);
        row("/host with words", Me, u"/host now"_s, false);
        row("/host received", alice, u"/host"_s, false);
        row("fullwidth solidus /host", Me, u"／host"_s, false);
        row("Cyrillic t in /host", Me, u"/hosт"_s, false);
        row("/remote_host blank after", alice, u"/remote_host "_s, false);
        row("/REMOTE_HOST", alice, u"/REMOTE_HOST"_s, false);
        row("/remote_host with words", alice, u"/remote_host me"_s, false);
        row("/remote_reboot with words", alice, u"/remote_reboot please"_s, false);
        row("blank before /remote_reboot", alice, u" /remote_reboot"_s, false);
        row("/Remote_reboot", alice, u"/Remote_reboot"_s, false);
        row("/remote_reboot sent locally", Me, u"/remote_reboot"_s, false);
        row("/JOIN", alice, u"/JOIN"_s, true);
        row("blank before /join", alice, u" /join"_s, true);
        row("blank after /join", alice, u"/join "_s, true);
        row("/join with words", alice, u"/join me"_s, true);
        row("/Silent", Me, u"/Silent"_s, true);
        row("blank after /silent", Me, u"/silent "_s, true);
        row("/silent received", alice, u"/silent"_s, true);
        row("/silent while not hosting", Me, u"/silent"_s, false);
    }
    void nearMisses()
    {
        QFETCH(QString, sender);
        QFETCH(QString, body);
        QFETCH(bool, hosting);
        h->remoteJoin = true;
        h->remoteReboot = true;
        if (hosting)
            QVERIFY(startHosting());
        QVERIFY(say(sender, team(), body));
        QVERIFY(h->log.isEmpty());
        QVERIFY(replies(team()).isEmpty());
        QCOMPARE(h->restartArms, 0);
        QCOMPARE(h->conference.hosting, hosting);
        QVERIFY(!commands().contains(u"SET SILENT_MODE ON"_s));
        QVERIFY(h->stayOnTop.isEmpty());
    }

    void otherStatuses_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("hosting");
        QTest::addColumn<int>("status");
        const QString alice = u"alice"_s;
        QTest::newRow("/host sending") << Me << u"/host"_s << false << 0;
        QTest::newRow("/host read") << Me << u"/host"_s << false << 3;
        QTest::newRow("/silent read") << Me << u"/silent"_s << true << 3;
        QTest::newRow("/remote_host read") << alice << u"/remote_host"_s << false << 3;
        QTest::newRow("/remote_reboot unknown") << alice << u"/remote_reboot"_s << false << -1;
        QTest::newRow("/join sending") << alice << u"/join"_s << true << 0;
        QTest::newRow("/join 4") << alice << u"/join"_s << true << 4;
        QTest::newRow("text read") << alice << u"hello"_s << false << 3;
    }
    void otherStatuses()
    {
        QFETCH(QString, sender);
        QFETCH(QString, body);
        QFETCH(bool, hosting);
        QFETCH(int, status);
        h->remoteJoin = true;
        h->remoteReboot = true;
        h->overlay = true;
        if (hosting)
            QVERIFY(startHosting());
        h->dispatch = false;
        QVERIFY(say(sender, team(), body));
        QVERIFY(!h->seen.isEmpty());
        awaitTask(h->conference.onMessageStatus(h->seen.last().first, status));
        QVERIFY(h->log.isEmpty());
        QVERIFY(comments().isEmpty());
        QVERIFY(replies(team()).isEmpty());
        QCOMPARE(h->restartArms, 0);
        QCOMPARE(h->conference.hosting, hosting);
    }

    // A call the user held before the add: first in the list, and left alone by the add.
    qint64 heldByUser()
    {
        const qint64 id = callInProgress(u"gina"_s);
        h->world.holdCall(id);
        return id;
    }

    void joinAnswered()
    {
        const qint64 gina = heldByUser();
        QVERIFY(startHosting());
        const qint64 bob = callInProgress(u"bob"_s);
        const qint64 zed = callInProgress(u"zed"_s); // not in the chat at all
        mark();
        QVERIFY(say(u"alice"_s, team(), u"/join"_s));

        QStringList expected = addPrelude(u"alice"_s);
        expected << u"New call to alice has entered InProgress state."_s
                 << u"Joining this new call up with existing conference call."_s;
        QCOMPARE(h->log, expected);
        QCOMPARE(replies(team()), (QStringList{u"Adding alice - putting the conference on hold."_s,
                                               u"alice added to the conference."_s}));
        const Call alice = callTo(u"alice"_s);
        // Joined to the first call the add held, then every other call it held is given back.
        QVERIFY(inOrder(commands(),
                        {u"ALTER CALL %1 HOLD"_s.arg(bob), u"ALTER CALL %1 HOLD"_s.arg(zed), u"CALL alice"_s,
                         u"ALTER CALL %1 JOIN_CONFERENCE %2"_s.arg(alice.id).arg(bob),
                         u"ALTER CALL %1 RESUME"_s.arg(zed)}));
        QCOMPARE(alice.status, int(Protocol::CallInProgress));
        QCOMPARE(h->world.call(bob)->status, int(Protocol::CallInProgress));
        QCOMPARE(alice.confId, h->world.call(bob)->confId);
        QCOMPARE(h->world.call(zed)->status, int(Protocol::CallInProgress));
        QCOMPARE(h->world.call(gina)->status, int(Protocol::CallLocalHold));
        for (const QString &command : commands())
            QVERIFY2(!command.startsWith(u"ALTER CALL %1 "_s.arg(gina)), qPrintable(command));
        QCOMPARE(h->conference.hosting, true);
    }

    // Answered and at once held by the callee: answered all the same, joined without waiting out
    // the answer time.
    void joinAnsweredThenHeld()
    {
        h->conference.waitBounds.answerMs = 3000;
        QVERIFY(startHosting());
        const qint64 bob = callInProgress(u"bob"_s);
        mark();
        QVERIFY(say(u"jo"_s, team(), u"/join"_s));
        const Call jo = callTo(u"jo"_s);
        QVERIFY(h->log.contains(u"Joining this new call up with existing conference call."_s));
        QVERIFY(commands().contains(u"ALTER CALL %1 JOIN_CONFERENCE %2"_s.arg(jo.id).arg(bob)));
        QCOMPARE(jo.confId, h->world.call(bob)->confId);
        QCOMPARE(h->world.call(bob)->status, int(Protocol::CallInProgress));
        QVERIFY(!commands().contains(u"#12347 ALTER CALL %1 HANGUP"_s.arg(jo.id)));
        QCOMPARE(replies(team()).value(1), u"jo added to the conference."_s);
    }

    void joinFails_data()
    {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<int>("endStatus");
        QTest::addColumn<QString>("extraLine");
        QTest::addColumn<int>("answerMs");
        QTest::newRow("refused") << u"carol"_s << int(Protocol::CallRefused) << QString() << 3000;
        QTest::newRow("busy") << u"dave"_s << int(Protocol::CallBusy) << QString() << 3000;
        QTest::newRow("offline") << u"frank"_s << int(Protocol::CallFailed) << QString() << 3000;
        QTest::newRow("missed") << u"hank"_s << int(Protocol::CallMissed) << QString() << 3000;
        // Live calls given up on are hung up first.
        QTest::newRow("voicemail") << u"ivy"_s << int(Protocol::CallFinished)
                                   << u"The new call reached voicemail."_s << 3000;
        QTest::newRow("never answers") << u"erin"_s << int(Protocol::CallCancelled)
                                       << u"The new call was not answered within 0.3 seconds."_s << 300;
    }
    void joinFails()
    {
        QFETCH(QString, handle);
        QFETCH(int, endStatus);
        QFETCH(QString, extraLine);
        QFETCH(int, answerMs);
        h->conference.waitBounds.answerMs = answerMs;
        const qint64 gina = heldByUser();
        QVERIFY(startHosting());
        const qint64 bob = callInProgress(u"bob"_s);
        const qint64 zed = callInProgress(u"zed"_s);
        mark();
        QVERIFY(say(handle, team(), u"/join"_s));

        QStringList expected = addPrelude(handle);
        if (!extraLine.isEmpty())
            expected << extraLine;
        expected << u"Adding "_s + handle + u" failed."_s;
        // A call hung up after it was answered by voicemail finishes: logged, never a member.
        QStringList log = h->log;
        log.removeAll(handle + u" dropped (from the conference)."_s);
        QCOMPARE(log, expected);
        QCOMPARE(replies(team()),
                 (QStringList{u"Adding "_s + handle + u" - putting the conference on hold."_s,
                              u"Call to "_s + handle + u" failed. Resuming conference."_s}));
        // Every call the add held comes back; the one the user held stays held.
        QCOMPARE(h->world.call(bob)->status, int(Protocol::CallInProgress));
        QCOMPARE(h->world.call(zed)->status, int(Protocol::CallInProgress));
        QCOMPARE(h->world.call(gina)->status, int(Protocol::CallLocalHold));
        // Ended before anything was resumed.
        QCOMPARE(callTo(handle).status, endStatus);
        const QStringList sent = commands();
        const qsizetype resumed = sent.indexOf(u"ALTER CALL %1 RESUME"_s.arg(bob));
        const qsizetype hungUp = sent.indexOf(u"#12347 ALTER CALL %1 HANGUP"_s.arg(callTo(handle).id));
        QVERIFY(resumed > 0);
        QVERIFY(extraLine.isEmpty() ? hungUp < 0 : hungUp >= 0 && hungUp < resumed);
        QCOMPARE(h->conference.hosting, true);
    }

    // Answered and hung up before the program looked again: it ends in neither group.
    void joinEndsOtherwise()
    {
        QVERIFY(startHosting());
        const qint64 bob = callInProgress(u"bob"_s);
        mark();
        onCommand(u"CALL erin"_s, [this] {
            const qint64 id = callTo(u"erin"_s).id;
            h->world.remoteAnswer(id);
            h->world.remoteHangUp(id);
        });
        QVERIFY(say(u"erin"_s, team(), u"/join"_s));

        QStringList expected = addPrelude(u"erin"_s);
        expected << u"The new call ended before it could be joined (Finished)."_s << u"Adding erin failed."_s;
        QVERIFY(inOrder(h->log, expected));
        QCOMPARE(h->world.call(bob)->status, int(Protocol::CallInProgress));
        QVERIFY(!h->log.contains(u"Joining this new call up with existing conference call."_s));
    }

    void joinFromCallInProgress()
    {
        h->overlay = true;
        QVERIFY(startHosting());
        callInProgress(u"bob"_s);
        mark();
        QVERIFY(say(u"bob"_s, team(), u"/join"_s));
        QCOMPARE(h->log, (QStringList{u"Remote join request detected."_s,
                                      u"There already is a call up with bob"_s, u"Ignoring /join"_s}));
        // Every "/join" is answered, this one too.
        QCOMPARE(replies(team()), QStringList{u"There already is a call up with bob."_s});
        QVERIFY(!commands().contains(u"CALL bob"_s));
        QVERIFY(comments().isEmpty());
    }

    void joinWithoutConference()
    {
        QVERIFY(startHosting());
        QVERIFY(say(u"alice"_s, team(), u"/join"_s));
        QCOMPARE(
            h->log,
            (QStringList{u"Remote join request detected."_s, u"Adding alice to the conference.."_s,
                         u"At this point, no conference call is up."_s, u"Placing normal call to alice"_s}));
        QVERIFY(commands().contains(u"CALL alice"_s));
        QVERIFY(replies(team()).isEmpty());
    }

    void joinIgnored_data()
    {
        QTest::addColumn<bool>("hosting");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("inOtherChat");
        QTest::addColumn<bool>("asReceived");
        QTest::newRow("not hosting") << false << u"alice"_s << false << false;
        QTest::newRow("other chat") << true << u"alice"_s << true << false;
        QTest::newRow("sent locally") << true << Me << false << false;
        QTest::newRow("received under own handle") << true << Me << false << true;
    }
    void joinIgnored()
    {
        QFETCH(bool, hosting);
        QFETCH(QString, sender);
        QFETCH(bool, inOtherChat);
        QFETCH(bool, asReceived);
        if (hosting)
            QVERIFY(startHosting());
        h->dispatch = !asReceived;
        QVERIFY(say(sender, inOtherChat ? other() : team(), u"/join"_s));
        if (asReceived)
            awaitTask(h->conference.onMessageStatus(h->seen.last().first, Protocol::MessageReceived));
        QVERIFY(h->log.isEmpty());
        QVERIFY(!commands().contains(u"CALL "_s + sender));
    }

    // A "/join" during an add waits for it, then is added to the conference in the same way.
    void secondJoinDuringAdd()
    {
        QVERIFY(startHosting());
        const qint64 bob = callInProgress(u"bob"_s);
        mark();
        onCommand(u"CALL alice"_s, [this] { h->world.say(u"gina"_s, team(), u"/join"_s); });
        QVERIFY(say(u"alice"_s, team(), u"/join"_s));

        QStringList expected = addPrelude(u"alice"_s);
        // "Adding gina" is logged once, when her add starts.
        expected << u"Remote join request detected."_s
                 << u"Another participant is being added; gina will be added next."_s
                 << u"New call to alice has entered InProgress state."_s
                 << u"Joining this new call up with existing conference call."_s;
        expected << addPrelude(u"gina"_s).mid(1);
        expected << u"New call to gina has entered InProgress state."_s
                 << u"Joining this new call up with existing conference call."_s;
        QCOMPARE(h->log, expected);
        QCOMPARE(replies(team()),
                 (QStringList{u"Adding alice - putting the conference on hold."_s,
                              u"Another participant is being added; gina will be added next."_s,
                              u"alice added to the conference."_s,
                              u"Adding gina - putting the conference on hold."_s,
                              u"gina added to the conference."_s}));
        const qint64 conf = h->world.call(bob)->confId;
        QVERIFY(conf != 0);
        for (const QString &handle : {u"alice"_s, u"gina"_s}) {
            QCOMPARE(callTo(handle).confId, conf);
            QCOMPARE(callTo(handle).status, int(Protocol::CallInProgress));
        }
        QCOMPARE(h->world.call(bob)->status, int(Protocol::CallInProgress));
    }

    // The held conference loses its last call: hosting ends, and the add answers in the chat the
    // "/join" came from.
    void lastCallFinishesDuringAdd()
    {
        const qint64 bob = callInProgress(u"bob"_s);
        QVERIFY(startHosting());
        onCommand(u"CALL alice"_s, [this, bob] { h->world.remoteHangUp(bob); });
        QVERIFY(say(u"alice"_s, team(), u"/join"_s));

        QStringList expected = addPrelude(u"alice"_s);
        expected << u"bob dropped (from the conference)."_s << u"All active calls are now finished."_s
                 << u"New call to alice has entered InProgress state."_s
                 << u"Joining this new call up with existing conference call."_s;
        QVERIFY(inOrder(h->log, expected));
        QCOMPARE(replies(team()),
                 (QStringList{u"Adding alice - putting the conference on hold."_s,
                              u"bob dropped from the conference."_s, u"alice added to the conference."_s}));
        QCOMPARE(h->conference.hosting, false);
        QVERIFY(!h->conference.hostedChat);
        QVERIFY(!commands().join(u'\n').contains(u"JOIN_CONFERENCE"_s));
        QCOMPARE(callTo(u"alice"_s).status, int(Protocol::CallInProgress));
    }

    void burstReachesTheOverlayInOrder()
    {
        // A burst faster than the handlers: every message still reaches the overlay, in the
        // order written, markup and line breaks as typed.
        h->overlay = true;
        QStringList written;
        for (int i = 1; i <= 2000; ++i) {
            const QString body = i % 100 == 0 ? u"<h1>%1</h1>\nline"_s.arg(i) : u"message %1"_s.arg(i);
            QVERIFY(h->world.say(u"alice"_s, team(), body).ok());
            written.append(body);
        }
        QTRY_COMPARE_WITH_TIMEOUT(comments().size(), written.size(), 30000);
        QCOMPARE(comments(), written);
    }

    // The restart cuts the add short; once the new connection is attached, what it held is
    // resumed and its still-ringing call hung up, through the new connection only.
    void restartDuringAdd()
    {
        h->overlay = true;
        const qint64 bob = callInProgress(u"bob"_s);
        QVERIFY(startHosting());
        const ApiServer::ClientId oldClient = h->transportOf->clientId();
        qsizetype servedAtRestart = -1;
        onCommand(u"CALL erin"_s, [&] {
            servedAtRestart = h->served.size();
            h->restart();
        });
        QVERIFY(say(u"erin"_s, team(), u"/join"_s));

        QVERIFY(servedAtRestart >= 0);
        QVERIFY(h->log.contains(u"The connection to Skype was restarted, so adding erin stopped."_s));
        QCOMPARE(comments(), QStringList{u"/join"_s});
        QCOMPARE(h->conference.hosting, false);
        QTRY_COMPARE(h->attachStatus, int(Protocol::AttachSuccess));
        QTRY_COMPARE(h->world.call(bob)->status, int(Protocol::CallInProgress));
        QTRY_COMPARE(callTo(u"erin"_s).status, int(Protocol::CallCancelled));
        QVERIFY(inOrder(h->log, {u"The call to erin that was still ringing was hung up."_s,
                                 u"The calls held for adding erin were resumed."_s}));
        // The restart ended hosting: erin is told so, through the new connection.
        QTRY_VERIFY(replies(team()).endsWith(u"Not hosting any more, so erin is not added."_s));
        for (qsizetype i = servedAtRestart; i < h->served.size(); ++i)
            QVERIFY2(h->served.at(i).client != oldClient, qPrintable(h->served.at(i).command));
        const QStringList said = replies(team());
        QCOMPARE(said.mid(said.size() - 2), (QStringList{u"Adding erin - putting the conference on hold."_s,
                                                         u"Not hosting any more, so erin is not added."_s}));
    }

    // A "/join" waiting behind an add that a restart stops is answered too, once attached again.
    void restartWithJoinWaiting()
    {
        callInProgress(u"bob"_s);
        QVERIFY(startHosting());
        mark();
        onCommand(u"CALL erin"_s, [this] { h->world.say(u"gina"_s, team(), u"/join"_s); });
        QVERIFY(h->world.say(u"erin"_s, team(), u"/join"_s).ok());
        QTRY_VERIFY(h->log.contains(u"Another participant is being added; gina will be added next."_s));
        h->restart();
        QTRY_COMPARE(h->attachStatus, int(Protocol::AttachSuccess));
        QTRY_COMPARE(replies(team()).size(), 4);
        QCOMPARE(replies(team()),
                 (QStringList{u"Adding erin - putting the conference on hold."_s,
                              u"Another participant is being added; gina will be added next."_s,
                              u"Not hosting any more, so erin is not added."_s,
                              u"Not hosting any more, so gina is not added."_s}));
        QVERIFY(!commands().contains(u"CALL gina"_s));
    }

    // The record of what an add holds: on disk before the first hold, with the placed call once
    // placed, and gone once the add has ended, whichever way it ended.
    void recordCoversTheAdd_data()
    {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<bool>("close");
        QTest::newRow("answered") << u"alice"_s << false;
        QTest::newRow("refused") << u"carol"_s << false;
        QTest::newRow("closed while waiting") << u"erin"_s << true;
    }
    void recordCoversTheAdd()
    {
        QFETCH(QString, handle);
        QFETCH(bool, close);
        const qint64 bob = callInProgress(u"bob"_s);
        const qint64 zed = callInProgress(u"zed"_s);
        QVERIFY(startHosting());
        const AddRecord record(h->conference.recordPath());
        const auto readNow = [&record]() -> std::optional<AddRecordContent> {
            AddRecordContent content;
            QString error;
            if (record.read(&content, &error) != AddRecord::Reading::Read)
                return std::nullopt;
            return content;
        };
        std::optional<AddRecordContent> atFirstHold;
        std::optional<AddRecordContent> atFirstStatusRead;
        QObject scope;
        connect(&h->server, &ApiServer::served, &scope,
                [&](ApiServer::ClientId, const QString &command, const QString &) {
                    if (!atFirstHold && command.startsWith(u"ALTER CALL "_s) && command.endsWith(u" HOLD"_s))
                        atFirstHold = readNow(); // the client waits for this reply: written before
                    const qint64 placed = callTo(handle).id;
                    if (!atFirstStatusRead && placed != 0 && command == u"GET CALL %1 STATUS"_s.arg(placed))
                        atFirstStatusRead = readNow();
                });
        if (close)
            onCommand(u"CALL "_s + handle, [&] { h->closingNow = true; });
        QVERIFY(say(handle, team(), u"/join"_s));

        QVERIFY(atFirstHold);
        QCOMPARE(atFirstHold->account, Me);
        QCOMPARE(atFirstHold->handle, handle);
        QCOMPARE(atFirstHold->held, (QList<int>{int(bob), int(zed)}));
        QCOMPARE(atFirstHold->newCall, 0);
        QCOMPARE(atFirstHold->pid, QCoreApplication::applicationPid());
        QVERIFY(atFirstStatusRead);
        QCOMPARE(atFirstStatusRead->newCall, int(callTo(handle).id));
        QCOMPARE(atFirstStatusRead->held, (QList<int>{int(bob), int(zed)}));
        QVERIFY(!QFile::exists(record.path()));
        QCOMPARE(h->world.call(bob)->status, int(Protocol::CallInProgress));
        QCOMPARE(h->world.call(zed)->status, int(Protocol::CallInProgress));
    }

    // A record left by a run killed in the middle of an add (bob held, the call to erin ringing),
    // found at the next attach: acted on when it fits, dropped untouched when it does not, kept
    // aside when it cannot be read, and left alone while the run that wrote it still runs.
    void leftRecordAtStart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("logged"); // a part of the one log line it gives
        QTest::addColumn<bool>("givenBack");
        QTest::addColumn<QString>("recordAfter"); // removed, kept or aside
        QTest::newRow("fits") << u"fits"_s
                              << u"; now the call to erin that was still ringing was hung up, and call"_s
                              << true << u"removed"_s;
        QTest::newRow("another account")
            << u"account"_s << u" as someone.else, not as me.lumo; nothing was touched"_s << false
            << u"removed"_s;
        QTest::newRow("older than a few hours")
            << u"old"_s << u"more than 6 hours ago; nothing was touched"_s << false << u"removed"_s;
        QTest::newRow("calls gone") << u"gone"_s
                                    << u"but none of its calls is up any more; nothing was touched"_s << false
                                    << u"removed"_s;
        QTest::newRow("damaged") << u"damaged"_s << u"could not be read (it is not valid JSON"_s << false
                                 << u"aside"_s;
        QTest::newRow("not a record")
            << u"foreign"_s << u"could not be read (it is not a record of version 1)"_s << false
            << u"aside"_s;
        QTest::newRow("its run still going")
            << u"running"_s << u"Another Lumotalk (process"_s << false << u"kept"_s;
    }
    void leftRecordAtStart()
    {
        QFETCH(QString, kind);
        QFETCH(QString, logged);
        QFETCH(bool, givenBack);
        QFETCH(QString, recordAfter);
        const qint64 bob = callInProgress(u"bob"_s);
        QVERIFY(h->world.holdCall(bob).ok());
        const qint64 erin = h->world.placeCall({u"erin"_s}).value;
        QTRY_COMPARE(h->world.call(erin)->status, int(Protocol::CallRinging));

        AddRecordContent content{Me, u"erin"_s, {int(bob)}, int(erin), QDateTime::currentDateTimeUtc(), 0};
        if (kind == u"account")
            content.account = u"someone.else"_s;
        else if (kind == u"old")
            content.written = content.written.addSecs(-7 * 3600);
        else if (kind == u"gone")
            content.held = {99991}, content.newCall = 99992;
        else if (kind == u"running")
            content.pid = qint64(::getppid());
        AddRecord record(h->conference.recordPath());
        QString error;
        QVERIFY2(record.write(content, &error), qPrintable(error));
        if (kind == u"damaged" || kind == u"foreign") {
            QFile file(record.path());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(kind == u"damaged" ? QByteArray("{\"version\": 1, \"held\": [\xff")
                                          : QByteArray("[1, 2, 3]"));
        }

        mark();
        h->restart();
        QTRY_VERIFY_WITH_TIMEOUT(h->log.filter(logged).size() == 1, 5000);
        const QString line = h->log.filter(logged).constFirst();
        QVERIFY2(h->log.filter(u"Lumotalk"_s).size() == 1, qPrintable(h->log.join(u'\n')));
        if (kind == u"fits")
            QVERIFY2(line.endsWith(u"call %1 was resumed."_s.arg(bob)), qPrintable(line));
        QCOMPARE(h->world.call(bob)->status,
                 int(givenBack ? Protocol::CallInProgress : Protocol::CallLocalHold));
        QCOMPARE(h->world.call(erin)->status,
                 int(givenBack ? Protocol::CallCancelled : Protocol::CallRinging));
        QCOMPARE(QFile::exists(record.path()), recordAfter == u"kept");
        const QStringList aside =
            QDir(h->stateDir.path()).entryList({u"add-in-progress.json.unreadable-*"_s}, QDir::Files);
        QCOMPARE(aside.size(), recordAfter == u"aside" ? 1 : 0);
        if (recordAfter == u"aside")
            QVERIFY2(line.contains(aside.constFirst()), qPrintable(line));
    }

    void closingDuringAdd_data()
    {
        QTest::addColumn<bool>("endGivesBack");
        QTest::newRow("window closing, seen by the add") << false;
        QTest::newRow("the program's end giving back") << true;
    }
    void closingDuringAdd()
    {
        QFETCH(bool, endGivesBack);
        const qint64 bob = callInProgress(u"bob"_s);
        QVERIFY(startHosting());
        std::optional<QCoro::Task<Conference::EndGiveBack>> end;
        onCommand(u"CALL erin"_s, [&] {
            h->closingNow = true;
            if (endGivesBack)
                end = h->conference.giveBackForEnd(1000);
        });
        h->dispatch = false;
        const Outcome said = h->world.say(u"erin"_s, team(), u"/join"_s);
        QVERIFY(
            QTest::qWaitFor([&] { return h->seen.size() > 0 && h->seen.last().first.Id() == said.value; }));
        // The answer wait is a minute long: only the close can end it this soon.
        QDeadlineTimer soon(5000);
        awaitTask(h->conference.onMessageStatus(h->seen.last().first, Protocol::MessageReceived));
        QVERIFY(!soon.hasExpired());
        QCOMPARE(h->log.last(), u"Waiting for the new call to become InProgress"_s);
        if (endGivesBack) {
            QVERIFY(end);
            QCOMPARE(awaitTask(std::move(*end)), Conference::EndGiveBack::GivenBack);
        }
        // What the add held is given back, and its ringing call hung up; nothing goes to the chat.
        const qint64 erin = callTo(u"erin"_s).id;
        const QStringList after = commands().mid(commands().indexOf(u"CALL erin"_s) + 1);
        QVERIFY(
            inOrder(after, {u"#12347 ALTER CALL %1 HANGUP"_s.arg(erin), u"ALTER CALL %1 RESUME"_s.arg(bob)}));
        for (const QString &command : after)
            QVERIFY2(!command.startsWith(u"CHATMESSAGE"_s), qPrintable(command));
        QCOMPARE(h->world.call(bob)->status, int(Protocol::CallInProgress));
        QCOMPARE(h->world.call(erin)->status, int(Protocol::CallCancelled));
        QVERIFY(replies(team()).endsWith(u"Adding erin - putting the conference on hold."_s));
        QVERIFY(!QFile::exists(h->conference.recordPath()));
    }

    // One of two participants hangs up while the conference is held: hosting goes on, the
    // drop is announced, and the add completes in the chat.
    void participantHangsUpDuringAdd()
    {
        const qint64 bob = callInProgress(u"bob"_s);
        const qint64 zed = callInProgress(u"zed"_s);
        QVERIFY(startHosting());
        onCommand(u"CALL alice"_s, [this, zed] { h->world.remoteHangUp(zed); });
        QVERIFY(say(u"alice"_s, team(), u"/join"_s));

        QVERIFY(h->log.contains(u"zed dropped (from the conference)."_s));
        QVERIFY(!h->log.contains(u"All active calls are now finished."_s));
        QCOMPARE(replies(team()),
                 (QStringList{u"Adding alice - putting the conference on hold."_s,
                              u"zed dropped from the conference."_s, u"alice added to the conference."_s}));
        QCOMPARE(h->conference.hosting, true);
        QCOMPARE(callTo(u"alice"_s).confId, h->world.call(bob)->confId);
        QCOMPARE(h->world.call(bob)->status, int(Protocol::CallInProgress));
        // Still hosting: a later "/join" is acted on.
        mark();
        QVERIFY(say(u"dave"_s, team(), u"/join"_s));
        QCOMPARE(h->log.value(1), u"Adding dave to the conference.."_s);
    }

    // A call that ends between the reading of the list and the reading of its status is left
    // out of that walk: no error, and the add completes.
    void callVanishesMidWalk_data()
    {
        QTest::addColumn<int>("nth");
        // The list is read by canCall, the count of calls in progress, the hold walk, the hold
        // check, the join walk, the resume walk, and the call-list refreshes in between.
        for (int nth = 1; nth <= 8; ++nth)
            QTest::addRow("reading %d", nth) << nth;
    }
    void callVanishesMidWalk()
    {
        QFETCH(int, nth);
        const qint64 bob = callInProgress(u"bob"_s);
        const qint64 zed = callInProgress(u"zed"_s);
        QVERIFY(startHosting());
        whenServed(u"SEARCH ACTIVECALLS"_s, nth, [this, zed] { h->world.remoteHangUp(zed); });
        QVERIFY(say(u"alice"_s, team(), u"/join"_s));
        QTRY_VERIFY(h->world.call(zed)->status == Protocol::CallFinished);
        QVERIFY(h->log.contains(u"Joining this new call up with existing conference call."_s));
        QCOMPARE(callTo(u"alice"_s).confId, h->world.call(bob)->confId);
        QCOMPARE(h->world.call(bob)->status, int(Protocol::CallInProgress));
        QCOMPARE(h->conference.hosting, true);
        QVERIFY(replies(team()).contains(u"alice added to the conference."_s));
    }

    // No conference up: the first "/join" places a call at once; a second one while it is being
    // routed or rings must not call the same person again.
    void twoQuickJoins()
    {
        QVERIFY(startHosting());
        QVERIFY(say(u"alice"_s, team(), u"/join"_s));
        QVERIFY(say(u"alice"_s, team(), u"/join"_s));
        QCOMPARE(commands().count(u"CALL alice"_s), 1);
        QVERIFY(inOrder(h->log, {u"Placing normal call to alice"_s, u"Remote join request detected."_s,
                                 u"There already is a call up with alice"_s, u"Ignoring /join"_s}));
    }

    // A handle with a comma can chat (and host in a chat whose name holds one), but cannot be
    // called: refused before anything is announced or held.
    void senderThatCannotBeCalled()
    {
        const QString chat = chatWithTopic(CommaTopic);
        QVERIFY(say(Me, chat, u"/host"_s));
        QCOMPARE(replies(chat), QStringList{Announcement});
        const qint64 bob = callInProgress(u"bob"_s);
        mark();
        QVERIFY(say(Comma, chat, u"/join"_s));
        QCOMPARE(h->log,
                 (QStringList{u"Remote join request detected."_s,
                              Comma + u" cannot be called: a handle to call holds no blanks, commas or "
                                      u"control characters."_s,
                              u"Ignoring /join"_s}));
        QVERIFY(replies(chat).isEmpty());
        for (const QString &command : commands())
            QVERIFY2(!command.startsWith(u"ALTER CALL"_s) && !command.startsWith(u"CALL"_s),
                     qPrintable(command));
        QCOMPARE(h->world.call(bob)->status, int(Protocol::CallInProgress));
    }

    // Only the conference's calls are announced as dropped; a private call's end is logged.
    void privateCallEndsWhileHosting()
    {
        const qint64 bob = callInProgress(u"bob"_s);
        QVERIFY(startHosting());
        const qint64 zed = callInProgress(u"zed"_s); // came in after hosting started
        h->world.remoteHangUp(zed);
        QTRY_VERIFY(h->log.contains(u"zed dropped (from the conference)."_s));
        QVERIFY(replies(team()).isEmpty());
        QCOMPARE(h->conference.hosting, true);
        h->world.remoteHangUp(bob);
        QTRY_VERIFY(h->log.contains(u"bob dropped (from the conference)."_s));
        QCOMPARE(replies(team()), QStringList{u"bob dropped from the conference."_s});
        QCOMPARE(h->conference.hosting, false);
    }

    // The call a "/join" was joined to is the conference, wherever it came from.
    void joinedCallBecomesMember()
    {
        QVERIFY(startHosting());
        const qint64 bob = callInProgress(u"bob"_s); // came in after hosting started
        QVERIFY(say(u"alice"_s, team(), u"/join"_s));
        QVERIFY(h->log.contains(u"Joining this new call up with existing conference call."_s));
        mark();
        h->world.remoteHangUp(bob);
        QTRY_VERIFY(h->log.contains(u"bob dropped (from the conference)."_s));
        QCOMPARE(replies(team()), QStringList{u"bob dropped from the conference."_s});
        QCOMPARE(h->conference.hosting, true);
    }

    // Hosting belongs to the client it started with.
    void clientGoesAway_data()
    {
        QTest::addColumn<bool>("duringAdd");
        QTest::newRow("while hosting") << false;
        QTest::newRow("during an add") << true;
    }
    void clientGoesAway()
    {
        QFETCH(bool, duringAdd);
        callInProgress(u"bob"_s);
        QVERIFY(startHosting());
        if (duringAdd) {
            onCommand(u"CALL erin"_s, [this] { h->transportOf->setServiceAvailable(false); });
            QVERIFY(say(u"erin"_s, team(), u"/join"_s));
            // Whichever the add notices first: the failing command or the client's departure.
            QVERIFY(!h->log.filter(u"so adding erin stopped"_s).isEmpty());
            // A handler still queued from before may be the first to find the client gone, and
            // says so once; the notifications behind it are dropped.
            QVERIFY2(h->errors.size() <= 1, qPrintable(h->errors.join(u'\n')));
            if (!h->errors.isEmpty())
                QVERIFY(h->errors.constFirst().startsWith(u"Skype is not running"_s));
            h->errors.clear();
        } else {
            h->transportOf->setServiceAvailable(false);
        }
        QTRY_COMPARE(h->conference.hosting, false);
        QVERIFY(h->log.contains(u"Skype went away, so hosting has ended."_s));
        QVERIFY(!h->conference.hostedChat);

        h->transportOf->setServiceAvailable(true);
        QTRY_COMPARE(h->attachStatus, int(Protocol::AttachAvailable));
        h->skype()->Attach(8);
        QTRY_COMPARE(h->attachStatus, int(Protocol::AttachSuccess));
        mark();
        QVERIFY(say(Me, team(), u"/host"_s));
        QCOMPARE(h->conference.hosting, true);
        QCOMPARE(replies(team()), QStringList{Announcement});
    }

    // A client error after the hold walk ends the add on the failure path: the new call hung up
    // if live, what was held resumed, the failure said in the chat; never "added" before the join.
    void errorDuringAdd_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("placing the call") << u"call"_s;
        QTest::newRow("reading its status") << u"status"_s;
        QTest::newRow("joining") << u"join"_s;
    }
    void errorDuringAdd()
    {
        QFETCH(QString, step);
        const qint64 bob = callInProgress(u"bob"_s);
        const qint64 zed = callInProgress(u"zed"_s);
        QVERIFY(startHosting());
        if (step == u"call") {
            h->server.setRefusal(u"CALL alice"_s, 92, u"Call error"_s);
        } else {
            whenServed(u"CALL alice"_s, 1, [this, step, bob] {
                const qint64 alice = callTo(u"alice"_s).id;
                if (step == u"status")
                    h->server.setRefusal(u"GET CALL %1 STATUS"_s.arg(alice), 71, u"Status error"_s);
                else
                    h->server.setRefusal(u"ALTER CALL %1 JOIN_CONFERENCE %2"_s.arg(alice).arg(bob), 72,
                                         u"Cannot create conference"_s);
            });
        }
        QVERIFY(say(u"alice"_s, team(), u"/join"_s));

        const QStringList errors = h->log.filter(u"Skype reported an error: ERROR"_s);
        QCOMPARE(errors.size(), 1);
        QVERIFY(inOrder(h->log, {errors.first(), u"Adding alice failed."_s}));
        QCOMPARE(replies(team()), (QStringList{u"Adding alice - putting the conference on hold."_s,
                                               u"Call to alice failed. Resuming conference."_s}));
        QCOMPARE(h->world.call(bob)->status, int(Protocol::CallInProgress));
        QCOMPARE(h->world.call(zed)->status, int(Protocol::CallInProgress));
        if (step != u"call")
            QVERIFY(Protocol::isCallEnded(callTo(u"alice"_s).status));
        QCOMPARE(h->conference.hosting, true);
    }

    void silentModeRefused()
    {
        h->server.setRefusal(u"SET SILENT_MODE ON"_s, 68, u"Access denied"_s);
        try {
            awaitTask(h->conference.turnOnSilentMode());
            QFAIL("the refusal was taken for success");
        } catch (const SkypeError &error) {
            QCOMPARE(error.code(), 68);
        }
        QCOMPARE(h->stayOnTop, (QList<bool>{false, true}));
    }

    void silentCommand_data()
    {
        QTest::addColumn<bool>("alreadySilent");
        QTest::addColumn<bool>("typedElsewhere");
        QTest::newRow("not silent") << false << false;
        QTest::newRow("not silent, typed in another chat") << false << true;
        QTest::newRow("already silent") << true << false;
    }
    void silentCommand()
    {
        QFETCH(bool, alreadySilent);
        QFETCH(bool, typedElsewhere);
        h->world.setSilentMode(alreadySilent);
        QVERIFY(startHosting());
        QVERIFY(say(Me, typedElsewhere ? other() : team(), u"/silent"_s));
        QCOMPARE(replies(team()), (QStringList{u"Silent Mode ON"_s, u"Error:Wait Time Out"_s}));
        QVERIFY(replies(other()).isEmpty());
        if (alreadySilent) {
            QVERIFY(h->log.isEmpty());
            QVERIFY(!commands().contains(u"#12346 SET SILENT_MODE ON"_s));
            QVERIFY(h->stayOnTop.isEmpty());
        } else {
            QCOMPARE(h->log,
                     (QStringList{u"Silent Mode ON"_s, u"Error:Wait Time Out"_s, u"Please, Click"_s}));
            QVERIFY(commands().contains(u"#12346 SET SILENT_MODE ON"_s));
            QCOMPARE(h->stayOnTop, (QList<bool>{false, true}));
        }
        QVERIFY(h->world.silentMode());
    }

    void silentClick_data()
    {
        QTest::addColumn<bool>("alreadySilent");
        QTest::newRow("not silent") << false;
        QTest::newRow("already silent") << true;
    }
    void silentClick()
    {
        QFETCH(bool, alreadySilent);
        h->world.setSilentMode(alreadySilent);
        awaitTask(h->conference.turnOnSilentMode());
        QCOMPARE(h->log, (QStringList{u"Silent Mode ON"_s, u"Error:Wait Time Out"_s, u"Please, Click"_s}));
        QCOMPARE(commands(), QStringList{u"#12346 SET SILENT_MODE ON"_s});
        QCOMPARE(h->stayOnTop, (QList<bool>{false, true}));
        QVERIFY(h->world.silentMode());
    }

    void silentClickFails()
    {
        h->transportOf->setServiceAvailable(false);
        QVERIFY_THROWS_EXCEPTION(SkypeError, awaitTask(h->conference.turnOnSilentMode()));
        QCOMPARE(h->log, (QStringList{u"Silent Mode ON"_s, u"Error:Wait Time Out"_s, u"Please, Click"_s}));
        QCOMPARE(h->stayOnTop, (QList<bool>{false, true}));
    }

    // Every message flies over the overlay, commands included, except a refused "/host" or "/join".
    void overlayFeed()
    {
        h->overlay = true;
        h->remoteReboot = true;
        QVERIFY(say(Me, team(), u"/host"_s));
        QVERIFY(say(u"alice"_s, team(), u"こんにちは ☆ 𝄞\n<b>&amp;</b>"_s));
        QVERIFY(say(Me, team(), u"/host"_s));
        callInProgress(u"bob"_s);
        QVERIFY(say(u"bob"_s, team(), u"/join"_s));
        QVERIFY(say(u"alice"_s, team(), u"/join"_s));
        QVERIFY(say(u"carol"_s, other(), u"/remote_reboot"_s));
        QCOMPARE(comments(), (QStringList{u"/host"_s, u"こんにちは ☆ 𝄞\n<b>&amp;</b>"_s, u"/join"_s,
                                          u"/remote_reboot"_s}));
        QVERIFY(h->log.contains(u"Joining this new call up with existing conference call."_s));
        QVERIFY(h->comments.contains(Announcement));
    }
};

QTEST_GUILESS_MAIN(TestConference)
#include "tst_conference.moc"
