// Feeds arbitrary text to the client layer as replies and notifications: the reply readers
// directly, and a whole SkypeClient over a scripted transport, whose last command is still waiting
// when the client goes. Nothing may crash or leak; every unreadable reply must surface as a
// SkypeError.

#include "protocol.h"
#include "replies.h"
#include "skypeclient.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Replies come from the fuzzer's pieces in turn; the handshake always succeeds.
class ScriptedTransport final : public Transport
{
public:
    explicit ScriptedTransport(QStringList replies)
        : m_replies(std::move(replies))
    {}

    bool isServiceAvailable() const override { return true; }

    void invokeAsync(const QString &command, int, ReplyHandler done) override
    {
        TransportResult result;
        if (command.startsWith(u"NAME "_s))
            result.reply = u"OK"_s;
        else if (command.startsWith(u"PROTOCOL "_s))
            result.reply = u"PROTOCOL 8"_s;
        else if (m_replies.isEmpty())
            result.failure = SkypeError::transportFailed(u"out of replies"_s);
        else
            result.reply = m_replies.takeFirst();
        QTimer::singleShot(0, this, [done = std::move(done), result] { done(result); });
    }

    void notify(const QString &text) { emit notificationReceived(text); }

private:
    QStringList m_replies;
};

void readDirectly(const QString &text)
{
    const QString command = u"GET SOMETHING"_s;
    const auto attempt = [](auto &&read) {
        try {
            read();
        } catch (const SkypeError &error) {
            // A reader only ever finds the client's own error or a reply it cannot read.
            const bool readersKind = error.isClientError() || error.kind() == SkypeError::Kind::BadReply;
            if (error.text().isEmpty() || !readersKind)
                __builtin_trap();
        }
    };
    attempt([&] { Replies::value(command, text, u"CHATMESSAGE 12 BODY"); });
    attempt([&] { Replies::callStatus(command, text, 5); });
    attempt([&] { Replies::activeCallIds(command, text); });
    attempt([&] { Replies::placedCallId(command, text); });
    attempt([&] { Replies::sentMessageId(command, text); });
    attempt([&] { Replies::silentMode(command, text); });
    attempt([&] { Replies::expectEcho(command, text); });
    attempt([&] { Replies::commandReply(command, text, 12346); });
    attempt([&] { Replies::expectOk(command, text); });
    attempt([&] { Replies::protocolVersion(command, text); });
    (void)Replies::parseNotification(text);
    (void)Replies::excerpt(text);
}

// Runs one operation per reply piece, cycling through the object model.
QCoro::Task<> operate(SkypeClient &skype, int which)
{
    switch (which % 16) {
    case 0:
        (void)co_await skype.CurrentUser().Handle();
        break;
    case 1:
        (void)co_await skype.ActiveCalls().Count();
        break;
    case 2:
        (void)(co_await skype.ActiveCalls().Item(1)).Id();
        break;
    case 3:
        (void)co_await skype.Call(5).Status();
        break;
    case 4:
        (void)co_await skype.Call(5).PartnerHandle();
        break;
    case 5:
        co_await skype.Call(5).Hold();
        break;
    case 6:
        co_await skype.Call(5).Join(3);
        break;
    case 7:
        (void)(co_await skype.PlaceCall(u"alice"_s)).Id();
        break;
    case 8:
        (void)co_await skype.Message(12).Body();
        break;
    case 9:
        (void)co_await skype.Message(12).FromHandle();
        break;
    case 10:
        (void)co_await (co_await skype.Message(12).Chat()).Topic();
        break;
    case 11:
        (void)co_await skype.Chat(u"#me/$x;1"_s).Name();
        break;
    case 12:
        (void)(co_await skype.Chat(u"#me/$x;1"_s).SendMessage(u"hi"_s)).Id();
        break;
    case 13:
        (void)co_await skype.SilentMode();
        break;
    case 14:
        co_await skype.SendCommand(skype.Command(12346, u"SET SILENT_MODE ON"_s, {}, true, 1));
        break;
    default:
        co_await skype.Call(5).Resume();
        break;
    }
}

// An operation to its end: a SkypeError is what any reply may bring, anything else is a fault.
QCoro::Task<> settle(QCoro::Task<> operation, bool *done)
{
    try {
        co_await std::move(operation);
    } catch (const SkypeError &error) {
        if (error.text().isEmpty())
            __builtin_trap();
    } catch (...) {
        __builtin_trap();
    }
    *done = true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    // Pieces split at U+0001; a piece starting with "!" is a notification, the rest replies.
    const QStringList pieces = input.split(QChar(1));
    QStringList replies;
    QStringList notifications;
    for (const QString &piece : pieces) {
        readDirectly(piece);
        if (piece.startsWith(u'!'))
            notifications.append(piece.mid(1));
        else
            replies.append(piece);
    }

    auto owned = std::make_unique<ScriptedTransport>(replies);
    ScriptedTransport *transport = owned.get();
    auto skype = std::make_unique<SkypeClient>(std::move(owned));
    int delivered = 0;
    QObject::connect(
        skype.get(), &SkypeClient::OnCallStatus, skype.get(),
        [&](const SkypeCall &call, int status) { delivered += call.Id() >= 0 && status >= -1 ? 1 : 0; });
    QObject::connect(skype.get(), &SkypeClient::OnMessageStatus, skype.get(),
                     [&](const SkypeChatMessage &message, int status) {
                         delivered += message.Id() >= 0 && status >= -1 ? 1 : 0;
                     });
    skype->Attach(8);
    while (skype->AttachmentStatus() != Protocol::AttachSuccess)
        QCoreApplication::processEvents();

    for (const QString &text : notifications)
        transport->notify(text);
    // Notifications are handled from the event loop.
    while (skype->pendingNotifications() > 0)
        QCoreApplication::processEvents();
    for (qsizetype i = 0; i < replies.size(); ++i) {
        bool done = false;
        settle(operate(*skype, int(i + qsizetype(size))), &done);
        while (!done)
            QCoreApplication::processEvents();
    }
    // One more, still waiting for its answer when the client goes: abandoned, not leaked.
    bool done = false;
    settle(operate(*skype, int(size)), &done);
    skype.reset();
    if (!done)
        __builtin_trap();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
