#include "unixsignalnotifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>

using namespace Qt::StringLiterals;

namespace {

// Written only before the handlers are installed and after they are removed.
int s_fds[2] = {-1, -1};
// Tested and set in one step: two signals that arrive together, on two threads or one inside the
// other's handler, must not both pass as the first.
std::atomic_flag s_received;
std::map<int, struct sigaction> s_previous;

void onSignal(int signalNumber)
{
    if (s_received.test_and_set()) {
        // The second one: no more waiting. The default action ends the process as the sender expects.
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        return;
    }
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(s_fds[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

UnixSignalNotifier::UnixSignalNotifier(const QList<int> &signalNumbers, QObject *parent)
    : QObject(parent)
    , m_signals(signalNumbers)
{
    Q_ASSERT_X(s_fds[0] < 0, "UnixSignalNotifier", "one notifier per process");
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_fds) != 0) {
        s_fds[0] = s_fds[1] = -1;
        return;
    }
    // A full pipe must never block the handler; the first byte is all that matters.
    ::fcntl(s_fds[1], F_SETFL, ::fcntl(s_fds[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(s_fds[0], F_SETFL, ::fcntl(s_fds[0], F_GETFL) | O_NONBLOCK);
    s_received.clear();

    m_notifier = new QSocketNotifier(s_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalNotifier::readPending);

    m_active = true;
    for (const int signalNumber : std::as_const(m_signals)) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // Blocking calls in progress (a D-Bus wait, a poll) go on after the handler.
        action.sa_flags = SA_RESTART;
        struct sigaction previous = {};
        if (::sigaction(signalNumber, &action, &previous) == 0)
            s_previous[signalNumber] = previous;
        else
            m_active = false;
    }
}

UnixSignalNotifier::~UnixSignalNotifier()
{
    for (const auto &[signalNumber, previous] : s_previous)
        ::sigaction(signalNumber, &previous, nullptr);
    s_previous.clear();
    delete m_notifier;
    for (int &fd : s_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void UnixSignalNotifier::readPending()
{
    unsigned char byte = 0;
    while (::read(s_fds[0], &byte, 1) == 1)
        emit received(byte);
}

QString UnixSignalNotifier::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return u"SIGTERM"_s;
    case SIGINT:
        return u"SIGINT"_s;
    case SIGHUP:
        return u"SIGHUP"_s;
    case SIGQUIT:
        return u"SIGQUIT"_s;
    default:
        return u"signal %1"_s.arg(signalNumber);
    }
}
