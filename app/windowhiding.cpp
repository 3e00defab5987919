// The main window's hiding (to the tray, or minimised where there is no tray) and the placing of
// its frame, which a window manager's framing makes a matter of several events.

#include "mainwindow.h"

#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

const QString NoMinimiseNotice =
    u"This desktop does not minimise the window (its window manager refuses to), so \"Minimum\" leaves it where it is."_s;

} // namespace

void MainWindow::hideWindow()
{
    // Qt takes a minimise as done when asked; a window manager that refused it leaves the window
    // in sight, and the window must not stay marked hidden, or no later press would do anything.
    if (m_hiddenAway && m_hiddenBy == HiddenBy::Minimising && !m_seenMinimised &&
        !m_platform->isMinimised(*this)) {
        m_hiddenAway = false;
        setWindowState(windowState() & ~Qt::WindowMinimized);
        logMinimiseRefused();
        return;
    }
    if (m_hiddenAway)
        return;
    const std::optional<QMargins> framed = frameMargins();
    const QRect outer = geometry().marginsAdded(framed.value_or(QMargins()));
    m_savedBounds = outer;
    m_wantedFrame.reset();
    if (isVisible() && framed)
        m_knownMargins = *framed;
    // Nothing but a tray icon could bring back a window that is out of sight: without one, the
    // window manager minimises it, and its task bar or window list brings it back.
    if (!m_platform->trayAvailable()) {
        if (QWindow *window = windowHandle();
            window && window->flags().testFlag(Qt::Tool) && m_platform->offersMinimising()) {
            // The tray went away since the window was made: through the native window, so the
            // window is neither recreated nor moved.
            const Qt::WindowFlags normal =
                (window->flags() & ~Qt::Tool) | Qt::Window | Qt::WindowMinimizeButtonHint;
            window->setFlags(normal);
            overrideWindowFlags(normal);
        }
        if (m_platform->canMinimise(*this) == false) {
            logMinimiseRefused();
            return;
        }
        m_hiddenBy = HiddenBy::Minimising;
        m_hiddenAway = true;
        m_seenMinimised = false;
        m_stateChangesSinceHide = 0;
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
    m_hiddenAway = true;
}

void MainWindow::restoreWindow()
{
    if (!m_hiddenAway)
        return;
    m_hiddenAway = false;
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

std::optional<QMargins> MainWindow::frameMargins() const
{
    return m_platform->frameMargins(*this);
}

void MainWindow::setOuterBounds(const QRect &outer)
{
    m_wantedFrame = outer;
    placeFrame(true);
}

// Qt places a window's frame by its position but sizes only what lies inside it, and the frame's
// margins are known only once the window manager has framed the window. So the inside is placed
// with the margins known now, in one request, and placed again whenever the window manager's
// framing changes them, until the frame sits where it was wanted.
void MainWindow::placeFrame(bool again)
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

bool MainWindow::event(QEvent *event)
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

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    m_platform->mendNativeEvent(winId(), eventType, message);
    // After Qt itself has taken the event in, so the frame it reports is the new one.
    if (m_wantedFrame && m_platform->isFramingEvent(eventType, message))
        QMetaObject::invokeMethod(
            this, [this] { placeFrame(false); }, Qt::QueuedConnection);
    if (m_hiddenAway && m_hiddenBy == HiddenBy::Minimising &&
        m_platform->isMinimisingEvent(eventType, message)) {
        ++m_stateChangesSinceHide;
        QMetaObject::invokeMethod(
            this, [this] { followMinimising(); }, Qt::QueuedConnection);
    }
    return QWidget::nativeEvent(eventType, message, result);
}

// Qt does not always notice a window that mutter brings back without unmapping it in between
// (mutter keeps minimised windows mapped): the window manager's own word is followed as well.
void MainWindow::followMinimising()
{
    if (!m_hiddenAway || m_hiddenBy != HiddenBy::Minimising)
        return;
    if (m_platform->isMinimised(*this)) {
        m_seenMinimised = true;
        return;
    }
    // Minimised and brought back before this could look: the window manager changed its state
    // twice. Otherwise not minimised yet, or refused: the next press tells.
    if (!m_seenMinimised && m_stateChangesSinceHide < 2)
        return;
    m_hiddenAway = false;
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
}

void MainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Brought back from the task bar or the window list: shown again.
    if (event->type() == QEvent::WindowStateChange && m_hiddenAway && m_hiddenBy == HiddenBy::Minimising &&
        !isMinimized())
        m_hiddenAway = false;
}

void MainWindow::logMinimiseRefused()
{
    if (m_minimiseRefusalLogged)
        return;
    m_minimiseRefusalLogged = true;
    logLine(NoMinimiseNotice);
}
