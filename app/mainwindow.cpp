#include "mainwindow.h"

#include "appicon.h"
#include "plaintext.h"

#include <overlayswitch.h>
#include <overlaywindow.h>

#include <protocol.h>
#include <timesource.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

const QString Asterisks = QString(55, u'*');

const QStringList Banner = {
    Asterisks,
    u"Successfully attached to Skype!"_s,
    u"Available commands via standard Skype chat:"_s,
    u"   /host - starts hosting a conferece call in Skype chat"_s,
    u"   /silent - Silent Mode On"_s,
    u"   /join - joins the conference (for remote users)"_s,
    u"   /remote_reboot - reboot the software  (for remote users)"_s,
    u"   /remote_host - starts hosting a conferece call in Skype chat (for remote users)"_s,
    Asterisks,
};

const QString NoConnection = u"No connection to Skype. Press \"リブート\" to try again."_s;

// Enough for a long day of calls, and a log that cannot eat the machine's memory.
constexpr int MaxLogLines = 100000;

const QString NoTrayNotice =
    u"No notification area on this desktop: \"Minimum\" minimises the window; bring it back from the task bar or the window list."_s;

template <typename T> T *named(T *object, const QString &name)
{
    object->setObjectName(name);
    return object;
}

// The tool bar's places were laid out for a Gothic face narrower than its stand-ins here: a
// caption that would be cut off gets a slightly smaller size instead, so it stays readable.
void fitCaption(QWidget *control, int width)
{
    auto needed = [control] {
        if (auto *button = qobject_cast<QPushButton *>(control))
            return button->fontMetrics().horizontalAdvance(button->text()) + 6;
        if (auto *label = qobject_cast<QLabel *>(control))
            return label->fontMetrics().horizontalAdvance(label->text());
        return control->sizeHint().width();
    };
    QFont font = control->font();
    while (needed() > width && font.pixelSize() > 9) {
        font.setPixelSize(font.pixelSize() - 1);
        control->setFont(font);
    }
}

} // namespace

MainWindow::MainWindow(Environment environment, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
    , m_transportFactory(std::move(environment.transportFactory))
    , m_errorReporter(std::move(environment.errorReporter))
    , m_platform(std::move(environment.platform))
    , m_conference(*this)
{
    if (!m_errorReporter)
        m_errorReporter = std::make_shared<MessageBoxErrorReporter>();
    // The log keeps every error, also those a box only counts.
    m_errorReporter = std::make_shared<LoggingErrorReporter>(std::move(m_errorReporter),
                                                             [this](const QString &line) { logLine(line); });
    if (!m_platform)
        m_platform = DesktopPlatform::forRunningPlatform();
    if (!environment.addRecordPath.isEmpty())
        m_conference.setRecordPath(environment.addRecordPath);
    // A tool window is neither listed by task bars nor minimised by every window manager (mutter
    // refuses): without a tray, the window list is the only way back, so the window is a normal one
    // where the window manager has one, and says it may be minimised (mutter goes by that too).
    if (!m_platform->trayAvailable() && m_platform->offersMinimising())
        setWindowFlags((windowFlags() & ~Qt::Tool) | Qt::Window | Qt::WindowMinimizeButtonHint);

    setObjectName(u"mainWindow"_s);
    setWindowTitle(u"Lumotalk2"_s);
    setWindowIcon(lumotalkIcon());
    QFont font;
    font.setFamilies({u"ＭＳ Ｐゴシック"_s, u"IPAPGothic"_s});
    font.setPixelSize(12);
    setFont(font);

    createControls();
    connectControls();

    setOuterBounds(InitialFrame);
}

MainWindow::~MainWindow()
{
    m_closing = true;
    // Every flow still waiting ends here and now, while this window is whole: an add's wait
    // first, then each command waiting for the client, abandoned as the client object goes.
    m_conference.abandonWaits();
    if (SkypeClient *skype = std::exchange(m_skype, nullptr)) {
        disconnect(skype, nullptr, this, nullptr);
        delete skype;
    }
    m_endOutcome.deliver(Conference::EndGiveBack::Incomplete);
    m_overlay.reset();
}

void MainWindow::createControls()
{
    m_log = named(new QPlainTextEdit(this), u"log"_s);
    m_log->setMaximumBlockCount(MaxLogLines);
    m_callList = named(new QListWidget(this), u"callList"_s);
    m_callList->setFixedWidth(121);

    m_toolBar = named(new QWidget(this), u"toolBar"_s);
    m_toolBar->setFixedHeight(29);
    auto place = [this](QWidget *control, int left, int width) {
        control->setParent(m_toolBar);
        control->setGeometry(left, 2, width, 23);
        if (qobject_cast<QLabel *>(control) || qobject_cast<QAbstractButton *>(control))
            fitCaption(control, width);
        return control;
    };
    m_overlayModeBox = named(new QCheckBox(u"Lumotalk"_s), u"overlayModeBox"_s);
    place(m_overlayModeBox, 0, 73);
    m_speedLabel = named(new QLabel(u"Speed"_s), u"speedLabel"_s);
    m_speedLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    place(m_speedLabel, 73, 31);
    m_speed = named(new QSpinBox, u"speed"_s);
    m_speed->setRange(1, 500);
    m_speed->setSingleStep(10);
    m_speed->setValue(150);
    place(m_speed, 104, 64);
    m_silentSeparator = named(new QWidget, u"silentSeparator"_s);
    place(m_silentSeparator, 168, 92);
    m_silentButton = named(new QPushButton(u"Silent Mode"_s), u"silentButton"_s);
    place(m_silentButton, 260, 75);
    m_remoteRebootBox = named(new QCheckBox(u"Use Remote_Reboot"_s), u"remoteRebootBox"_s);
    place(m_remoteRebootBox, 335, 126);
    m_remoteJoinBox = named(new QCheckBox(u"use remote_join"_s), u"remoteJoinBox"_s);
    place(m_remoteJoinBox, 461, 97);
    m_minimumSeparator = named(new QWidget, u"minimumSeparator"_s);
    place(m_minimumSeparator, 558, 23);
    m_minimumButton = named(new QPushButton(u"Minimum"_s), u"minimumButton"_s);
    place(m_minimumButton, 581, 93);
    // The restart button stays out of sight; it appears only when there is no connection, so that
    // the user has a way to try again.
    m_restartButton = named(new QPushButton(u"リブート"_s), u"restartButton"_s);
    place(m_restartButton, 688, 75);
    m_restartButton->setFocusPolicy(Qt::NoFocus);
    m_restartButton->hide();

    auto *client = new QHBoxLayout;
    client->setContentsMargins(0, 0, 0, 0);
    client->setSpacing(0);
    client->addWidget(m_log, 1);
    client->addWidget(m_callList);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    layout->addLayout(client, 1);

    setTabOrder(m_log, m_callList);
    setTabOrder(m_callList, m_minimumButton);
    setTabOrder(m_minimumButton, m_overlayModeBox);
    setTabOrder(m_overlayModeBox, m_silentButton);
    setTabOrder(m_silentButton, m_speed);
    setTabOrder(m_speed, m_remoteRebootBox);
    setTabOrder(m_remoteRebootBox, m_remoteJoinBox);

    m_restartTimer = named(new DueTimer(this), u"restartTimer"_s);
    m_restartTimer->setSingleShot(true);
    m_restartTimer->setInterval(1000);

    m_trayMenu = named(new QMenu(this), u"trayMenu"_s);
    m_showAction = named(m_trayMenu->addAction(u"表示"_s), u"showAction"_s);
    m_trayIcon = named(new QSystemTrayIcon(lumotalkIcon(), this), u"trayIcon"_s);
    m_trayIcon->setToolTip(u"Lumotalk"_s);
    m_trayIcon->setContextMenu(m_trayMenu);
    // Shown even without a notification area: the icon appears once one starts.
    m_trayIcon->show();
}

void MainWindow::connectControls()
{
    connect(m_restartButton, &QPushButton::clicked, this, [this] { guard([this] { restartConnection(); }); });
    connect(m_restartTimer, &DueTimer::timeout, this, [this] { guard([this] { onRestartTimer(); }); });
    connect(m_minimumButton, &QPushButton::clicked, this, [this] { guard([this] { hideToTray(); }); });
    connect(m_silentButton, &QPushButton::clicked, this, [this] { runFlow(turnOnSilentMode()); });
    // Any change of the box, by mouse, keyboard or a screen reader, so the overlay always follows it.
    connect(m_overlayModeBox, &QCheckBox::toggled, this,
            [this] { guard([this] { onOverlayModeToggled(); }); });
    connect(m_showAction, &QAction::triggered, this, [this] { guard([this] { showFromTray(); }); });
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick ||
            (reason == QSystemTrayIcon::Trigger && m_platform->trayActivatesOnClick()))
            guard([this] { onTrayActivated(); });
    });
}

void MainWindow::start()
{
    guard([this] { setUp(); });
    show();
}

// The steps that need no connection come first, so that a connection that cannot be made still
// leaves a complete window that says so.
void MainWindow::setUp()
{
    m_hiddenAway = false;
    m_conference.endHosting();
    setWindowTitle(u"Lumotalk2"_s);
    m_log->setReadOnly(true);
    clearLog();
    logTrayNotice();
    connectionSetUp();
}

void MainWindow::connectionSetUp()
{
    try {
        if (!m_transportFactory)
            throw SkypeError::notConnected(u"No way to reach Skype is configured."_s);
        std::unique_ptr<Transport> transport = m_transportFactory();
        if (!transport->isReachable())
            throw SkypeError::clientGone(transport->unreachableText());
        auto skype = std::make_unique<SkypeClient>(std::move(transport));
        connectClientEvents(skype.get());
        skype->Attach(Protocol::Version);
        skype->setParent(this);
        m_skype = skype.release();
        m_restartButton->hide();
    } catch (...) {
        m_skype = nullptr;
        logLine(NoConnection);
        m_restartButton->show();
        throw;
    }
}

// Each notification's handler holds the ones behind it until it is done, so they are handled one
// after another in the order they came, however long each waits for the client.
void MainWindow::connectClientEvents(SkypeClient *skype)
{
    connect(skype, &SkypeClient::OnAttachmentStatus, this,
            [this](int status) { runFlow(onAttachmentStatus(status)); });
    connect(skype, &SkypeClient::OnMessageStatus, this,
            [this, skype](const SkypeChatMessage &message, int status) {
                if (!m_closing)
                    runFlow(m_conference.onMessageStatus(message, status, skype->holdEvents()));
            });
    connect(skype, &SkypeClient::OnCallStatus, this, [this, skype](const SkypeCall &call, int status) {
        if (!m_closing)
            runFlow(m_conference.onCallStatus(call, status, skype->holdEvents()));
    });
    connect(skype, &SkypeClient::OnAnsweringChanged, this,
            [this, skype](bool answering, const QString &text) {
                logLine(text);
                if (answering && !m_closing)
                    runFlow(m_conference.clientAnswersAgain(skype->holdEvents()));
            });
}

void MainWindow::runFlow(QCoro::Task<> flow)
{
    guardedFlow(m_errorReporter, std::move(flow),
                [window = QPointer<MainWindow>(this)] { return window && !window->m_closing; });
}

void MainWindow::dropConnection()
{
    if (!m_skype)
        return;
    // The restart may run inside one of this connection's own signals, so it is cut off now and
    // deleted once that has unwound; what waits on it is abandoned then.
    disconnect(m_skype, nullptr, this, nullptr);
    m_skype->deleteLater();
    m_skype = nullptr;
    m_conference.connectionChanged();
}

// The client's "no" (or its silence) is said in the log, with the restart button to ask again.
QCoro::Task<> MainWindow::onAttachmentStatus(int status)
{
    m_conference.attachmentChanged(status);
    switch (status) {
    case Protocol::AttachAvailable:
        if (m_skype)
            m_skype->Attach(Protocol::Version);
        co_return;
    case Protocol::AttachSuccess:
        break;
    case Protocol::AttachNotAvailable:
        logLine(u"Skype is not running. Lumotalk connects as soon as it starts."_s);
        co_return;
    case Protocol::AttachPendingAuthorization:
        showAttachProblem(
            u"Waiting for Skype to allow Lumotalk: allow it in Skype, or press \"リブート\" to ask again."_s);
        co_return;
    case Protocol::AttachRefused:
        showAttachProblem(
            u"Skype refused the connection. Allow Lumotalk in Skype, then press \"リブート\" to try again."_s);
        co_return;
    default:
        showAttachProblem(u"Skype did not answer the connection request, or its answer could not be read. "
                          u"Press \"リブート\" to try again."_s);
        co_return;
    }
    m_restartButton->hide();
    clearLog();
    for (const QString &line : Banner)
        logLine(line);
    logTrayNotice();
    co_await m_conference.updateActiveCalls();
    emit attached();
}

void MainWindow::showAttachProblem(const QString &text)
{
    logLine(text);
    m_restartButton->show();
}

void MainWindow::restartConnection()
{
    dropConnection();
    ++m_generation;
    m_conference.endHosting();
    setWindowTitle(u"ぬむぬむ☆"_s);
    m_log->setReadOnly(true);
    clearLog();
    connectionSetUp();
}

void MainWindow::onRestartTimer()
{
    m_restartTimer->stop();
    m_restartButton->click();
}

void MainWindow::hideToTray()
{
    hideWindow();
}

void MainWindow::onTrayActivated()
{
    restoreWindow();
}

void MainWindow::showFromTray()
{
    restoreWindow();
}

QCoro::Task<> MainWindow::turnOnSilentMode()
{
    if (!m_skype) {
        logLine(NoConnection);
        co_return;
    }
    co_await m_conference.turnOnSilentMode();
}

void MainWindow::onOverlayModeToggled()
{
    try {
        switchOverlay(
            m_overlayModeBox->isChecked(), m_overlay, this, [this] { return m_speed->value(); },
            [this](const QString &text) { logLine(text); },
            [this](const QString &why) { onOverlayRefused(why); });
    } catch (...) {
        // The box shows what is on the screen, also when the overlay could not be opened.
        const QSignalBlocker quiet(m_overlayModeBox);
        m_overlayModeBox->setChecked(m_overlay != nullptr);
        throw;
    }
}

// The desktop said no only once asked (GNOME Shell without its extension working): the box is
// cleared as when it says no at once, and the user is told the same way.
void MainWindow::onOverlayRefused(const QString &why)
{
    m_overlay.reset();
    const QSignalBlocker quiet(m_overlayModeBox);
    m_overlayModeBox->setChecked(false);
    m_errorReporter->report(std::nullopt, why);
}

QCoro::Task<Conference::EndGiveBack> MainWindow::prepareToEnd()
{
    if (m_closing) {
        // Another call is giving back already (or the window goes): its outcome is this one's too.
        co_await m_endOutcome.wait();
        co_return *m_endOutcome.value();
    }
    m_closing = true;
    m_restartTimer->stop();
    Conference::EndGiveBack outcome = Conference::EndGiveBack::Incomplete;
    try {
        outcome = co_await m_conference.giveBackForEnd(EndGiveBackMs);
    } catch (const SkypeError &) {
        // Whatever was not given back stays in the record for the next start.
    }
    m_endOutcome.deliver(outcome);
    co_return outcome;
}

Conference::EndGiveBack MainWindow::prepareToEndWithoutEventLoop()
{
    if (m_closing) // the give-back is under way or over
        return m_endOutcome.value().value_or(Conference::EndGiveBack::Incomplete);
    m_closing = true;
    // Runs to its end before it returns: every reply is waited for in place.
    std::optional<Conference::EndGiveBack> outcome;
    [](Conference &conference, std::optional<Conference::EndGiveBack> &result) -> QCoro::Task<> {
        try {
            result = co_await conference.giveBackForEnd(EndGiveBackMs, /*withoutEventLoop=*/true);
        } catch (const SkypeError &) {
            result = Conference::EndGiveBack::Incomplete;
        }
    }(m_conference, outcome);
    m_endOutcome.deliver(outcome.value_or(Conference::EndGiveBack::Incomplete));
    return *m_endOutcome.value();
}

// Whatever the add is doing, the give-back starts here and now rather than when the add notices:
// the end does not wait for the add, nor for a client that hangs.
void MainWindow::closeEvent(QCloseEvent *event)
{
    prepareToEnd();
    QWidget::closeEvent(event);
    emit closed();
}

// Text from the client or a chat may hold line breaks: one call stays one line.
void MainWindow::logLine(const QString &text)
{
    // An empty first line leaves the document empty, and Qt's next append would fill that line
    // instead of adding one.
    if (m_logHasLines && m_log->document()->isEmpty()) {
        QTextCursor end(m_log->document());
        end.movePosition(QTextCursor::End);
        end.insertBlock();
        end.insertText(PlainText::oneLine(text));
    } else {
        m_log->appendPlainText(PlainText::oneLine(text));
    }
    m_logHasLines = true;
}

void MainWindow::clearLog()
{
    m_log->clear();
    m_logHasLines = false;
}

void MainWindow::logTrayNotice()
{
    if (!m_platform->trayAvailable())
        logLine(NoTrayNotice);
}

void MainWindow::showActiveCalls(const QStringList &lines)
{
    m_callList->clear();
    for (const QString &line : lines)
        m_callList->addItem(PlainText::oneLine(line));
}

bool MainWindow::remoteJoinAllowed() const
{
    return m_remoteJoinBox->isChecked();
}

bool MainWindow::remoteRebootAllowed() const
{
    return m_remoteRebootBox->isChecked();
}

bool MainWindow::overlayMode() const
{
    return m_overlayModeBox->isChecked() && m_overlay;
}

void MainWindow::addComment(const QString &text)
{
    if (m_overlay)
        m_overlay->addComment(text);
}

void MainWindow::armRestartTimer()
{
    // Arming an armed timer keeps its pending tick: one restart follows.
    if (!m_restartTimer->isActive())
        m_restartTimer->start();
}

void MainWindow::setStayOnTop(bool on)
{
    if (QWindow *window = windowHandle();
        window && window->flags().testFlag(Qt::WindowStaysOnTopHint) != on) {
        // Through the native window, so the window is neither recreated nor moved.
        window->setFlag(Qt::WindowStaysOnTopHint, on);
    }
    // Keeps the widget's own flags in step for windows made later (after a hide, for instance).
    const bool visible = isVisible();
    if (!windowHandle() || !visible)
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
}
