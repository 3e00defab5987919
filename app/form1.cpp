#include "form1.h"

#include "appicon.h"
#include "plaintext.h"

#include <overlayswitch.h>
#include <tform3.h>

#include <protocol.h>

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
#include <QTimer>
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

TForm1::TForm1(Environment environment, QWidget *parent)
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
                                                             [this](const QString &line) { Log(line); });
    if (!m_platform)
        m_platform = DesktopPlatform::forRunningPlatform();

    setObjectName(u"Form1"_s);
    setWindowTitle(u"Lumotalk2"_s);
    setWindowIcon(lumotalkIcon());
    QFont font;
    font.setFamilies({u"ＭＳ Ｐゴシック"_s, u"IPAPGothic"_s});
    font.setPixelSize(12);
    setFont(font);

    createControls();
    connectControls();

    setOuterBounds(DesignBounds);
}

TForm1::~TForm1()
{
    m_closing = true;
    dropConnection();
    Overlay.reset();
}

void TForm1::createControls()
{
    Memo1 = named(new QPlainTextEdit(u"Memo1"_s, this), u"Memo1"_s);
    Memo1->setMaximumBlockCount(MaxLogLines);
    ListBox1 = named(new QListWidget(this), u"ListBox1"_s);
    ListBox1->setFixedWidth(121);

    ToolBar1 = named(new QWidget(this), u"ToolBar1"_s);
    ToolBar1->setFixedHeight(29);
    auto place = [this](QWidget *control, int left, int width) {
        control->setParent(ToolBar1);
        control->setGeometry(left, 2, width, 23);
        if (qobject_cast<QLabel *>(control) || qobject_cast<QAbstractButton *>(control))
            fitCaption(control, width);
        return control;
    };
    LumotalkMode = named(new QCheckBox(u"Lumotalk"_s), u"LumotalkMode"_s);
    place(LumotalkMode, 0, 73);
    Label1 = named(new QLabel(u"Speed"_s), u"Label1"_s);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    place(Label1, 73, 31);
    SpinEdit1 = named(new QSpinBox, u"SpinEdit1"_s);
    SpinEdit1->setRange(1, 500);
    SpinEdit1->setSingleStep(10);
    SpinEdit1->setValue(150);
    place(SpinEdit1, 104, 64);
    ToolButton1 = named(new QWidget, u"ToolButton1"_s);
    place(ToolButton1, 168, 92);
    Silent = named(new QPushButton(u"Silent Mode"_s), u"Silent"_s);
    place(Silent, 260, 75);
    RemoteReboot = named(new QCheckBox(u"Use Remote_Reboot"_s), u"RemoteReboot"_s);
    place(RemoteReboot, 335, 126);
    remote_join = named(new QCheckBox(u"use remote_join"_s), u"remote_join"_s);
    place(remote_join, 461, 97);
    ToolButton2 = named(new QWidget, u"ToolButton2"_s);
    place(ToolButton2, 558, 23);
    Button4 = named(new QPushButton(u"Minimum"_s), u"Button4"_s);
    place(Button4, 581, 93);
    // The restart button stays out of sight; it appears only when there is no connection, so that
    // the user has a way to try again.
    Button1 = named(new QPushButton(u"リブート"_s), u"Button1"_s);
    place(Button1, 688, 75);
    Button1->setFocusPolicy(Qt::NoFocus);
    Button1->hide();

    auto *client = new QHBoxLayout;
    client->setContentsMargins(0, 0, 0, 0);
    client->setSpacing(0);
    client->addWidget(Memo1, 1);
    client->addWidget(ListBox1);
    auto *form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addWidget(ToolBar1);
    form->addLayout(client, 1);

    setTabOrder(Memo1, ListBox1);
    setTabOrder(ListBox1, Button4);
    setTabOrder(Button4, LumotalkMode);
    setTabOrder(LumotalkMode, Silent);
    setTabOrder(Silent, SpinEdit1);
    setTabOrder(SpinEdit1, RemoteReboot);
    setTabOrder(RemoteReboot, remote_join);

    Timer1 = named(new QTimer(this), u"Timer1"_s);
    Timer1->setSingleShot(true);
    Timer1->setInterval(1000);

    PopupMenu1 = named(new QMenu(this), u"PopupMenu1"_s);
    Show1 = named(PopupMenu1->addAction(u"表示"_s), u"Show1"_s);
    TrayIcon1 = named(new QSystemTrayIcon(lumotalkIcon(), this), u"TrayIcon1"_s);
    TrayIcon1->setToolTip(u"Lumotalk"_s);
    TrayIcon1->setContextMenu(PopupMenu1);
    // Shown even without a notification area: the icon appears once one starts.
    TrayIcon1->show();
}

void TForm1::connectControls()
{
    connect(Button1, &QPushButton::clicked, this, [this] { guard([this] { Button1Click(); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { guard([this] { Timer1Timer(); }); });
    connect(Button4, &QPushButton::clicked, this, [this] { guard([this] { Button4Click(); }); });
    connect(Silent, &QPushButton::clicked, this, [this] { guard([this] { SilentClick(); }); });
    // Any change of the box, by mouse, keyboard or a screen reader, so the overlay always follows it.
    connect(LumotalkMode, &QCheckBox::toggled, this, [this] { guard([this] { LumotalkModeClick(); }); });
    connect(Show1, &QAction::triggered, this, [this] { guard([this] { Show1Click(); }); });
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick ||
            (reason == QSystemTrayIcon::Trigger && m_platform->trayActivatesOnClick()))
            guard([this] { TrayIcon1DblClick(); });
    });
}

void TForm1::start()
{
    guard([this] { FormCreate(); });
    show();
}

// The steps that need no connection come first, so that a connection that cannot be made still
// leaves a complete window that says so.
void TForm1::FormCreate()
{
    Hidden = 0;
    m_conference.endHosting();
    setWindowTitle(u"Lumotalk2"_s);
    Memo1->setReadOnly(true);
    clearLog();
    logTrayNotice();
    connectionSetUp();
}

void TForm1::connectionSetUp()
{
    try {
        if (!m_transportFactory)
            throw SkypeError::notConnected(u"No way to reach Skype is configured."_s);
        std::unique_ptr<Transport> transport = m_transportFactory();
        if (!transport->isReachable())
            throw SkypeError::clientGone(transport->unreachableText());
        auto skype = std::make_unique<TSkype>(std::move(transport));
        connect(skype.get(), &TSkype::OnAttachmentStatus, this,
                [this](int status) { guard([this, status] { SkypeAttachmentStatus(status); }); });
        connect(skype.get(), &TSkype::OnMessageStatus, this, [this](const IChatMessage &message, int status) {
            guard([this, &message, status] { m_conference.SkypeMessageStatus(message, status); });
        });
        connect(skype.get(), &TSkype::OnCallStatus, this, [this](const ICall &call, int status) {
            guard([this, &call, status] { m_conference.SkypeCallStatus(call, status); });
        });
        connect(skype.get(), &TSkype::OnAnsweringChanged, this,
                [this](bool, const QString &text) { Log(text); });
        skype->Attach(Protocol::Version, false);
        skype->setParent(this);
        Skype = skype.release();
        Button1->hide();
    } catch (...) {
        Skype = nullptr;
        Log(NoConnection);
        Button1->show();
        throw;
    }
}

void TForm1::dropConnection()
{
    if (!Skype)
        return;
    // The restart may run inside one of this connection's own signals (a wait that pumps events),
    // so it is cut off now and deleted once that has unwound.
    disconnect(Skype, nullptr, this, nullptr);
    Skype->deleteLater();
    Skype = nullptr;
}

// The client's "no" (or its silence) is said in the log, with the restart button to ask again.
void TForm1::SkypeAttachmentStatus(int status)
{
    m_conference.attachmentChanged(status);
    switch (status) {
    case Protocol::AttachAvailable:
        if (Skype)
            Skype->Attach(Protocol::Version, false);
        return;
    case Protocol::AttachSuccess:
        break;
    case Protocol::AttachNotAvailable:
        Log(u"Skype is not running. Lumotalk connects as soon as it starts."_s);
        return;
    case Protocol::AttachPendingAuthorization:
        showAttachProblem(
            u"Waiting for Skype to allow Lumotalk: allow it in Skype, or press \"リブート\" to ask again."_s);
        return;
    case Protocol::AttachRefused:
        showAttachProblem(
            u"Skype refused the connection. Allow Lumotalk in Skype, then press \"リブート\" to try again."_s);
        return;
    default:
        showAttachProblem(u"Skype did not answer the connection request, or its answer could not be read. "
                          u"Press \"リブート\" to try again."_s);
        return;
    }
    Button1->hide();
    clearLog();
    for (const QString &line : Banner)
        Log(line);
    logTrayNotice();
    m_conference.UpdateActiveCalls();
    emit attached();
}

void TForm1::showAttachProblem(const QString &text)
{
    Log(text);
    Button1->show();
}

void TForm1::Button1Click()
{
    dropConnection();
    ++m_generation;
    m_conference.endHosting();
    setWindowTitle(u"ぬむぬむ☆"_s);
    Memo1->setReadOnly(true);
    clearLog();
    connectionSetUp();
}

void TForm1::Timer1Timer()
{
    Timer1->stop();
    Button1->click();
}

void TForm1::Button4Click()
{
    HideWindow();
}

void TForm1::TrayIcon1DblClick()
{
    RestoreWindow();
}

void TForm1::Show1Click()
{
    RestoreWindow();
}

void TForm1::SilentClick()
{
    if (!Skype) {
        Log(NoConnection);
        return;
    }
    m_conference.SilentClick();
}

void TForm1::LumotalkModeClick()
{
    try {
        switchOverlay(
            LumotalkMode->isChecked(), Overlay, this, [this] { return SpinEdit1->value(); },
            [this](const QString &text) { Log(text); });
    } catch (...) {
        // The box shows what is on the screen, also when the overlay could not be opened.
        const QSignalBlocker quiet(LumotalkMode);
        LumotalkMode->setChecked(Overlay != nullptr);
        throw;
    }
}

void TForm1::HideWindow()
{
    if (Hidden != 0)
        return;
    const std::optional<QMargins> framed = frameMargins();
    const QRect outer = geometry().marginsAdded(framed.value_or(QMargins()));
    SavedTop = outer.top();
    SavedLeft = outer.left();
    SavedWidth = outer.width();
    SavedHeight = outer.height();
    m_wantedFrame.reset();
    if (isVisible() && framed)
        m_knownMargins = *framed;
    // Nothing but a tray icon could bring back a window that is out of sight: without one, the
    // window manager minimises it, and its task bar or window list brings it back.
    if (!m_platform->trayAvailable()) {
        m_hiddenBy = HiddenBy::Minimising;
        Hidden = ~quint32(0);
        showMinimized();
        return;
    }
    if (m_platform->hidesByMoving()) {
        m_hiddenBy = HiddenBy::Moving;
        move(m_platform->offscreenPoint());
    } else {
        m_hiddenBy = HiddenBy::Unmapping;
        hide();
    }
    Hidden = ~quint32(0);
}

void TForm1::RestoreWindow()
{
    if (Hidden == 0)
        return;
    Hidden = 0;
    if (m_hiddenBy == HiddenBy::Minimising) {
        windowHandle()->setProperty("_q_showWithoutActivating", true);
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        return;
    }
    if (m_platform->canPlaceWindows())
        setOuterBounds(savedBounds());
    if (isHidden()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        m_platform->prepareToMapNormally(winId());
        // Back where it was, without taking the focus from whatever the user works in. Qt reads
        // this from the native window, which exists already.
        windowHandle()->setProperty("_q_showWithoutActivating", true);
        show();
    }
}

std::optional<QMargins> TForm1::frameMargins() const
{
    return m_platform->frameMargins(*this);
}

void TForm1::setOuterBounds(const QRect &outer)
{
    m_wantedFrame = outer;
    placeFrame(true);
}

// Qt places a window's frame by its position but sizes only what lies inside it, and the frame's
// margins are known only once the window manager has framed the window. So the inside is placed
// with the margins known now, in one request, and placed again whenever the window manager's
// framing changes them, until the frame sits where it was wanted.
void TForm1::placeFrame(bool again)
{
    if (!m_wantedFrame)
        return;
    const QRect wanted = *m_wantedFrame;
    if (!isVisible()) {
        if (m_knownMargins.isNull()) {
            // Never framed yet: the frame's corner is put exactly; its size is mended once framed.
            move(wanted.topLeft());
            resize(wanted.size());
        } else {
            setGeometry(wanted.marginsRemoved(m_knownMargins));
        }
        m_requestedWithMargins = m_knownMargins;
        return;
    }
    const std::optional<QMargins> framed = frameMargins();
    if (!framed)
        return; // the window manager's framing event brings the margins
    // A frame without margins after one with them is one half-way through being made anew.
    if (framed->isNull() && !m_knownMargins.isNull())
        return;
    const QMargins margins = *framed;
    m_knownMargins = margins;
    if (geometry().marginsAdded(margins) == wanted) {
        m_wantedFrame.reset();
        return;
    }
    if (!again && margins == m_requestedWithMargins)
        return;
    m_requestedWithMargins = margins;
    setGeometry(wanted.marginsRemoved(margins));
}

bool TForm1::event(QEvent *event)
{
    const bool result = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        placeFrame(false);
        break;
    default:
        break;
    }
    return result;
}

bool TForm1::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    m_platform->mendNativeEvent(winId(), eventType, message);
    // After Qt itself has taken the event in, so the frame it reports is the new one.
    if (m_wantedFrame && m_platform->isFramingEvent(eventType, message))
        QMetaObject::invokeMethod(
            this, [this] { placeFrame(false); }, Qt::QueuedConnection);
    return QWidget::nativeEvent(eventType, message, result);
}

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Brought back from the task bar or the window list: shown again.
    if (event->type() == QEvent::WindowStateChange && Hidden != 0 && m_hiddenBy == HiddenBy::Minimising &&
        !isMinimized())
        Hidden = 0;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    m_closing = true;
    QWidget::closeEvent(event);
    emit closed();
}

// Text from the client or a chat may hold line breaks: one call stays one line.
void TForm1::Log(const QString &text)
{
    // An empty first line leaves the document empty, and Qt's next append would fill that line
    // instead of adding one.
    if (m_logHasLines && Memo1->document()->isEmpty()) {
        QTextCursor end(Memo1->document());
        end.movePosition(QTextCursor::End);
        end.insertBlock();
        end.insertText(PlainText::oneLine(text));
    } else {
        Memo1->appendPlainText(PlainText::oneLine(text));
    }
    m_logHasLines = true;
}

void TForm1::clearLog()
{
    Memo1->clear();
    m_logHasLines = false;
}

void TForm1::logTrayNotice()
{
    if (!m_platform->trayAvailable())
        Log(NoTrayNotice);
}

void TForm1::showActiveCalls(const QStringList &lines)
{
    ListBox1->clear();
    for (const QString &line : lines)
        ListBox1->addItem(PlainText::oneLine(line));
}

bool TForm1::remoteJoinAllowed() const
{
    return remote_join->isChecked();
}

bool TForm1::remoteRebootAllowed() const
{
    return RemoteReboot->isChecked();
}

bool TForm1::overlayMode() const
{
    return LumotalkMode->isChecked() && Overlay;
}

void TForm1::addComment(const QString &text)
{
    if (Overlay)
        Overlay->AddComment(text);
}

void TForm1::armRestartTimer()
{
    // Arming an armed timer keeps its pending tick: one restart follows.
    if (!Timer1->isActive())
        Timer1->start();
}

void TForm1::setStayOnTop(bool on)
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
