#pragma once

#include "apiserver.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>

#include <utility>

class ApiService;
class QTimer;
class ScenarioPlayer;
class TrafficLog;
class World;
struct Outcome;

// The simulator's control interface for scripts and tests (gdbus call / dbus-send). Its D-Bus
// description is generated from this header, and the tests' proxy from that description, so the
// scriptable members here are the one place the interface is written. Failures come back as D-Bus
// error replies with a readable text. Served(command, reply) announces every command the API
// served, Notified(text) every notification, AuthorizationRequested(program) every attach waiting
// for permission; a scenario that plays announces ScenarioStep(index, count, mark, narration),
// ScenarioPaused(narration) and ScenarioFinished(ok, message).
class SimControl final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.lumotalk.SkypeSim.Control")
public:
    SimControl(World *world, ApiServer *server, ApiService *api, TrafficLog *traffic,
               const QDBusConnection &connection, QObject *parent = nullptr);
    ~SimControl() override;

    bool exportObject();
    // Answers one waiting attach (the window's way); later Authorize calls skip it.
    void resolveAuthorization(ApiServer::ClientId client, bool allow);
    // Plays scenarios (Play, or skypesim --play); the window shows its narration.
    ScenarioPlayer *player() const { return m_player; }

public slots:
    // chat: a chat name, a contact's handle (their dialog chat) or a chat's exact topic.
    Q_SCRIPTABLE int Say(const QString &sender, const QString &chat, const QString &text);
    // The remote side of a call.
    Q_SCRIPTABLE void Answer(int call);
    Q_SCRIPTABLE void Refuse(int call);
    Q_SCRIPTABLE void Busy(int call);
    Q_SCRIPTABLE void HangUp(int call);
    // The local user.
    Q_SCRIPTABLE void Hold(int call);
    Q_SCRIPTABLE void Resume(int call);
    Q_SCRIPTABLE void LocalHangUp(int call);
    Q_SCRIPTABLE void LocalAnswer(int call);
    Q_SCRIPTABLE int PlaceCall(const QString &handle);
    Q_SCRIPTABLE int CallMe(const QString &from);
    // behaviour: answer, refuse, busy, noanswer, never or offline; delayMs < 0 keeps the default.
    Q_SCRIPTABLE void SetBehaviour(const QString &handle, const QString &behaviour, int delayMs);
    Q_SCRIPTABLE void SetSilentMode(bool on);
    // The signed-in user: status (ONLINE, AWAY, NA, DND, INVISIBLE, SKYPEME, OFFLINE), mood text,
    // microphone (stays on without a call that talks; returns the new state).
    Q_SCRIPTABLE void SetUserStatus(const QString &status);
    Q_SCRIPTABLE void SetMoodText(const QString &text);
    Q_SCRIPTABLE bool SetMute(bool on);
    // Someone who is no contact asks the local user for authorisation.
    Q_SCRIPTABLE void RequestAuthorization(const QString &handle, const QString &fullName,
                                           const QString &text);
    // The message's sender changes its text (the local user's own only while it is editable).
    Q_SCRIPTABLE void EditMessage(int message, const QString &text);
    // chat as for Say.
    Q_SCRIPTABLE void SetBookmarked(const QString &chat, bool bookmarked);
    Q_SCRIPTABLE void ClearChatHistory();
    // kind: ALL, MISSED, INCOMING or OUTGOING; handle empty: everyone's. Calls going on stay.
    Q_SCRIPTABLE void ClearCallHistory(const QString &kind, const QString &handle);
    // Once command (its text after any "#id ") has been served, the contact hangs up call: a
    // call that ends between two of a program's reads.
    Q_SCRIPTABLE void EndCallWhenServed(const QString &command, int call);
    // Once command has been served, the local user answers call (one ringing in): a call that
    // comes up between two of a program's reads.
    Q_SCRIPTABLE void AnswerCallWhenServed(const QString &command, int call);
    // command is answered with "ERROR <code> <text>" until RefuseCommand(command, 0, "").
    Q_SCRIPTABLE void RefuseCommand(const QString &command, int code, const QString &text);
    // Every reply comes delayMs late; below 0 none comes (a client that hangs), until set again.
    Q_SCRIPTABLE void SetReplyDelay(int delayMs);
    // The next time command (as for RefuseCommand; empty: whatever command comes next, the attach
    // handshake aside) is served, it is carried out but no reply is sent. Each call drops one reply.
    Q_SCRIPTABLE void DropReply(const QString &command);
    // For ms the client takes nothing in: commands and notifications wait, then it works through
    // them in order. A second call moves the end; 0 answers again at once.
    Q_SCRIPTABLE void StopAnswering(int ms);
    // The client restarts: its API leaves the session bus (programs lose their attachment and the
    // replies owed to them), its calls end, and after ms it is back. A second call moves the return.
    Q_SCRIPTABLE void GoAway(int ms);
    Q_SCRIPTABLE void SetAutoAllow(bool on);
    // Allows or refuses every attach waiting for permission; returns how many there were.
    Q_SCRIPTABLE int Authorize(bool allow);
    Q_SCRIPTABLE void Reset();
    // Loads a scenario file (a path as skypesim sees it) and plays it, replacing one that plays.
    Q_SCRIPTABLE void Play(const QString &file);
    // Goes on after a pause step; false if no scenario is paused.
    Q_SCRIPTABLE bool Continue();
    Q_SCRIPTABLE void StopScenario();

    Q_SCRIPTABLE QString Chats();
    Q_SCRIPTABLE QString Messages(const QString &chat);
    Q_SCRIPTABLE QString Calls();
    Q_SCRIPTABLE QString Contacts();
    // The signed-in user as JSON: status, mood, mute and who waits for authorisation.
    Q_SCRIPTABLE QString Account();
    Q_SCRIPTABLE QString Traffic();
    Q_SCRIPTABLE void ClearTraffic();

signals:
    Q_SCRIPTABLE void Served(const QString &command, const QString &reply);
    Q_SCRIPTABLE void Notified(const QString &text);
    Q_SCRIPTABLE void AuthorizationRequested(const QString &program);
    Q_SCRIPTABLE void ScenarioStep(int index, int count, const QString &mark, const QString &narration);
    Q_SCRIPTABLE void ScenarioPaused(const QString &narration);
    Q_SCRIPTABLE void ScenarioFinished(bool ok, const QString &message);
    // Not on the bus: tells the window that a script changed the setting.
    void autoAllowChanged(bool on);

private:
    bool check(const Outcome &outcome);
    void fail(const QString &text);
    QString findChat(const QString &chat) const;
    void actOnServed(const QString &served);

    World *m_world;
    ApiServer *m_server;
    ApiService *m_api;
    TrafficLog *m_traffic;
    QDBusConnection m_connection;
    QList<ApiServer::ClientId> m_pendingAuthorizations;
    struct ServedAction
    {
        QString command;
        qint64 call;
        bool answer; // the local user answers it; otherwise the contact hangs up
    };
    QList<ServedAction> m_onServed;
    ScenarioPlayer *m_player;
    QTimer *m_answerAgain;
    QTimer *m_comeBack;
};
