#pragma once

// The overlay in GNOME's Wayland session, which has no layer shell: Lumotalk's GNOME Shell
// extension keeps a layer above every window that no click can land on, and draws and moves the
// comments there. This side keeps the lanes, as every overlay does, and sends one call per
// comment: no pixels, and nothing runs between comments. The shell draws at the monitor's scale.

#include "commentfield.h"
#include "commentoverlay.h"
#include "gnomeshellextension.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFont>
#include <QObject>
#include <QSize>
#include <QStringList>

#include <functional>

class QDBusServiceWatcher;

class GnomeShellOverlay final : public QObject, public CommentOverlay
{
    Q_OBJECT
public:
    // Called at most once, when the shell cannot show the overlay, with what to tell the user. The
    // overlay does nothing after it, so the callee may free it right there.
    using RefusalSink = std::function<void(const QString &why)>;
    // The lanes' time in ns, for tests that play a stream at set times.
    using Clock = std::function<qint64()>;

    // Starts asking the shell at once; comments added meanwhile wait for the layer. noShellWhy is
    // what to say when no GNOME Shell is on the bus.
    GnomeShellOverlay(SpeedSource speed, LogSink log, RefusalSink refused, QString noShellWhy,
                      QDBusConnection bus = QDBusConnection::sessionBus());
    // Takes every comment of this overlay off the screen.
    ~GnomeShellOverlay() override;

    void addComment(const QString &text) override;

    bool isReady() const { return m_ready; }
    // The layer's size in logical pixels, as the shell gave it.
    QSize area() const { return m_area; }
    const CommentField &comments() const { return m_field; }
    QFont commentFont() const { return m_font; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    static QString modeDescription();

signals:
    void ready();

private slots:
    void onAreaChanged(int width, int height);

private:
    // At most this many comments wait for the layer; older ones give way to newer.
    static constexpr int MaxWaiting = 64;

    QCoro::Task<> start();
    QCoro::Task<> fly(QString text);
    qint64 now() const;
    void refuse(QString why); // a copy: the overlay may be gone before the callee is done with it

    SpeedSource m_speed;
    LogSink m_log;
    RefusalSink m_refused;
    QString m_noShellWhy;
    QDBusConnection m_bus;
    QDBusServiceWatcher *m_layerWatch = nullptr;
    QFont m_font;
    QString m_fontDescription; // the same font for the shell's Pango
    int m_lineHeight = 1;
    CommentField m_field;
    QStringList m_waiting;
    QSize m_area;
    Clock m_clock;
    QElapsedTimer m_elapsed;
    bool m_ready = false;
    bool m_flown = false;
    bool m_layerGone = false;
};
