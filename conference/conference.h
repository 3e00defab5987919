#pragma once

// The conference driven from the chat: the host state, the chat commands, adding a participant,
// call tracking with the active-call list, and silent mode. One object per program run; the
// main window forwards the client's events and its button clicks here. Every flow that talks to
// the client is a coroutine: it awaits the client's answers and never blocks the event loop.
// A flow is resumed only from the event loop, or by this object when the program ends or the
// connection changes.

#include "addrecord.h"
#include "callwait.h"
#include "conferencehost.h"

#include <awaitedoutcome.h>

#include <skypeclient.h>

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <timesource.h>

#include <memory>
#include <optional>

class Conference final : public QObject
{
    Q_OBJECT
public:
    explicit Conference(ConferenceHost &host, QObject *parent = nullptr);

    // Host state: hostedChat is the hosted chat and the chat of the latest reply.
    bool hosting = false;
    std::optional<SkypeChat> hostedChat;
    void endHosting(); // no chat, not hosting (start, restart, last call finished, client gone)

    // The client's attachment status, from the main window's handler: hosting belongs to the
    // client it started with, and what a restart cut short is tidied up once attached again.
    void attachmentChanged(int status);
    // The main window dropped or replaced its connection: an add waiting on the old one stops.
    void connectionChanged();
    // The client answers again after a time-out: what an add stopped by it still holds is given back.
    QCoro::Task<> clientAnswersAgain(EventHold hold = {});

    // Chat commands (dispatch.cpp). hold keeps the next notifications waiting until this one is
    // handled; an add lends it out while it waits for its call.
    QCoro::Task<> onMessageStatus(SkypeChatMessage message, int status, EventHold hold = {});

    // Adding a participant (participantadder.cpp). Every "/join" gets one answer in the chat it
    // came from (or the hosted chat): added, failed, already a call up, already waiting, not
    // hosting any more; one waiting behind another add is told so first. An add stopped by the
    // client's silence, a restart or the client's leaving says it once the client answers again.
    struct JoinRequest
    {
        QString handle;
        QString chatName; // where the "/join" was typed
    };
    QCoro::Task<bool> canCall(QString handle);
    // Coroutines take the parts of a request: g++ 12 mishandles a coroutine's aggregate parameter.
    QCoro::Task<> addParticipant(QString handle, QString chatName, EventHold &hold);

    // The program ends: what a running add holds is given back now, whatever the add is doing
    // (its still-ringing call hung up, its holds resumed), every command bounded so that all of it
    // takes budgetMs at most, also while the client hangs: the add's own pending command is
    // abandoned. Queued adds are dropped; the add itself stops where it is.
    enum class EndGiveBack {
        NothingHeld, // no add was running
        GivenBack,   // everything it held was given back; its record is removed
        Incomplete,  // not all of it in time, or its connection is gone: the record stays for the next start
    };
    // withoutEventLoop: the event loop will not run again (the display is gone): the client
    // answers in place and the add is resumed right here to give back what it holds.
    QCoro::Task<EndGiveBack> giveBackForEnd(int budgetMs, bool withoutEventLoop = false);
    // The same for what an add stopped earlier left, once the client answers.
    QCoro::Task<EndGiveBack> giveBackLeftoverForEnd(Deadline budget, bool withoutEventLoop);
    // The program's last moment: a waiting add is woken now to stop, not from the event loop.
    void abandonWaits();
    bool adding() const { return m_adding; }

    // Where the running add's record is kept (addrecord.h); tests point it elsewhere.
    void setRecordPath(const QString &path) { m_record.setPath(path); }
    QString recordPath() const { return m_record.path(); }
    // A record older than this is not acted on at the next start.
    static constexpr int RecordMaxAgeHours = 6;

    // Bounds of the waits inside an add; tests shorten them.
    struct WaitBounds
    {
        int answerMs = 60000;      // the new call must be answered within this
        int holdCheckMs = 10000;   // calls still in progress after this no longer hold the add up
        int statusRefreshMs = 500; // the new call's status is read at least this often
    };
    WaitBounds waitBounds;

    // Call tracking (calltracking.cpp).
    QCoro::Task<> onCallStatus(SkypeCall call, int status, EventHold hold = {});
    QCoro::Task<> updateActiveCalls();
    QCoro::Task<int> inProgressCalls();
    // Calls in progress or on hold on either side: while one is left, the conference goes on.
    QCoro::Task<int> callsUp();

    // Silent mode (silentmode.cpp).
    QCoro::Task<> turnOnSilentMode();
    QCoro::Task<> announceSilentMode();

private:
    ConferenceHost &m_host;

    // The connection now in use; throws SkypeError when there is none.
    SkypeClient &connectedSkype() const;
    QCoro::Task<> handleMessage(SkypeChatMessage message, int status, EventHold &hold);
    // Sends text to hostedChat, or logs it when there is no chat to send it to.
    QCoro::Task<> replyInHostedChat(QString text);
    // Answers a "/join": in the hosted chat while hosting, else where it was typed.
    QCoro::Task<> answerJoin(QString chatName, QString text);
    // What a stopped add could not say when it stopped, in order, for the next chance.
    struct LateAnswer
    {
        QString chatName;
        QString text;
    };
    QList<LateAnswer> m_lateAnswers;
    void answerLater(const JoinRequest &join, const QString &text);
    // Those waiting behind an add that stopped are not added; they hear so later.
    void dropPendingAdds();
    // Says them on this connection; what the path to the client lost stays for the next chance.
    QCoro::Task<> sayLateAnswers(SkypeClient &skype);

    // Everything an add did to the client that it must give back.
    // A command counts as done from the moment it is sent: the client may carry it out though
    // its reply never comes (a restart, a time-out).
    struct AddTrace
    {
        QString handle;
        QString chatName;        // where its "/join" came from
        QList<int> held;         // calls this add put (or may have put) on hold, in list order
        int newCall = 0;         // 0 until the client said which call it placed
        bool calling = false;    // the call to handle was asked for: it may ring though its id is unknown
        QList<int> callsBefore;  // the calls up when the add began, none of them its new call
        bool keepRecord = false; // what it held is still out: the record stays for whoever gives it back
        QString token;           // written into its record, so that only its own give-back removes it
        bool answered = false;   // its "/join" was answered: nothing is to be said for it later
    };

    // One add at a time: a "/join" accepted during an add is queued and added right after it.
    enum class AddEnd { Done, Stopped };
    QCoro::Task<AddEnd> runAdd(QString handle, QString chatName, EventHold &hold);
    // The running add: its trace, the connection it began on, and its wait while it waits.
    struct RunningAdd
    {
        AddTrace trace;
        ConnectionWatch watch;
        QPointer<CallWait> wait;
    };
    std::shared_ptr<RunningAdd> m_running;
    CallWait *runningWait() const { return m_running ? m_running->wait.data() : nullptr; }
    // The add's steps once announced: hold, check, place, wait, join or fail. A step that
    // returns a Wake was stopped by it (the end, the connection gone).
    QCoro::Task<AddEnd> holdAndCall(RunningAdd &running, EventHold &hold);
    QCoro::Task<std::optional<Wake>> holdCallsInProgress(RunningAdd &running);
    QCoro::Task<std::optional<Wake>> waitUntilHeld(RunningAdd &running, EventHold &hold);
    struct AnswerWait
    {
        int status = 0; // the one reading that decided
        QString reason; // why it failed, when it did other than by its status
        std::optional<Wake> stoppedBy;
    };
    QCoro::Task<AnswerWait> waitForAnswer(RunningAdd &running, SkypeCall newCall, EventHold &hold);
    QCoro::Task<> joinConference(RunningAdd &running, SkypeCall newCall);
    QCoro::Task<> failAdd(SkypeClient &skype, AddTrace &trace, QString reason);
    QCoro::Task<AddEnd> stopAdd(Wake wake, const ConnectionWatch &watch, AddTrace &trace);
    // Waits for a change of the add's calls until until, with the hold lent out meanwhile and
    // taken back before the add goes on.
    QCoro::Task<Wake> waitForCall(const ConnectionWatch &watch, Deadline until, EventHold &hold);
    // Resumes every call of held still on local hold; a failure to resume one is logged.
    QCoro::Task<> resumeHeld(SkypeClient &skype, QList<int> held);
    // Gives back what a stopped add left: hangs up its new call if not answered, resumes its holds.
    // True when all of it was done (within the budget, without an error).
    QCoro::Task<bool> tidyUp(SkypeClient &skype, AddTrace trace, Deadline budget);
    // The record of the running add: written before the hold, updated once placed.
    QCoro::Task<> writeRecord(SkypeClient &skype, AddTrace trace, QList<int> aboutToHold);
    void removeRecord(const QString &token);
    quint64 m_addsStarted = 0;
    // At attach: what was left of an add is given back, or a record left by a run that ended
    // mid-add is acted on or, if it does not fit, dropped.
    QCoro::Task<> recoverAfterAttach();
    // Gives back what a stopped add left on this connection's client, if anything; true when
    // nothing of it is out any more.
    QCoro::Task<bool> giveBackLeftover(SkypeClient &skype);
    QCoro::Task<> actOnLeftRecord(SkypeClient &skype);
    // The log lines and the answer of a "/join" from someone who has a call up already.
    QCoro::Task<> refuseJoinWithCallUp(QString handle, QString chatName);
    // Refuses a handle that cannot be called, before anything is announced or held.
    bool refusedAsTarget(const QString &handle);
    // The calls of the conference when hosting starts.
    QCoro::Task<QSet<int>> answeredCallIds();
    bool m_adding = false;
    QList<JoinRequest> m_pendingAdds;

    QSet<int> m_members; // calls of the hosted conference: there at the start or added by "/join"
    quint64 m_clientEpoch = 0;
    std::optional<AddTrace> m_leftover; // a stopped add's trace, waiting for the new connection

    // Set once the program's end began: what is left of its time for giving back.
    std::optional<Deadline> m_endBudget;
    // How the running add ended after the end began: whether it gave back what it held.
    AwaitedOutcome<EndGiveBack> m_addEnded;
    AddRecord m_record;
    QList<int> m_recordedHolds; // what the record says the running add is about to hold
    QString m_recordedAccount;
};
