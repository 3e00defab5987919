#pragma once

// A main window stand-in for the conference logic: one client connection over the loopback to a
// simulated world whose clock the test drives, and a record of everything the logic asked of
// the window (log lines, the call list, overlay comments, restart timer, stay-on-top).

#include "conference.h"
#include "conferencehost.h"

#include <apiserver.h>
#include <loopbacktransport.h>
#include <skypeclient.h>
#include <world.h>

#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

struct Served
{
    ApiServer::ClientId client;
    QString command;
    QString reply;
};

class FakeHost final : public QObject, public ConferenceHost
{
    Q_OBJECT
public:
    explicit FakeHost(WorldSetup setup)
        : world(std::move(setup))
        , server(&world)
        , conference(*this)
    {
        connect(&server, &ApiServer::served, this,
                [this](ApiServer::ClientId client, const QString &command, const QString &reply) {
                    served.append({client, command, reply});
                });
        // The world's clock runs ten times faster than the wall clock while the test waits.
        pacer.setInterval(5);
        connect(&pacer, &QTimer::timeout, this, [this] { world.advanceBy(50); });
        // Each host its own state folder: no record from another test is ever acted on.
        conference.setRecordPath(stateDir.filePath(QStringLiteral("add-in-progress.json")));
    }

    ~FakeHost() override
    {
        // As the main window ends: every flow still waiting stops now, while this host is whole.
        closingNow = true;
        conference.abandonWaits();
        for (const QPointer<SkypeClient> &old : std::as_const(m_retired))
            delete old.data();
        delete m_skype.data();
    }

    // A new client connection; the old one, if any, is deleted later, as a restart from inside
    // one of its own events must.
    void connectClient()
    {
        if (m_skype) {
            // As the main window does: the old connection's events reach nothing any more.
            disconnect(m_skype, nullptr, this, nullptr);
            m_skype->deleteLater();
            m_retired.append(m_skype);
            conference.connectionChanged();
        }
        auto transport = std::make_unique<LoopbackTransport>(&server);
        transportOf = transport.get();
        m_skype = new SkypeClient(std::move(transport));
        ++m_generation;
        SkypeClient *client = m_skype;
        connect(m_skype, &SkypeClient::OnAttachmentStatus, this, [this](int status) {
            attachStatus = status;
            conference.attachmentChanged(status);
        });
        connect(m_skype, &SkypeClient::OnMessageStatus, this,
                [this, client](const SkypeChatMessage &message, int status) {
                    seen.append({message, status});
                    const int id = message.Id();
                    if (!dispatch) {
                        handled.append({id, status});
                        return;
                    }
                    guarded(conference.onMessageStatus(message, status, client->holdEvents()),
                            [this, id, status] {
                                handled.append({id, status});
                            });
                });
        connect(m_skype, &SkypeClient::OnCallStatus, this, [this, client](const SkypeCall &call, int status) {
            guarded(conference.onCallStatus(call, status, client->holdEvents()));
        });
        attachStatus = -1;
        m_skype->Attach(8);
    }

    // What the main window's restart does to the conference side.
    void restart()
    {
        conference.endHosting();
        connectClient();
    }

    // As the main window's guard: the flow's error is kept, and then is done is told.
    QCoro::Task<> guarded(QCoro::Task<> flow, std::function<void()> done = {})
    {
        try {
            co_await flow;
        } catch (const SkypeError &error) {
            if (error.kind() != SkypeError::Kind::Abandoned)
                errors.append(error.text());
        }
        if (done)
            done();
    }

    bool wasHandled(qint64 messageId, int status) const
    {
        for (const auto &[id, s] : handled) {
            if (id == messageId && s == status)
                return true;
        }
        return false;
    }

    // ConferenceHost
    SkypeClient *skype() const override { return m_skype; }
    quint64 connectionGeneration() const override { return m_generation; }
    bool closing() const override { return closingNow; }
    void logLine(const QString &text) override { log.append(text); }
    void showActiveCalls(const QStringList &lines) override { callList = lines; }
    bool remoteJoinAllowed() const override { return remoteJoin; }
    bool remoteRebootAllowed() const override { return remoteReboot; }
    bool overlayMode() const override { return overlay; }
    void addComment(const QString &text) override { comments.append(text); }
    void armRestartTimer() override { ++restartArms; }
    void setStayOnTop(bool on) override { stayOnTop.append(on); }

    QTemporaryDir stateDir;
    World world;
    ApiServer server;
    Conference conference;
    QTimer pacer;
    LoopbackTransport *transportOf = nullptr;

    bool dispatch = true;
    bool closingNow = false;
    bool remoteJoin = false;
    bool remoteReboot = false;
    bool overlay = false;

    int attachStatus = -1;
    QList<Served> served;
    QList<std::pair<SkypeChatMessage, int>> seen;
    QList<std::pair<int, int>> handled;
    QStringList errors;
    QStringList log;
    QStringList callList;
    QStringList comments;
    int restartArms = 0;
    QList<bool> stayOnTop;

private:
    QPointer<SkypeClient> m_skype;
    QList<QPointer<SkypeClient>> m_retired;
    quint64 m_generation = 0;
};
