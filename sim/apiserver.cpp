#include "apiserver.h"

#include "protocol.h"
#include "protocolextras.h"
#include "timesource.h"
#include "world.h"

#include <QHash>
#include <QPointer>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

QString accessDenied()
{
    return Protocol::errorReply(Protocol::Error::AccessDenied);
}

bool is(QStringView word, QStringView keyword)
{
    return word.compare(keyword, Qt::CaseInsensitive) == 0;
}

} // namespace

struct ApiServer::Private
{
    struct Waiting
    {
        QString command; // as the client sent it, "#id" included
        QString prefix;
        Reply reply;
    };
    struct Client
    {
        enum State { Fresh, Pending, Attached };
        State state = Fresh;
        QString programName;
        QList<Waiting> waiting; // NAME requests awaiting the person's decision
    };

    QPointer<World> world;
    QHash<ClientId, Client> clients;
    QList<ClientId> order; // attach order, so every client hears notifications in the same order
    ClientId lastId = 0;
    bool autoAllow = true;
    // Programs the person refused: answered at once from then on, until the world is reset, so
    // a program that tries again is not left waiting for a question nobody is asked.
    QSet<QString> refusedPrograms;
    int depth = 0;
    QStringList held;                 // notifications raised while a command is served, sent after its reply
    QHash<QString, QString> refusals; // command -> the error reply that stands in for it
    int replyDelayMs = 0;
    QStringList dropped; // commands whose next reply is lost; "" for the next command whatever it is
    bool answering = true;
    QList<std::function<void()>> backlog; // what came while not answering: commands and notifications

    bool dropsReplyTo(QStringView command, bool handshake);

    void deliver(ApiServer *q, const QString &text);
    void greet(ApiServer *q, ClientId client);
};

ApiServer::ApiServer(World *world, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->world = world;
    if (!world)
        return;
    connect(world, &World::notification, this, [this](const QString &text) {
        if (!d->answering)
            d->backlog.append([this, text] { d->deliver(this, text); });
        else if (d->depth > 0)
            d->held.append(text);
        else
            d->deliver(this, text);
    });
    connect(world, &World::worldReset, this, [this] { d->refusedPrograms.clear(); });
}

// What the client tells a program as soon as it is attached: whether it is online, as whom.
void ApiServer::Private::greet(ApiServer *q, ClientId client)
{
    if (!world)
        return;
    const QStringList texts = {
        u"CONNSTATUS "_s +
            (world->isOnline() ? Protocol::Word::ConnOnline : ProtocolExtras::ConnOffline).toString(),
        u"CURRENTUSERHANDLE "_s + world->account().handle,
        u"USERSTATUS "_s + ProtocolExtras::userStatusWord(world->userStatus()),
    };
    for (const QString &text : texts) {
        const auto it = clients.constFind(client);
        if (it == clients.cend() || it->state != Client::Attached)
            return;
        emit q->notified(text, client);
        emit q->notify(client, text);
    }
}

void ApiServer::Private::deliver(ApiServer *q, const QString &text)
{
    emit q->notified(text, 0);
    const QList<ClientId> everyone = order;
    for (ClientId client : everyone) {
        // A listener may drop a client while the text goes round.
        const auto it = clients.constFind(client);
        if (it != clients.cend() && it->state == Client::Attached)
            emit q->notify(client, text);
    }
}

ApiServer::~ApiServer() = default;

ApiServer::ClientId ApiServer::addClient()
{
    const ClientId client = ++d->lastId;
    d->clients.insert(client, {});
    d->order.append(client);
    return client;
}

void ApiServer::removeClient(ClientId client)
{
    d->clients.remove(client);
    d->order.removeOne(client);
}

bool ApiServer::autoAllow() const
{
    return d->autoAllow;
}

void ApiServer::setAutoAllow(bool on)
{
    d->autoAllow = on;
}

bool ApiServer::Private::dropsReplyTo(QStringView command, bool handshake)
{
    if (dropped.removeOne(command.toString()))
        return true;
    return !handshake && dropped.removeOne(QString());
}

void ApiServer::invoke(ClientId client, const QString &command, const Reply &reply)
{
    if (!d->answering) {
        d->backlog.append([this, client, command, reply] { invoke(client, command, reply); });
        return;
    }
    // "#<id> <command>": the id goes back in front of the reply, whatever the reply is.
    QString prefix;
    QStringView text = command;
    if (command.startsWith(u'#')) {
        const Protocol::Split split = Protocol::splitWord(command);
        prefix = split.head.toString() + u' ';
        text = split.rest;
    }

    ++d->depth;
    QString answer;
    bool deferred = false;
    bool greet = false;
    const auto it = d->clients.find(client);
    const Protocol::Split verb = Protocol::splitKeyword(text);
    if (it == d->clients.end() || !d->world) {
        answer = accessDenied();
    } else if (is(verb.head, u"NAME")) {
        if (!verb.hasRest || verb.rest.isEmpty()) {
            answer = accessDenied();
        } else if (it->state == Private::Client::Attached || d->autoAllow) {
            greet = it->state != Private::Client::Attached;
            it->state = Private::Client::Attached;
            it->programName = verb.rest.toString();
            answer = u"OK"_s;
        } else if (d->refusedPrograms.contains(verb.rest.toString())) {
            answer = accessDenied();
        } else {
            const bool first = it->state != Private::Client::Pending;
            it->state = Private::Client::Pending;
            it->programName = verb.rest.toString();
            it->waiting.append({command, prefix, reply});
            deferred = true;
            if (first)
                emit authorizationRequested(client, it->programName);
        }
    } else if (it->state != Private::Client::Attached) {
        answer = accessDenied();
    } else if (is(verb.head, u"PROTOCOL")) {
        qint64 version = 0;
        if (!Protocol::parseId(Protocol::stripBlanks(verb.rest), version))
            answer = Protocol::errorReply(Protocol::Error::UnknownCommand);
        else
            answer = u"PROTOCOL %1"_s.arg(std::clamp<qint64>(version, 1, Protocol::Version));
    } else if (const auto refusal = d->refusals.constFind(text.toString()); refusal != d->refusals.cend()) {
        answer = *refusal;
    } else {
        answer = d->world->execute(text.toString());
    }

    if (!deferred) {
        const QString full = prefix + answer;
        const bool handshake = is(verb.head, u"NAME") || is(verb.head, u"PROTOCOL");
        if (d->dropsReplyTo(text, handshake)) {
            // Carried out; the reply is lost on the way.
        } else if (d->replyDelayMs == 0) {
            reply(full);
        } else if (d->replyDelayMs > 0) {
            DueTimer::singleShot(d->replyDelayMs, this, [reply, full] { reply(full); });
        }
        emit served(client, command, full);
    }
    if (greet)
        d->greet(this, client);
    if (--d->depth == 0) {
        while (!d->held.isEmpty())
            d->deliver(this, d->held.takeFirst());
    }
}

void ApiServer::setReplyDelay(int delayMs)
{
    d->replyDelayMs = delayMs;
}

void ApiServer::dropReply(const QString &command)
{
    d->dropped.append(command);
}

void ApiServer::setAnswering(bool on)
{
    d->answering = on;
    // One that stops again while working through the backlog keeps the rest for later.
    while (d->answering && !d->backlog.isEmpty())
        d->backlog.takeFirst()();
}

bool ApiServer::isAnswering() const
{
    return d->answering;
}

void ApiServer::setRefusal(const QString &command, int code, const QString &text)
{
    if (code == 0)
        d->refusals.remove(command);
    else
        d->refusals.insert(command, Protocol::errorReply(code, text));
}

void ApiServer::resolveAuthorization(ClientId client, bool allow)
{
    const auto it = d->clients.find(client);
    if (it == d->clients.end() || it->state != Private::Client::Pending)
        return;
    it->state = allow ? Private::Client::Attached : Private::Client::Fresh;
    if (!allow)
        d->refusedPrograms.insert(it->programName);
    const QList<Private::Waiting> waiting = std::exchange(it->waiting, {});
    for (const Private::Waiting &request : waiting) {
        const QString full = request.prefix + (allow ? u"OK"_s : accessDenied());
        request.reply(full);
        emit served(client, request.command, full);
    }
    if (allow)
        d->greet(this, client);
}
