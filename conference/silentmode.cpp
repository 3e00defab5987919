#include "conference.h"

using namespace Qt::StringLiterals;

namespace {

// The main window drops stay-on-top only while the command runs (the client may show a
// window of its own), and gets it back however the command ends.
class StayOnTopDropped final
{
public:
    explicit StayOnTopDropped(ConferenceHost &host)
        : m_host(host)
    {
        m_host.setStayOnTop(false);
    }
    ~StayOnTopDropped() { m_host.setStayOnTop(true); }
    StayOnTopDropped(const StayOnTopDropped &) = delete;
    StayOnTopDropped &operator=(const StayOnTopDropped &) = delete;

private:
    ConferenceHost &m_host;
};

} // namespace

QCoro::Task<> Conference::turnOnSilentMode()
{
    m_host.logLine(u"Silent Mode ON"_s);
    m_host.logLine(u"Error:Wait Time Out"_s);
    m_host.logLine(u"Please, Click"_s);
    const StayOnTopDropped dropped(m_host);
    SkypeClient &skype = connectedSkype();
    // The client's answer, a refusal among them, is awaited within the usual bound, so a refusal
    // is reported rather than taken for success.
    co_await skype.TurnOnSilentMode(CommandId::SilentMode, SkypeClient::DefaultCommandTimeoutMs);
}

QCoro::Task<> Conference::announceSilentMode()
{
    co_await replyInHostedChat(u"Silent Mode ON"_s);
    co_await replyInHostedChat(u"Error:Wait Time Out"_s);
    const bool silent = co_await connectedSkype().SilentMode();
    if (!silent)
        co_await turnOnSilentMode();
}
