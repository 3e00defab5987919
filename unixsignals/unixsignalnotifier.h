#pragma once

// POSIX signals as a Qt signal. The handler only writes the signal's number into a socket pair
// (async-signal-safe); a socket notifier reads it in the event loop, where any Qt call is fine.
// Once one of the signals has arrived, a second one ends the process at once, by the signal's
// own default action: whoever sends it again does not want to wait for the tidy-up.

#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

class UnixSignalNotifier final : public QObject
{
    Q_OBJECT
public:
    // One notifier per process at a time; the signals' former dispositions come back when it goes.
    explicit UnixSignalNotifier(const QList<int> &signalNumbers, QObject *parent = nullptr);
    ~UnixSignalNotifier() override;
    UnixSignalNotifier(const UnixSignalNotifier &) = delete;
    UnixSignalNotifier &operator=(const UnixSignalNotifier &) = delete;

    // False if the socket pair or a handler could not be set up (the signals keep their defaults).
    bool isActive() const { return m_active; }

    // "SIGTERM", "SIGHUP", ...; the number for others.
    static QString name(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void readPending();

    QList<int> m_signals;
    QSocketNotifier *m_notifier = nullptr;
    bool m_active = false;
};
