#include "skypeclient.h"

#include "notificationqueue.h"
#include "protocol.h"
#include "replies.h"
#include "skypeconnection.h"
#include "timesource.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// How long the NAME request may go unanswered before the client counts as asking its user.
constexpr int PendingAuthorizationDelayMs = 300;

// A target with a comma would reach other parties than the one meant.
void requireCallTarget(const QString &handle)
{
    if (!Protocol::isCallTarget(handle))
        throw SkypeError::refusedInput(
            u"The handle to call %1 is not valid: it is empty or holds blanks, commas or control characters."_s
                .arg(Replies::excerpt(handle)));
}

// Everything the client tells SkypeClient unasked comes through here, from the event loop. A
// handler may destroy the SkypeClient (a restart), so nothing touches it after an emit.
void reportAttachment(SkypeClient *skype, SkypeConnection &c, int status)
{
    c.attachmentStatus = status;
    emit skype->OnAttachmentStatus(status);
}

// The client's own "ERROR 68" (or any other error it gives) refuses us; a reply we cannot
// read says nothing either way.
int statusForHandshakeFailure(const SkypeError &error)
{
    return error.isClientError() ? Protocol::AttachRefused : Protocol::AttachUnknown;
}

// One NAME/PROTOCOL exchange. A later attach, a change of the service or the end of the
// connection moves the generation on, and a superseded exchange then falls silent; the SkypeClient
// is alive whenever its open connection's generation still matches.
struct Handshake
{
    Handshake(SkypeClient *s, const std::shared_ptr<SkypeConnection> &c, quint64 g, QString command)
        : skype(s)
        , connection(c)
        , generation(g)
        , protocolCommand(std::move(command))
    {}

    SkypeConnection *current() const
    {
        const std::shared_ptr<SkypeConnection> c = connection.lock();
        if (!c || c->isClosed() || c->handshakeGeneration != generation)
            return nullptr;
        return c.get();
    }

    void finish(int status) const
    {
        const std::shared_ptr<SkypeConnection> c = connection.lock();
        SkypeConnection::Delivery delivery(c);
        c->handshaking = false;
        c->attached = status == Protocol::AttachSuccess;
        reportAttachment(skype, *c, status);
    }

    void protocolReplied(const TransportResult &result) const
    {
        if (!result.ok()) {
            // A client that is there and did not answer has not let us in; one that left is gone.
            const std::shared_ptr<SkypeConnection> c = connection.lock();
            const bool present = c->transport() && c->transport()->isServiceAvailable();
            finish(present ? Protocol::AttachUnknown : Protocol::AttachNotAvailable);
            return;
        }
        try {
            connection.lock()->protocol = Replies::protocolVersion(protocolCommand, result.reply);
        } catch (const SkypeError &error) {
            finish(statusForHandshakeFailure(error));
            return;
        }
        finish(Protocol::AttachSuccess);
    }

    SkypeClient *skype;
    std::weak_ptr<SkypeConnection> connection;
    quint64 generation;
    QString protocolCommand;
    QPointer<DueTimer> pendingTimer;
};

} // namespace

SkypeClient::SkypeClient(std::unique_ptr<Transport> transport, QObject *parent)
    : QObject(parent)
    , m_connection(std::make_shared<SkypeConnection>(std::move(transport), DefaultCommandTimeoutMs))
    , m_notifications(
          new NotificationQueue([this](const Replies::Notification &n) { handleNotification(n); }, this))
    , m_probeTimer(new DueTimer(this))
{
    Transport *t = m_connection->transport();
    m_connection->answeringChanged = [this](bool answering) { answeringChanged(answering); };
    // One handler that finds the client gone says so; the notifications behind it are stale.
    m_connection->clientGone = [this] { m_notifications->clear(); };
    m_probeTimer->setInterval(ProbeIntervalMs);
    connect(m_probeTimer, &DueTimer::timeout, this, &SkypeClient::probe);

    // Only taken in here: the client waits for this to return, and a handler may take long.
    connect(t, &Transport::notificationReceived, this, [this](const QString &text) {
        if (!m_connection->attached)
            return;
        if (const std::optional<Replies::Notification> n = Replies::parseNotification(text))
            m_notifications->enqueue(*n);
    });

    connect(t, &Transport::serviceAvailabilityChanged, this, [this](bool available) {
        const std::shared_ptr<SkypeConnection> connection = m_connection;
        SkypeConnection::Delivery delivery(connection);
        // Whatever was attached or half-attached belonged to the service as it was.
        connection->attached = false;
        connection->handshaking = false;
        ++connection->handshakeGeneration;
        connection->detachedBecause =
            available ? u"Not attached to Skype: it restarted, and attaching to it again has not completed."_s
                      : u"Skype went away: it left the session bus."_s;
        m_notifications->clear();
        // Whether the old client answered says nothing about the next one.
        m_probeTimer->stop();
        m_probeInFlight = false;
        ++m_probeGeneration;
        m_notifications->setPaused(false);
        connection->answeringChanged = nullptr;
        connection->setAnswering(true);
        connection->answeringChanged = [this](bool answering) { answeringChanged(answering); };
        reportAttachment(this, *connection,
                         available ? Protocol::AttachAvailable : Protocol::AttachNotAvailable);
    });
}

SkypeClient::~SkypeClient()
{
    m_connection->close();
}

void SkypeClient::handleNotification(const Replies::Notification &n)
{
    const std::shared_ptr<SkypeConnection> connection = m_connection;
    if (!connection->attached)
        return;
    SkypeConnection::Delivery delivery(connection);
    if (n.kind == Replies::Notification::CallHistoryChanged) {
        emit OnCallHistory();
        return;
    }
    if (n.kind == Replies::Notification::MessageHistoryChanged) {
        emit OnMessageHistory();
        return;
    }
    if (n.kind == Replies::Notification::CallStatus)
        emit OnCallStatus(SkypeCall(connection, n.id), n.status);
    else
        emit OnMessageStatus(SkypeChatMessage(connection, n.id), n.status);
}

void SkypeClient::answeringChanged(bool answering)
{
    m_notifications->setPaused(!answering);
    if (answering) {
        m_probeTimer->stop();
        emit OnAnsweringChanged(true, u"Skype answers again; %1 waiting notifications are handled now."_s.arg(
                                          m_notifications->size()));
        return;
    }
    m_probeTimer->start();
    emit OnAnsweringChanged(
        false, u"Skype stopped answering: no answer within %1. Commands fail at once and notifications "
               "wait until it answers again."_s.arg(Replies::duration(m_connection->commandTimeout())));
}

void SkypeClient::probe()
{
    Transport *t = m_connection->transport();
    if (!t || m_probeInFlight || m_connection->isAnswering()) {
        if (m_connection->isAnswering())
            m_probeTimer->stop();
        return;
    }
    m_probeInFlight = true;
    // Any reply, an error included, shows the client is back.
    const quint64 generation = m_probeGeneration;
    // Bounded by the interval, so a probe lost to the silence does not hold up the next one.
    t->invokeAsync(u"PING"_s, std::min(m_connection->commandTimeout(), int(m_probeTimer->interval())),
                   [self = QPointer<SkypeClient>(this), generation](const TransportResult &result) {
                       if (!self || self->m_probeGeneration != generation)
                           return;
                       self->m_probeInFlight = false;
                       if (result.ok())
                           self->m_connection->setAnswering(true);
                   });
}

void SkypeClient::setProbeInterval(int ms)
{
    m_probeTimer->setInterval(ms);
}

bool SkypeClient::isAnswering() const
{
    return m_connection->isAnswering();
}

qsizetype SkypeClient::pendingNotifications() const
{
    return m_notifications->size();
}

void SkypeClient::Attach(int protocol)
{
    const std::shared_ptr<SkypeConnection> connection = m_connection;
    SkypeConnection &c = *connection;
    Transport *t = c.transport();
    if (!t)
        throw SkypeError::notConnected(u"The connection to the client has been closed."_s);
    if (c.handshaking)
        return; // its outcome is on the way

    const auto post = [this](int status) {
        QTimer::singleShot(0, this, [this, status] { reportAttachment(this, *m_connection, status); });
    };
    if (c.attached) {
        post(Protocol::AttachSuccess);
        return;
    }
    if (!t->isServiceAvailable()) {
        post(Protocol::AttachNotAvailable);
        return;
    }

    const QString nameCommand = u"NAME Lumotalk"_s;
    const QString protocolCommand = u"PROTOCOL %1"_s.arg(protocol);

    c.handshaking = true;
    c.nameAnswered = false;
    auto handshake = std::make_shared<Handshake>(this, connection, ++c.handshakeGeneration, protocolCommand);

    // No time limit: the client may wait for its user to allow the program.
    t->invokeAsync(nameCommand, -1, [handshake, nameCommand](const TransportResult &result) {
        SkypeConnection *conn = handshake->current();
        if (!conn)
            return;
        conn->nameAnswered = true;
        delete handshake->pendingTimer;
        if (!result.ok()) {
            handshake->finish(Protocol::AttachNotAvailable);
            return;
        }
        try {
            Replies::expectOk(nameCommand, result.reply);
        } catch (const SkypeError &error) {
            handshake->finish(statusForHandshakeFailure(error));
            return;
        }
        conn->transport()->invokeAsync(handshake->protocolCommand, conn->commandTimeout(),
                                       [handshake](const TransportResult &protocolResult) {
                                           if (handshake->current())
                                               handshake->protocolReplied(protocolResult);
                                       });
    });

    // A child timer rather than a free single shot, so it goes with this SkypeClient at once.
    auto *pending = new DueTimer(this);
    pending->setSingleShot(true);
    handshake->pendingTimer = pending;
    connect(pending, &DueTimer::timeout, this, [handshake, pending] {
        pending->deleteLater();
        SkypeConnection *conn = handshake->current();
        if (conn && !conn->nameAnswered)
            reportAttachment(handshake->skype, *conn, Protocol::AttachPendingAuthorization);
    });
    pending->start(PendingAuthorizationDelayMs);
}

int SkypeClient::AttachmentStatus() const
{
    return m_connection->attachmentStatus;
}

SkypeUser SkypeClient::CurrentUser() const
{
    m_connection->requireAttached();
    return SkypeUser(m_connection, {});
}

SkypeCallList SkypeClient::ActiveCalls() const
{
    m_connection->requireAttached();
    return SkypeCallList(m_connection);
}

SkypeCall SkypeClient::Call(int id) const
{
    return SkypeCall(m_connection, id);
}
SkypeChatMessage SkypeClient::Message(int id) const
{
    return SkypeChatMessage(m_connection, id);
}
SkypeChat SkypeClient::Chat(const QString &name) const
{
    return SkypeChat(m_connection, name);
}

QCoro::Task<SkypeCall> SkypeClient::PlaceCall(QString target, QString target2, QString target3,
                                              QString target4)
{
    requireCallTarget(target);
    QString command = u"CALL "_s + target;
    for (const QString *more : {&target2, &target3, &target4}) {
        if (more->isEmpty())
            continue;
        requireCallTarget(*more);
        command += u", "_s + *more;
    }
    // This client may be gone by the time the reply comes (a restart); the connection stays.
    const std::shared_ptr<SkypeConnection> connection = m_connection;
    const QString reply = co_await connection->query(command);
    co_return SkypeCall(connection, Replies::placedCallId(command, reply));
}

SkypeCommand SkypeClient::Command(int id, const QString &command, const QString &reply, bool block,
                                  int timeout) const
{
    SkypeCommand c;
    c.Id = id;
    c.Command = command;
    c.Reply = reply;
    c.Blocking = block;
    c.Timeout = timeout;
    return c;
}

QCoro::Task<> SkypeClient::SendCommand(SkypeCommand command)
{
    const std::shared_ptr<SkypeConnection> connection = m_connection;
    co_await connection->sendNumbered(command.Id, command.Command, command.Blocking, command.Timeout);
}

QCoro::Task<bool> SkypeClient::SilentMode() const
{
    const std::shared_ptr<SkypeConnection> connection = m_connection;
    const QString command = u"GET SILENT_MODE"_s;
    const QString reply = co_await connection->query(command);
    co_return Replies::silentMode(command, reply);
}

QCoro::Task<> SkypeClient::TurnOnSilentMode(int commandId, int timeoutMs)
{
    return SendCommand(Command(commandId, u"SET SILENT_MODE ON"_s, {}, true, timeoutMs));
}

void SkypeClient::abandonPendingCommands(const QString &why)
{
    m_connection->abandonPending(why);
}

void SkypeClient::answerInPlace()
{
    if (Transport *t = m_connection->transport())
        t->answerInPlace();
}

EventHold SkypeClient::holdEvents()
{
    return m_notifications->hold();
}

void SkypeClient::setCommandTimeout(int ms)
{
    m_connection->setCommandTimeout(ms > 0 ? ms : DefaultCommandTimeoutMs);
}
