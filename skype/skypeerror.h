#pragma once

#include <QString>

#include <exception>

// An error of the client API. Its kind says what failed, so that callers decide on that and
// never on the code: only the client's own "ERROR <code> <text>" has a code. Made through the
// named factories, so every place that raises one says which kind it is.
class SkypeError final : public std::exception
{
public:
    enum class Kind {
        // The client answered with an error: it is there and said no. Its code is the client's.
        Client,
        // The client did not answer in time (or, counted silent after a full wait, has not since).
        Timeout,
        // The client cannot be reached: it left the bus, never was on it, or the bus is gone.
        // The connection detaches on it, before the bus may say so.
        ClientGone,
        // This program has no usable connection (none set up, closed, not attached): nothing sent.
        NotConnected,
        // A request this program will not carry out: an argument unsafe to send, or a call
        // position the client does not have. The path to the client is fine.
        RefusedInput,
        // An answer came, but cannot be read: the reply text, or its shape on the bus.
        BadReply,
        // The path to the client failed in some other way (a D-Bus error, a transport's own
        // exception): whether the command arrived is unknown.
        TransportFailed,
        // This program gave up waiting before the client answered: the connection was closed,
        // restarted, or the program is ending. Nothing to report; whoever waited just stops.
        Abandoned,
    };

    static SkypeError client(int code, QString text) { return {Kind::Client, code, std::move(text)}; }
    static SkypeError timeout(QString text) { return {Kind::Timeout, 0, std::move(text)}; }
    static SkypeError clientGone(QString text) { return {Kind::ClientGone, 0, std::move(text)}; }
    static SkypeError notConnected(QString text) { return {Kind::NotConnected, 0, std::move(text)}; }
    static SkypeError refusedInput(QString text) { return {Kind::RefusedInput, 0, std::move(text)}; }
    static SkypeError badReply(QString text) { return {Kind::BadReply, 0, std::move(text)}; }
    static SkypeError transportFailed(QString text) { return {Kind::TransportFailed, 0, std::move(text)}; }
    static SkypeError abandoned(QString text) { return {Kind::Abandoned, 0, std::move(text)}; }

    Kind kind() const noexcept { return m_kind; }
    bool isClientError() const noexcept { return m_kind == Kind::Client; }
    // The client's error code; 0 for every other kind, which carries none.
    int code() const noexcept { return m_code; }
    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    SkypeError(Kind kind, int code, QString text)
        : m_kind(kind)
        , m_code(code)
        , m_text(std::move(text))
        , m_what(m_text.toUtf8())
    {}

    Kind m_kind;
    int m_code;
    QString m_text;
    QByteArray m_what;
};
