// Reading a scenario file and checking it against the world it is to run in.

#include "scenario.h"

#include "protocol.h"
#include "protocolextras.h"
#include "scenariowaits.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

using Action = ScenarioStep::Action;

constexpr int DefaultWaitMs = 30000;
constexpr int LongestMs = 24 * 3600 * 1000;

struct ActionInfo
{
    Action action;
    QStringList keys; // besides do, afterMs, narrate, mark; the first ones listed are required
    int required;
};

const QHash<QString, ActionInfo> &actions()
{
    static const QHash<QString, ActionInfo> table = {
        {u"narrate"_s, {Action::Narrate, {}, 0}},
        {u"say"_s, {Action::Say, {u"from"_s, u"chat"_s, u"text"_s}, 3}},
        {u"callMe"_s, {Action::CallMe, {u"contact"_s}, 1}},
        {u"answer"_s, {Action::Answer, {u"contact"_s}, 1}},
        {u"hold"_s, {Action::Hold, {u"contact"_s}, 1}},
        {u"resume"_s, {Action::Resume, {u"contact"_s}, 1}},
        {u"hangUp"_s, {Action::HangUp, {u"contact"_s}, 1}},
        {u"placeCall"_s, {Action::PlaceCall, {u"contact"_s}, 1}},
        {u"remoteAnswer"_s, {Action::RemoteAnswer, {u"contact"_s}, 1}},
        {u"refuse"_s, {Action::Refuse, {u"contact"_s}, 1}},
        {u"busy"_s, {Action::Busy, {u"contact"_s}, 1}},
        {u"remoteHangUp"_s, {Action::RemoteHangUp, {u"contact"_s}, 1}},
        {u"setBehaviour"_s, {Action::SetBehaviour, {u"contact"_s, u"behaviour"_s}, 2}},
        {u"silentMode"_s, {Action::SilentMode, {u"on"_s}, 1}},
        {u"userStatus"_s, {Action::UserStatus, {u"status"_s}, 1}},
        {u"mood"_s, {Action::Mood, {u"text"_s}, 1}},
        {u"mute"_s, {Action::Mute, {u"on"_s}, 1}},
        {u"bookmark"_s, {Action::Bookmark, {u"chat"_s, u"on"_s}, 2}},
        {u"edit"_s, {Action::Edit, {u"from"_s, u"chat"_s, u"text"_s}, 3}},
        {u"clearHistory"_s, {Action::ClearHistory, {}, 0}},
        {u"requestAuthorization"_s, {Action::RequestAuthorization, {u"handle"_s, u"text"_s}, 1}},
        {u"waitProgram"_s, {Action::WaitProgram, {u"timeoutMs"_s}, 0}},
        {u"waitServed"_s, {Action::WaitServed, {u"match"_s, u"timeoutMs"_s}, 1}},
        {u"waitNotified"_s, {Action::WaitNotified, {u"match"_s, u"timeoutMs"_s}, 1}},
        {u"waitCall"_s, {Action::WaitCall, {u"contact"_s, u"status"_s, u"timeoutMs"_s}, 2}},
        {u"pause"_s, {Action::Pause, {}, 0}},
    };
    return table;
}

QString knownActions()
{
    QStringList names = actions().keys();
    names.sort();
    return names.join(u", "_s);
}

// A whole number of milliseconds in [0, LongestMs].
std::optional<int> milliseconds(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 0 || number > LongestMs || std::floor(number) != number)
        return std::nullopt;
    return int(number);
}

class StepReader
{
public:
    StepReader(const QJsonObject &object, qsizetype index, const World &world)
        : m_object(object)
        , m_index(index)
        , m_world(world)
    {}

    std::optional<ScenarioStep> read(QString *error)
    {
        const QJsonValue kind = m_object.value(u"do"_s);
        if (!kind.isString())
            return failed(error, u"\"do\" is missing or not a text (one of %1)"_s.arg(knownActions()));
        const auto info = actions().constFind(kind.toString());
        if (info == actions().cend())
            return failed(error, u"unknown action \"%1\" (%2)"_s.arg(kind.toString(), knownActions()));
        m_step.actionName = kind.toString();
        m_step.action = info->action;
        if (isWait(m_step.action))
            m_step.timeoutMs = DefaultWaitMs;

        QStringList allowed = {u"do"_s, u"afterMs"_s, u"narrate"_s, u"mark"_s};
        allowed += info->keys;
        for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it) {
            if (!allowed.contains(it.key()))
                return failed(
                    error, u"unknown key \"%1\" (allowed here: %2)"_s.arg(it.key(), allowed.join(u", "_s)));
        }
        for (int i = 0; i < info->required; ++i) {
            if (!m_object.contains(info->keys.at(i)))
                return failed(error, u"\"%1\" is missing"_s.arg(info->keys.at(i)));
        }
        if (m_step.action == Action::Narrate && !m_object.contains(u"narrate"_s))
            return failed(error, u"\"narrate\" is missing"_s);

        for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it) {
            const QString problem = readKey(it.key(), it.value());
            if (!problem.isEmpty())
                return failed(error, problem);
        }
        if (m_step.action == Action::Say || m_step.action == Action::Edit) {
            const std::optional<Chat> chat = m_world.chat(m_step.chat);
            if (m_step.from != m_world.account().handle && !chat->members.contains(m_step.from))
                return failed(error, u"\"%1\" is not a member of the chat \"%2\""_s.arg(
                                         m_step.from, m_object.value(u"chat"_s).toString()));
        }
        return m_step;
    }

private:
    std::optional<ScenarioStep> failed(QString *error, const QString &why) const
    {
        if (error) {
            *error = m_step.actionName.isEmpty()
                         ? u"step %1: %2"_s.arg(m_index + 1).arg(why)
                         : u"step %1 (\"%2\"): %3"_s.arg(m_index + 1).arg(m_step.actionName, why);
        }
        return std::nullopt;
    }

    static QString notA(const QString &key, const QString &kind)
    {
        return u"\"%1\" must be %2"_s.arg(key, kind);
    }

    // Empty if the key's value is good; otherwise what is wrong with it.
    QString readKey(const QString &key, const QJsonValue &value)
    {
        if (key == u"do")
            return {};
        if (key == u"afterMs" || key == u"timeoutMs") {
            const std::optional<int> ms = milliseconds(value);
            if (!ms)
                return notA(key, u"a whole number of milliseconds from 0 to %1"_s.arg(LongestMs));
            (key == u"afterMs" ? m_step.afterMs : m_step.timeoutMs) = *ms;
            return {};
        }
        if (key == u"on") {
            if (!value.isBool())
                return notA(key, u"true or false"_s);
            m_step.on = value.toBool();
            return {};
        }
        if (!value.isString())
            return notA(key, u"a text"_s);
        const QString text = value.toString();
        if (key == u"narrate") {
            m_step.narration = text;
        } else if (key == u"mark") {
            m_step.mark = text;
        } else if (key == u"text") {
            // A mood or an authorisation request may be left empty; a message may not.
            if (text.isEmpty() && m_step.action != Action::Mood &&
                m_step.action != Action::RequestAuthorization)
                return u"\"text\" is empty"_s;
            m_step.text = text;
        } else if (key == u"handle") {
            if (!World::isValidHandle(text) || text == m_world.account().handle || m_world.contact(text))
                return u"\"%1\" is not a handle that can ask for authorisation (a valid handle, no contact)"_s
                    .arg(text);
            m_step.handle = text;
        } else if (key == u"from") {
            if (text != m_world.account().handle && !m_world.contact(text))
                return u"\"%1\" is neither the local account nor a contact"_s.arg(text);
            m_step.from = text;
        } else if (key == u"contact") {
            if (!m_world.contact(text))
                return u"\"%1\" is not a contact"_s.arg(text);
            m_step.contact = text;
        } else if (key == u"chat") {
            m_step.chat = Scenario::findChat(m_world, text);
            if (m_step.chat.isEmpty())
                return u"no chat \"%1\" (give a chat name, a contact's handle or a chat's topic)"_s.arg(text);
        } else if (key == u"behaviour") {
            const std::optional<Behaviour> behaviour = Behaviour::fromText(text);
            if (!behaviour)
                return u"unknown behaviour \"%1\" (answer [ms], refuse [ms], busy, noanswer, never, offline)"_s
                    .arg(text);
            m_step.behaviour = *behaviour;
        } else if (key == u"match") {
            m_step.match = QRegularExpression(text);
            if (!m_step.match.isValid())
                return u"\"match\" is not a valid regular expression: %1"_s.arg(m_step.match.errorString());
        } else if (key == u"status" && m_step.action == Action::UserStatus) {
            m_step.status = ProtocolExtras::userStatusFromWord(text);
            if (!ProtocolExtras::isSettableUserStatus(m_step.status))
                return u"unknown user status \"%1\" (ONLINE, AWAY, NA, DND, INVISIBLE, SKYPEME, OFFLINE)"_s
                    .arg(text);
        } else if (key == u"status") {
            m_step.status = Protocol::callStatusFromWord(text);
            if (m_step.status == Protocol::CallUnknown)
                return u"unknown call status \"%1\" (a word such as INPROGRESS, LOCALHOLD, FINISHED)"_s.arg(
                    text);
        }
        return {};
    }

    const QJsonObject &m_object;
    qsizetype m_index;
    const World &m_world;
    ScenarioStep m_step;
};

} // namespace

QString Scenario::findChat(const World &world, const QString &chat)
{
    if (world.chat(chat))
        return chat;
    if (world.contact(chat)) {
        const QString dialog = World::dialogChatName(world.account().handle, chat);
        if (world.chat(dialog))
            return dialog;
    }
    QString byTopic;
    for (const Chat &candidate : world.chats()) {
        if (candidate.topic.isEmpty() || candidate.topic != chat)
            continue;
        if (!byTopic.isEmpty())
            return {}; // two chats share that topic: the file must name one
        byTopic = candidate.name;
    }
    return byTopic;
}

std::optional<Scenario> Scenario::fromJson(const QByteArray &json, const World &world, QString *error)
{
    auto failed = [error](const QString &why) -> std::optional<Scenario> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failed(u"not JSON: %1 at offset %2"_s.arg(parseError.errorString()).arg(parseError.offset));
    if (!document.isObject())
        return failed(u"the scenario must be a JSON object with \"steps\""_s);
    const QJsonObject root = document.object();
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        if (it.key() != u"title" && it.key() != u"steps")
            return failed(u"unknown key \"%1\" (allowed: title, steps)"_s.arg(it.key()));
    }
    Scenario scenario;
    if (root.contains(u"title"_s)) {
        if (!root.value(u"title"_s).isString())
            return failed(u"\"title\" must be a text"_s);
        scenario.title = root.value(u"title"_s).toString();
    }
    const QJsonValue steps = root.value(u"steps"_s);
    if (!steps.isArray() || steps.toArray().isEmpty())
        return failed(u"\"steps\" is missing or not a list of steps"_s);
    const QJsonArray array = steps.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject())
            return failed(u"step %1: must be an object with \"do\""_s.arg(i + 1));
        const QJsonObject object = array.at(i).toObject();
        std::optional<ScenarioStep> step = StepReader(object, i, world).read(error);
        if (!step)
            return std::nullopt;
        scenario.steps.append(std::move(*step));
    }
    return scenario;
}

std::optional<Scenario> Scenario::fromFile(const QString &path, const World &world, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = u"cannot read the scenario file %1: %2"_s.arg(path, file.errorString());
        return std::nullopt;
    }
    QString why;
    std::optional<Scenario> scenario = fromJson(file.readAll(), world, &why);
    if (!scenario && error)
        *error = u"the scenario file %1 is not usable: %2"_s.arg(path, why);
    return scenario;
}
