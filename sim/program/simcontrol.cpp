#include "simcontrol.h"

#include "apiservice.h"
#include "dbusnames.h"
#include "protocol.h"
#include "protocolextras.h"
#include "scenario.h"
#include "trafficlog.h"
#include "world.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaClassInfo>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

QString interfaceName()
{
    const QMetaObject &meta = SimControl::staticMetaObject;
    return QString::fromLatin1(meta.classInfo(meta.indexOfClassInfo("D-Bus Interface")).value());
}

QString toJson(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QJsonArray memberObjects(const World &world, const QString &chat)
{
    QJsonArray members;
    for (const ChatMember &member : world.chatMembers(chat))
        members.append(QJsonObject{{u"id"_s, member.id},
                                   {u"handle"_s, member.handle},
                                   {u"role"_s, ProtocolExtras::chatRoleWord(member.role)}});
    return members;
}

} // namespace

SimControl::SimControl(World *world, ApiServer *server, ApiService *api, TrafficLog *traffic,
                       const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , m_world(world)
    , m_server(server)
    , m_api(api)
    , m_traffic(traffic)
    , m_connection(connection)
    , m_player(new ScenarioPlayer(world, server, this))
    , m_answerAgain(new QTimer(this))
    , m_comeBack(new QTimer(this))
{
    m_answerAgain->setSingleShot(true);
    connect(m_answerAgain, &QTimer::timeout, this, [this] {
        m_traffic->add(TrafficLog::Kind::Event, {}, u"the client answers again"_s);
        m_server->setAnswering(true);
    });
    m_comeBack->setSingleShot(true);
    connect(m_comeBack, &QTimer::timeout, m_api, &ApiService::comeBack);
    connect(m_player, &ScenarioPlayer::stepStarted, this, &SimControl::ScenarioStep);
    connect(m_player, &ScenarioPlayer::paused, this, &SimControl::ScenarioPaused);
    connect(m_player, &ScenarioPlayer::finished, this, &SimControl::ScenarioFinished);
    connect(m_server, &ApiServer::served, this,
            [this](ApiServer::ClientId, const QString &command, const QString &reply) {
                emit Served(command, reply);
                actOnServed(command);
            });
    connect(m_server, &ApiServer::notified, this, [this](const QString &text, ApiServer::ClientId to) {
        // One meant for a single program is logged with its bus name, by the API service.
        if (to == 0)
            m_traffic->add(TrafficLog::Kind::Notification, {}, text);
        emit Notified(text);
    });
    connect(m_server, &ApiServer::authorizationRequested, this,
            [this](ApiServer::ClientId client, const QString &program) {
                m_pendingAuthorizations.append(client);
                m_traffic->add(TrafficLog::Kind::Event, program, u"asks to attach; waiting for permission"_s);
                emit AuthorizationRequested(program);
            });
}

SimControl::~SimControl()
{
    m_connection.unregisterObject(DBusNames::SimControlPath);
}

bool SimControl::exportObject()
{
    // The interface's name comes from the class's D-Bus Interface info, as in the generated description.
    return m_connection.registerObject(DBusNames::SimControlPath, this,
                                       QDBusConnection::ExportScriptableSlots |
                                           QDBusConnection::ExportScriptableSignals);
}

void SimControl::fail(const QString &text)
{
    if (calledFromDBus())
        sendErrorReply(interfaceName() + u".Error"_s, text);
}

bool SimControl::check(const Outcome &outcome)
{
    if (outcome.ok())
        return true;
    if (outcome.code == Outcome::NotAClientError)
        fail(outcome.text);
    else
        fail(u"%1 (client error %2)"_s.arg(outcome.text).arg(outcome.code));
    return false;
}

QString SimControl::findChat(const QString &chat) const
{
    return Scenario::findChat(*m_world, chat);
}

int SimControl::Say(const QString &sender, const QString &chat, const QString &text)
{
    const QString name = findChat(chat);
    if (name.isEmpty()) {
        fail(u"No chat \"%1\": give a chat name, a contact's handle or a chat's topic"_s.arg(chat));
        return 0;
    }
    const Outcome outcome = m_world->say(sender, name, text);
    return check(outcome) ? int(outcome.value) : 0;
}

void SimControl::Answer(int call)
{
    check(m_world->remoteAnswer(call));
}

void SimControl::Refuse(int call)
{
    check(m_world->remoteRefuse(call));
}

void SimControl::Busy(int call)
{
    check(m_world->remoteBusy(call));
}

void SimControl::HangUp(int call)
{
    check(m_world->remoteHangUp(call));
}

void SimControl::Hold(int call)
{
    check(m_world->holdCall(call));
}

void SimControl::Resume(int call)
{
    check(m_world->resumeCall(call));
}

void SimControl::LocalHangUp(int call)
{
    check(m_world->hangUpCall(call));
}

void SimControl::LocalAnswer(int call)
{
    check(m_world->answerCall(call));
}

int SimControl::PlaceCall(const QString &handle)
{
    const Outcome outcome = m_world->placeCall({handle});
    return check(outcome) ? int(outcome.value) : 0;
}

int SimControl::CallMe(const QString &from)
{
    const Outcome outcome = m_world->callLocalUser(from);
    return check(outcome) ? int(outcome.value) : 0;
}

void SimControl::SetBehaviour(const QString &handle, const QString &behaviour, int delayMs)
{
    std::optional<Behaviour> parsed = Behaviour::fromText(behaviour);
    if (!parsed) {
        fail(
            u"Unknown behaviour \"%1\": use answer, refuse, busy, noanswer, never, offline, voicemail or answerhold"_s
                .arg(behaviour));
        return;
    }
    if (delayMs >= 0)
        parsed->delayMs = delayMs;
    if (!m_world->setBehaviour(handle, *parsed))
        fail(u"No contact \"%1\""_s.arg(handle));
}

void SimControl::EndCallWhenServed(const QString &command, int call)
{
    if (!m_world->call(call)) {
        fail(u"No call %1"_s.arg(call));
        return;
    }
    m_onServed.append({command, call, false});
}

void SimControl::AnswerCallWhenServed(const QString &command, int call)
{
    if (!m_world->call(call)) {
        fail(u"No call %1"_s.arg(call));
        return;
    }
    m_onServed.append({command, call, true});
}

void SimControl::actOnServed(const QString &served)
{
    QStringView text = served;
    if (text.startsWith(u'#'))
        text = Protocol::splitWord(text).rest;
    for (auto it = m_onServed.begin(); it != m_onServed.end();) {
        if (it->command == text) {
            const ServedAction action = *it;
            it = m_onServed.erase(it);
            if (action.answer)
                m_world->answerCall(action.call);
            else
                m_world->remoteHangUp(action.call);
        } else {
            ++it;
        }
    }
}

void SimControl::SetReplyDelay(int delayMs)
{
    m_server->setReplyDelay(delayMs);
}

void SimControl::DropReply(const QString &command)
{
    m_server->dropReply(command);
}

void SimControl::StopAnswering(int ms)
{
    if (ms <= 0) {
        m_answerAgain->stop();
        m_server->setAnswering(true);
        return;
    }
    if (m_server->isAnswering())
        m_traffic->add(TrafficLog::Kind::Event, {}, u"the client stops answering for %1 ms"_s.arg(ms));
    m_server->setAnswering(false);
    m_answerAgain->start(ms);
}

void SimControl::GoAway(int ms)
{
    if (m_api->isOnBus()) {
        m_api->leaveBus();
        // A restarted client has forgotten what it was working through.
        m_answerAgain->stop();
        m_server->setAnswering(true);
        for (const Call &call : m_world->activeCalls())
            m_world->hangUpCall(call.id);
    }
    m_comeBack->start(std::max(0, ms));
}

void SimControl::RefuseCommand(const QString &command, int code, const QString &text)
{
    m_server->setRefusal(command, code, text);
}

void SimControl::SetSilentMode(bool on)
{
    m_world->setSilentMode(on);
}

void SimControl::SetUserStatus(const QString &status)
{
    const int parsed = ProtocolExtras::userStatusFromWord(status);
    if (!ProtocolExtras::isSettableUserStatus(parsed)) {
        fail(
            u"Unknown status \"%1\": use ONLINE, AWAY, NA, DND, INVISIBLE, SKYPEME or OFFLINE"_s.arg(status));
        return;
    }
    check(m_world->setUserStatus(parsed));
}

void SimControl::SetMoodText(const QString &text)
{
    m_world->setMoodText(text);
}

bool SimControl::SetMute(bool on)
{
    return m_world->setMuted(on);
}

void SimControl::RequestAuthorization(const QString &handle, const QString &fullName, const QString &text)
{
    check(m_world->requestAuthorization({handle, fullName, text}));
}

void SimControl::EditMessage(int message, const QString &text)
{
    const std::optional<Message> found = m_world->message(message);
    if (!found) {
        fail(u"No message %1"_s.arg(message));
        return;
    }
    check(m_world->editMessage(found->sender, message, text));
}

void SimControl::SetBookmarked(const QString &chat, bool bookmarked)
{
    const QString name = findChat(chat);
    if (name.isEmpty()) {
        fail(u"No chat \"%1\": give a chat name, a contact's handle or a chat's topic"_s.arg(chat));
        return;
    }
    check(m_world->setBookmarked(name, bookmarked));
}

void SimControl::ClearChatHistory()
{
    m_world->clearChatHistory();
}

void SimControl::ClearCallHistory(const QString &kind, const QString &handle)
{
    const ProtocolExtras::CallHistory parsed = ProtocolExtras::callHistoryFromWord(kind);
    if (parsed == ProtocolExtras::CallHistory::Unknown) {
        fail(u"Unknown kind \"%1\": use ALL, MISSED, INCOMING or OUTGOING"_s.arg(kind));
        return;
    }
    m_world->clearCallHistory(int(parsed), handle);
}

void SimControl::SetAutoAllow(bool on)
{
    m_server->setAutoAllow(on);
    emit autoAllowChanged(on);
}

void SimControl::resolveAuthorization(ApiServer::ClientId client, bool allow)
{
    if (m_pendingAuthorizations.removeAll(client) > 0)
        m_server->resolveAuthorization(client, allow);
}

int SimControl::Authorize(bool allow)
{
    const QList<ApiServer::ClientId> pending = std::exchange(m_pendingAuthorizations, {});
    for (const ApiServer::ClientId client : pending)
        m_server->resolveAuthorization(client, allow);
    return int(pending.size());
}

void SimControl::Reset()
{
    m_onServed.clear();
    m_world->reset();
}

void SimControl::Play(const QString &file)
{
    QString error;
    std::optional<Scenario> scenario = Scenario::fromFile(file, *m_world, &error);
    if (!scenario) {
        fail(error);
        return;
    }
    m_player->start(std::move(*scenario));
}

bool SimControl::Continue()
{
    return m_player->resume();
}

void SimControl::StopScenario()
{
    m_player->stop();
}

QString SimControl::Chats()
{
    QJsonArray array;
    for (const Chat &chat : m_world->chats()) {
        array.append(QJsonObject{
            {u"name"_s, chat.name},
            {u"topic"_s, chat.topic},
            {u"members"_s, QJsonArray::fromStringList(chat.members)},
            {u"dialog"_s, chat.dialog},
            {u"status"_s, Protocol::chatStatusWord(World::chatStatus(chat))},
            {u"bookmarked"_s, chat.bookmarked},
            {u"myRole"_s, ProtocolExtras::chatRoleWord(m_world->myRole(chat))},
            {u"memberObjects"_s, memberObjects(*m_world, chat.name)},
        });
    }
    return toJson(array);
}

QString SimControl::Messages(const QString &chat)
{
    const QString name = findChat(chat);
    if (name.isEmpty()) {
        fail(u"No chat \"%1\": give a chat name, a contact's handle or a chat's topic"_s.arg(chat));
        return {};
    }
    QJsonArray array;
    for (const Message &message : m_world->messages(name)) {
        array.append(QJsonObject{
            {u"id"_s, message.id},
            {u"sender"_s, message.sender},
            {u"body"_s, message.body},
            {u"status"_s, Protocol::messageStatusWord(message.status)},
            {u"time"_s, message.wallTime.toString(Qt::ISODateWithMs)},
            {u"editedBy"_s, message.editedBy},
        });
    }
    return toJson(array);
}

QString SimControl::Calls()
{
    QJsonArray array;
    for (const Call &call : m_world->calls()) {
        array.append(QJsonObject{
            {u"id"_s, call.id},
            {u"partner"_s, call.partner},
            {u"direction"_s, call.direction == Call::Incoming ? u"incoming"_s : u"outgoing"_s},
            {u"status"_s, Protocol::callStatusWord(call.status)},
            {u"statusText"_s, Protocol::callStatusText(call.status)},
            {u"confId"_s, call.confId},
            {u"durationS"_s, m_world->callDuration(call)},
            {u"failureReason"_s, call.failureReason},
        });
    }
    return toJson(array);
}

QString SimControl::Contacts()
{
    QJsonArray array;
    for (const Contact &contact : m_world->contacts()) {
        array.append(QJsonObject{
            {u"handle"_s, contact.handle},
            {u"fullName"_s, contact.fullName},
            {u"behaviour"_s, contact.behaviour.toText()},
        });
    }
    return toJson(array);
}

QString SimControl::Account()
{
    QJsonArray waiting;
    for (const AuthorizationRequest &request : m_world->authorizationRequests())
        waiting.append(QJsonObject{
            {u"handle"_s, request.handle}, {u"fullName"_s, request.fullName}, {u"text"_s, request.text}});
    const QJsonObject account{
        {u"handle"_s, m_world->account().handle},
        {u"status"_s, ProtocolExtras::userStatusWord(m_world->userStatus())},
        {u"moodText"_s, m_world->moodText()},
        {u"mute"_s, m_world->isMuted()},
        {u"authorizationRequests"_s, waiting},
    };
    return QString::fromUtf8(QJsonDocument(account).toJson(QJsonDocument::Compact));
}

QString SimControl::Traffic()
{
    return toJson(m_traffic->toJson());
}

void SimControl::ClearTraffic()
{
    m_traffic->clear();
}
