#pragma once

// The conference driven from the chat: the host state, the chat commands, adding a participant,
// call tracking with the active-call list, and silent mode. One object per program run; the
// main window forwards the client's events and its button clicks here.

#include "callwait.h"
#include "conferencehost.h"

#include <skypeclient.h>

#include <QDeadlineTimer>
#include <QObject>
#include <QSet>
#include <QStringList>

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

    // Chat commands (dispatch.cpp).
    void onMessageStatus(const SkypeChatMessage &message, int status);

    // Adding a participant (participantadder.cpp).
    bool canCall(const QString &handle);
    void addParticipant(const QString &handle);

    // Bounds of the waits inside an add; tests shorten them.
    struct WaitBounds
    {
        int answerMs = 60000;      // the new call must be answered within this
        int holdCheckMs = 10000;   // calls still in progress after this no longer hold the add up
        int tickMs = 20;           // how often a wait looks at closing and the connection
        int statusRefreshMs = 500; // the new call's status is read at least this often
    };
    WaitBounds waitBounds;

    // Call tracking (calltracking.cpp).
    void onCallStatus(const SkypeCall &call, int status);
    void updateActiveCalls();
    int inProgressCalls();
    // Calls in progress or on hold on either side: while one is left, the conference goes on.
    int callsUp();

    // Silent mode (silentmode.cpp).
    void turnOnSilentMode();
    void announceSilentMode();

private:
    ConferenceHost &m_host;

    // The connection now in use; throws SkypeError when there is none.
    SkypeClient &connectedSkype() const;
    // Sends text to hostedChat, or logs it when there is no chat to send it to.
    void replyInHostedChat(const QString &text);

    // Everything an add did to the client that it must give back.
    struct AddTrace
    {
        QString handle;
        QList<int> held; // calls this add put on hold, in list order
        int newCall = 0; // 0 until placed
    };

    // One add at a time: a "/join" accepted during an add is queued and added right after it.
    enum class AddEnd { Done, Stopped };
    AddEnd runAdd(const QString &handle);
    void failAdd(SkypeClient &skype, const AddTrace &trace, const QString &reason);
    AddEnd stopAdd(Wake wake, const ConnectionWatch &watch, const AddTrace &trace);
    // Resumes every call of held still on local hold; a failure to resume one is logged.
    void resumeHeld(SkypeClient &skype, const QList<int> &held);
    // Gives back what a stopped add left: hangs up its new call if not answered, resumes its holds.
    void tidyUp(SkypeClient &skype, const AddTrace &trace, const QDeadlineTimer &budget);
    // Refuses a handle that cannot be called, before anything is announced or held.
    bool refusedAsTarget(const QString &handle);
    // The calls of the conference when hosting starts.
    QSet<int> answeredCallIds();
    bool m_adding = false;
    QStringList m_pendingAdds;

    QSet<int> m_members; // calls of the hosted conference: there at the start or added by "/join"
    quint64 m_clientEpoch = 0;
    std::optional<AddTrace> m_leftover; // a stopped add's trace, waiting for the new connection
};
