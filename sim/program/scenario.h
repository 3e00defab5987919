#pragma once

// A scenario: timed steps played on top of a running world, as a person at the simulator's window
// would play them (write in a chat as someone, ring the local user, answer, hang up, change how a
// contact behaves), with waits for what the attached program does. The file format is in
// docs/simulator-world.md. Every step may carry a narration that the window shows while it runs.

#include "world.h"

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <optional>

class ApiServer;
class QTimer;

struct ScenarioStep
{
    enum class Action {
        Narrate, // nothing but the narration
        Say,     // from, chat, text
        CallMe,  // contact rings the local user
        Answer,  // the local user answers the contact's ringing call
        Hold,    // the local user holds / resumes / hangs up the call with contact
        Resume,
        HangUp,
        PlaceCall,    // the local user calls contact
        RemoteAnswer, // contact answers / refuses / is busy on / hangs up the call
        Refuse,
        Busy,
        RemoteHangUp,
        SetBehaviour,         // contact, behaviour
        SilentMode,           // on
        UserStatus,           // status: the local user's (ONLINE, AWAY, ..., OFFLINE)
        Mood,                 // text: the local user's mood
        Mute,                 // on
        Bookmark,             // chat, on
        Edit,                 // from, chat, text: from's newest message in the chat gets the text
        ClearHistory,         // every message goes
        RequestAuthorization, // handle, text: someone who is no contact asks to become one
        WaitProgram,          // until a program is attached
        WaitServed,           // until a served command matches match
        WaitNotified,         // until a notification matches match
        WaitCall,             // until the newest call with contact has status
        Pause,                // until resumed (the window's Continue, the control interface's Continue())
    };

    Action action = Action::Narrate;
    QString actionName; // as written in the file, for messages
    int afterMs = 0;    // waited once the step has begun (and its narration shows), before it acts
    QString narration;
    QString mark; // a name scripts can wait for

    QString from;
    QString chat; // resolved: the chat's name
    QString text;
    QString contact;
    QString handle; // RequestAuthorization: no contact, not the account
    Behaviour behaviour;
    bool on = false;
    QRegularExpression match;
    int status = 0;    // Protocol::CallStatus for WaitCall, ProtocolExtras::UserStatus for UserStatus
    int timeoutMs = 0; // waits: 0 is for ever
};

struct Scenario
{
    QString title;
    QList<ScenarioStep> steps;

    // Parses and checks a scenario against the world it is to run in (contacts, chats, senders).
    // nullopt with a readable *error that names the step, e.g.
    // `step 3 ("say"): "zed" is not a member of the chat "Lumotalk demo conference"`.
    static std::optional<Scenario> fromJson(const QByteArray &json, const World &world,
                                            QString *error = nullptr);
    // The same from a file; the error then also names the file.
    static std::optional<Scenario> fromFile(const QString &path, const World &world,
                                            QString *error = nullptr);
    // A chat by its name, a contact's handle (their dialog) or its exact topic; empty if none or
    // if two chats share the topic.
    static QString findChat(const World &world, const QString &chat);
};

class ScenarioPlayer final : public QObject
{
    Q_OBJECT
public:
    explicit ScenarioPlayer(World *world, ApiServer *server, QObject *parent = nullptr);
    ~ScenarioPlayer() override;

    // How many programs are attached now; WaitProgram asks it again on programsChanged().
    void setProgramCount(std::function<int()> count);

    // The delays before steps (afterMs) are played this many times as long; waits keep their limits.
    void setPace(double factor) { m_pace = factor; }
    // Stops what plays and starts this one.
    void start(Scenario scenario);
    void stop();
    // Goes on after a Pause step; false if nothing is paused.
    bool resume();

    bool isRunning() const { return m_running; }
    bool isPaused() const { return m_paused; }
    QString title() const { return m_scenario.title; }

public slots:
    void programsChanged();

signals:
    // index counts from 1.
    void stepStarted(int index, int count, const QString &mark, const QString &narration);
    void paused(const QString &narration);
    void resumed();
    // ok false: message names the step that failed and why.
    void finished(bool ok, const QString &message);

private:
    void beginStep();
    void act();
    void advance();
    void fail(const QString &why);
    void checkWait();
    bool takeMatch(QList<QString> &seen);
    std::optional<Call> newestCall(const QString &partner) const;

    World *m_world;
    ApiServer *m_server;
    std::function<int()> m_programCount;
    double m_pace = 1.0;
    Scenario m_scenario;
    qsizetype m_index = -1;
    quint64 m_generation = 0; // changes whenever a pending continuation must no longer run
    bool m_running = false;
    bool m_paused = false;
    bool m_waiting = false;
    QTimer *m_delay;
    QTimer *m_timeout;
    // What the program did since the last acting step; a wait takes what it matched and all before.
    QList<QString> m_served;
    QList<QString> m_notified;
};
