#pragma once

// The main window: the tool bar with the program's switches, the log, the active-call list and
// the tray icon. It owns the one connection to the client and the conference that the client's
// events drive.

#include "desktopplatform.h"
#include "errorreporter.h"
#include "guarded.h"

#include <conference.h>
#include <conferencehost.h>
#include <skypeclient.h>

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSystemTrayIcon;
class DueTimer;
class CommentOverlay;

class MainWindow final : public QWidget, public ConferenceHost
{
    Q_OBJECT
public:
    using TransportFactory = std::function<std::unique_ptr<Transport>()>;

    struct Environment
    {
        TransportFactory transportFactory;            // a new path to the client for every connection
        std::shared_ptr<ErrorReporter> errorReporter; // default: message boxes
        std::unique_ptr<DesktopPlatform> platform;    // default: the one for the running platform
        QString addRecordPath;                        // default: in the program's state folder
    };

    // The outer frame where the window first appears.
    static constexpr QRect InitialFrame{220, 129, 805, 297};

    explicit MainWindow(Environment environment, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Start-up as the program does it: the creation handler under the guard, then the window shown.
    void start();

    // The program ends (the window closed, a signal, the session's end): from now on waits end and
    // no add starts, and what a running add holds is given back at once, within EndGiveBackMs, also
    // while the client hangs. Safe to call again: a later call resumes with the first one's outcome.
    QCoro::Task<Conference::EndGiveBack> prepareToEnd();
    // The same when the event loop will not run again (Qt ends the process after the display
    // connection broke): the client's replies are waited for in place, within EndGiveBackMs.
    Conference::EndGiveBack prepareToEndWithoutEventLoop();
    static constexpr int EndGiveBackMs = 1000;

    // Handlers. Each may throw; the signals reach them through the guard. Those that talk to the
    // client are coroutines that await it; the window goes on meanwhile.
    void setUp();
    QCoro::Task<> onAttachmentStatus(int status);
    void restartConnection();
    void onRestartTimer();
    void hideToTray();
    void onTrayActivated();
    void showFromTray();
    QCoro::Task<> turnOnSilentMode();
    void onOverlayModeToggled();
    void onOverlayRefused(const QString &why);

    Conference &conference() { return m_conference; }
    bool isHiddenAway() const { return m_hiddenAway; }
    QRect savedBounds() const { return m_savedBounds; }
    // Puts the window's outer frame (title bar and borders included) at these bounds.
    void setOuterBounds(const QRect &outer);

    // ConferenceHost
    SkypeClient *skype() const override { return m_skype; }
    quint64 connectionGeneration() const override { return m_generation; }
    bool closing() const override { return m_closing; }
    void logLine(const QString &text) override;
    void showActiveCalls(const QStringList &lines) override;
    bool remoteJoinAllowed() const override;
    bool remoteRebootAllowed() const override;
    bool overlayMode() const override;
    void addComment(const QString &text) override;
    void armRestartTimer() override;
    void setStayOnTop(bool on) override;

    // At the request of a launch (a launcher, a dock, a second start): brought back as the tray's
    // "表示" does, raised, and given the focus where the launch's start-up id (X11) or activation
    // token (Wayland) lets it; either may be empty.
    void showForLaunch(const QString &startupId, const QString &activationToken);
    // Ends a launch's busy feedback that brought up no window (an action such as the overlay's).
    void finishLaunch(const QString &startupId);
    // Ticks or clears the "Lumotalk" box; the overlay follows the box.
    void setOverlayMode(bool on);

signals:
    // The banner is up after a successful attach.
    void attached();

    // The user closed the window: the program ends. What an add held is given back already.
    void closed();

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void createControls();
    void connectControls();
    void connectionSetUp();
    void dropConnection();
    void hideWindow();
    void restoreWindow();
    void clearLog();
    void logTrayNotice();
    void logMinimiseRefused();
    void followMinimising();
    void showAttachProblem(const QString &text);
    std::optional<QMargins> frameMargins() const;
    void placeFrame(bool again);
    template <typename Fn> void guard(Fn &&fn) { guarded(*m_errorReporter, std::forward<Fn>(fn)); }
    // Starts a handler's flow under the guard; it goes on by itself.
    void runFlow(QCoro::Task<> flow);
    void connectClientEvents(SkypeClient *skype);

    // Controls, by their names in the window.
    QPlainTextEdit *m_log = nullptr;
    QListWidget *m_callList = nullptr;
    QPushButton *m_restartButton = nullptr;
    QWidget *m_toolBar = nullptr;
    QCheckBox *m_overlayModeBox = nullptr;
    QLabel *m_speedLabel = nullptr;
    QSpinBox *m_speed = nullptr;
    QWidget *m_silentSeparator = nullptr;
    QPushButton *m_silentButton = nullptr;
    QCheckBox *m_remoteRebootBox = nullptr;
    QCheckBox *m_remoteJoinBox = nullptr;
    QWidget *m_minimumSeparator = nullptr;
    QPushButton *m_minimumButton = nullptr;
    DueTimer *m_restartTimer = nullptr;
    QSystemTrayIcon *m_trayIcon = nullptr;
    QMenu *m_trayMenu = nullptr;
    QAction *m_showAction = nullptr;

    SkypeClient *m_skype = nullptr;            // null while there is no connection
    std::unique_ptr<CommentOverlay> m_overlay; // open while overlay mode is on
    QRect m_savedBounds;                       // the outer frame when last hidden, to restore it exactly
    bool m_hiddenAway = false;

    TransportFactory m_transportFactory;
    std::shared_ptr<ErrorReporter> m_errorReporter;
    std::unique_ptr<DesktopPlatform> m_platform;
    Conference m_conference;
    quint64 m_generation = 1;
    bool m_closing = false;
    AwaitedOutcome<Conference::EndGiveBack> m_endOutcome; // once the end's give-back is over

    // How the window was last hidden: moved away, unmapped, or minimised by the window manager.
    enum class HiddenBy { Moving, Unmapping, Minimising };
    HiddenBy m_hiddenBy = HiddenBy::Moving;
    bool m_logHasLines = false;
    bool m_minimiseRefusalLogged = false; // said once a run
    bool m_seenMinimised = false;         // the window manager minimised it since it was last asked
    int m_stateChangesSinceHide = 0;      // the window manager's changes of its state since then

    // Outer bounds asked for; kept until the window manager has framed the window and its frame
    // sits there, since only then are the frame's margins known.
    std::optional<QRect> m_wantedFrame;
    QMargins m_requestedWithMargins;
    QMargins m_knownMargins; // the window manager's frame as last seen, for placing it unmapped
};
