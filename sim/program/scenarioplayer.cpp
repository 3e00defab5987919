// Playing a scenario's steps on the world, and waiting for what the attached program does.

#include "scenario.h"

#include "apiserver.h"
#include "protocol.h"
#include "scenariowaits.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

using Action = ScenarioStep::Action;

} // namespace

ScenarioPlayer::ScenarioPlayer(World *world, ApiServer *server, QObject *parent)
    : QObject(parent)
    , m_world(world)
    , m_server(server)
    , m_delay(new QTimer(this))
    , m_timeout(new QTimer(this))
{
    m_delay->setSingleShot(true);
    m_timeout->setSingleShot(true);
    connect(m_delay, &QTimer::timeout, this, &ScenarioPlayer::act);
    connect(m_timeout, &QTimer::timeout, this, [this] {
        const ScenarioStep &step = m_scenario.steps.at(m_index);
        QString what;
        switch (step.action) {
        case Action::WaitProgram:
            what = u"no program attached"_s;
            break;
        case Action::WaitServed:
            what = u"no command served matched /%1/"_s.arg(step.match.pattern());
            break;
        case Action::WaitNotified:
            what = u"no notification matched /%1/"_s.arg(step.match.pattern());
            break;
        default: {
            const std::optional<Call> call = newestCall(step.contact);
            what = u"the call with %1 did not become %2 (it is %3)"_s.arg(
                step.contact, Protocol::callStatusWord(step.status),
                call ? Protocol::callStatusWord(call->status) : u"not there"_s);
        }
        }
        fail(u"%1 within %2 ms"_s.arg(what).arg(step.timeoutMs));
    });
    connect(m_server, &ApiServer::served, this,
            [this](ApiServer::ClientId, const QString &command, const QString &) {
                if (!m_running)
                    return;
                m_served.append(command);
                checkWait();
            });
    connect(m_server, &ApiServer::notified, this, [this](const QString &text) {
        if (!m_running)
            return;
        m_notified.append(text);
        checkWait();
    });
    connect(m_world, &World::callChanged, this, &ScenarioPlayer::checkWait);
    connect(m_world, &World::callAdded, this, &ScenarioPlayer::checkWait);
}

ScenarioPlayer::~ScenarioPlayer() = default;

void ScenarioPlayer::setProgramCount(std::function<int()> count)
{
    m_programCount = std::move(count);
}

void ScenarioPlayer::programsChanged()
{
    checkWait();
}

void ScenarioPlayer::start(Scenario scenario)
{
    stop();
    m_scenario = std::move(scenario);
    ++m_generation;
    m_index = -1;
    m_running = true;
    m_served.clear();
    m_notified.clear();
    advance();
}

void ScenarioPlayer::stop()
{
    if (!m_running)
        return;
    const qsizetype index = m_index;
    ++m_generation;
    m_running = m_paused = m_waiting = false;
    m_delay->stop();
    m_timeout->stop();
    emit finished(false, u"stopped at step %1"_s.arg(index + 1));
}

bool ScenarioPlayer::resume()
{
    if (!m_running || !m_paused)
        return false;
    m_paused = false;
    emit resumed();
    advance();
    return true;
}

void ScenarioPlayer::advance()
{
    if (!m_running)
        return;
    ++m_index;
    if (m_index >= m_scenario.steps.size()) {
        m_running = false;
        emit finished(true, u"played to the end (%1 steps)"_s.arg(m_scenario.steps.size()));
        return;
    }
    beginStep();
}

void ScenarioPlayer::beginStep()
{
    const ScenarioStep &step = m_scenario.steps.at(m_index);
    emit stepStarted(int(m_index + 1), int(m_scenario.steps.size()), step.mark, step.narration);
    // Always through the timer, also for 0 ms: every step starts from the event loop, never
    // inside a signal of the world, and a long file cannot nest calls.
    if (m_running)
        m_delay->start(int(std::lround(step.afterMs * m_pace)));
}

std::optional<Call> ScenarioPlayer::newestCall(const QString &partner) const
{
    const QList<Call> calls = m_world->calls();
    for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
        if (it->partner == partner)
            return *it;
    }
    return std::nullopt;
}

void ScenarioPlayer::act()
{
    if (!m_running)
        return;
    const ScenarioStep &step = m_scenario.steps.at(m_index);
    if (isWait(step.action)) {
        m_waiting = true;
        if (step.timeoutMs > 0)
            m_timeout->start(step.timeoutMs);
        checkWait();
        return;
    }
    if (step.action == Action::Pause) {
        m_paused = true;
        emit paused(step.narration);
        return;
    }

    // What the program does in answer to this step is what the next wait looks at; words alone
    // change nothing, so what came before them still counts.
    if (step.action != Action::Narrate) {
        m_served.clear();
        m_notified.clear();
    }

    Outcome outcome;
    auto activeCall = [this, &step]() -> std::optional<qint64> {
        const std::optional<Call> call = newestCall(step.contact);
        if (!call || Protocol::isCallEnded(call->status))
            return std::nullopt;
        return call->id;
    };
    switch (step.action) {
    case Action::Narrate:
        break;
    case Action::Say:
        outcome = m_world->say(step.from, step.chat, step.text);
        break;
    case Action::CallMe:
        outcome = m_world->callLocalUser(step.contact);
        break;
    case Action::PlaceCall:
        outcome = m_world->placeCall({step.contact});
        break;
    case Action::SetBehaviour:
        m_world->setBehaviour(step.contact, step.behaviour);
        break;
    case Action::SilentMode:
        m_world->setSilentMode(step.on);
        break;
    case Action::UserStatus:
        outcome = m_world->setUserStatus(step.status);
        break;
    case Action::Mood:
        m_world->setMoodText(step.text);
        break;
    case Action::Mute:
        m_world->setMuted(step.on);
        break;
    case Action::Bookmark:
        outcome = m_world->setBookmarked(step.chat, step.on);
        break;
    case Action::Edit: {
        const QList<Message> messages = m_world->messages(step.chat);
        const auto newest =
            std::find_if(messages.crbegin(), messages.crend(),
                         [&step](const Message &message) { return message.sender == step.from; });
        if (newest == messages.crend()) {
            fail(u"%1 has written nothing in that chat"_s.arg(step.from));
            return;
        }
        outcome = m_world->editMessage(step.from, newest->id, step.text);
        break;
    }
    case Action::ClearHistory:
        m_world->clearChatHistory();
        break;
    case Action::RequestAuthorization:
        outcome = m_world->requestAuthorization({step.handle, {}, step.text});
        break;
    default: {
        const std::optional<qint64> id = activeCall();
        if (!id) {
            fail(u"there is no active call with %1"_s.arg(step.contact));
            return;
        }
        switch (step.action) {
        case Action::Answer:
            outcome = m_world->answerCall(*id);
            break;
        case Action::Hold:
            outcome = m_world->holdCall(*id);
            break;
        case Action::Resume:
            outcome = m_world->resumeCall(*id);
            break;
        case Action::HangUp:
            outcome = m_world->hangUpCall(*id);
            break;
        case Action::RemoteAnswer:
            outcome = m_world->remoteAnswer(*id);
            break;
        case Action::Refuse:
            outcome = m_world->remoteRefuse(*id);
            break;
        case Action::Busy:
            outcome = m_world->remoteBusy(*id);
            break;
        case Action::RemoteHangUp:
            outcome = m_world->remoteHangUp(*id);
            break;
        default:
            break;
        }
    }
    }
    if (!outcome.ok()) {
        fail(outcome.code == Outcome::NotAClientError
                 ? outcome.text
                 : u"%1 (client error %2)"_s.arg(outcome.text).arg(outcome.code));
        return;
    }
    advance();
}

bool ScenarioPlayer::takeMatch(QList<QString> &seen)
{
    const QRegularExpression &match = m_scenario.steps.at(m_index).match;
    for (qsizetype i = 0; i < seen.size(); ++i) {
        if (match.match(seen.at(i)).hasMatch()) {
            // A following wait looks only at what came after this one.
            seen.remove(0, i + 1);
            return true;
        }
    }
    return false;
}

void ScenarioPlayer::checkWait()
{
    if (!m_running || !m_waiting)
        return;
    const ScenarioStep &step = m_scenario.steps.at(m_index);
    bool done = false;
    switch (step.action) {
    case Action::WaitProgram:
        done = m_programCount && m_programCount() > 0;
        break;
    case Action::WaitServed:
        done = takeMatch(m_served);
        break;
    case Action::WaitNotified:
        done = takeMatch(m_notified);
        break;
    case Action::WaitCall: {
        const std::optional<Call> call = newestCall(step.contact);
        done = call && call->status == step.status;
        break;
    }
    default:
        break;
    }
    if (!done)
        return;
    m_waiting = false;
    m_timeout->stop();
    // Not from inside the signal that told of it: the next step may change the world.
    QTimer::singleShot(0, this, [this, generation = m_generation] {
        if (m_running && m_generation == generation)
            advance();
    });
}

void ScenarioPlayer::fail(const QString &why)
{
    const ScenarioStep &step = m_scenario.steps.at(m_index);
    const QString message = u"step %1 (\"%2\"): %3"_s.arg(m_index + 1).arg(step.actionName, why);
    ++m_generation;
    m_running = m_paused = m_waiting = false;
    m_delay->stop();
    m_timeout->stop();
    emit finished(false, message);
}
