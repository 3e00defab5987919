#pragma once

// org.freedesktop.Application, served by the running program: what a launcher, a dock or a second
// start asks of it. The program acts on the signals. An action it did not declare, or a parameter
// given to an action that takes none, is refused with an error, and so is opening files, which
// neither program does.

#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class ApplicationService final : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    // The names ActivateAction accepts; none of them takes a parameter.
    explicit ApplicationService(QStringList actions = {}, QObject *parent = nullptr);

    // Requests are kept until the program can act on them: the bus delivers a launcher's Activate
    // as soon as the name is taken, before the program's window exists. From here on the signals
    // carry them, the kept ones first.
    void startServing();

    // The start-up id (X11) and the activation token (Wayland) of the launch, as the platform data
    // carries them; empty where it carries none.
    static QString startupId(const QVariantMap &platformData);
    static QString activationToken(const QVariantMap &platformData);
    // The platform data of this process's own launch, from its environment, to pass on to the
    // copy that runs already.
    static QVariantMap launchPlatformData();

public slots:
    // Called by the generated adaptor; named as on the bus.
    void Activate(const QVariantMap &platformData);
    void Open(const QStringList &uris, const QVariantMap &platformData);
    void ActivateAction(const QString &name, const QVariantList &parameter, const QVariantMap &platformData);

signals:
    void activated(const QVariantMap &platformData);
    void actionActivated(const QString &name, const QVariantMap &platformData);

private:
    void deliver(std::function<void()> request);

    QStringList m_actions;
    bool m_serving = false;
    QList<std::function<void()>> m_kept;
};
