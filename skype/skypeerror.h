#pragma once

#include <QString>

#include <exception>

// An error of the client API: the client's own "ERROR <code> <text>", or code 0 with a text of
// ours for a transport failure, a reply that never came or a reply that cannot be read.
class SkypeError final : public std::exception
{
public:
    // What kind of failure a code-0 error is, where the connection has to act on it.
    enum class Cause {
        Other,
        NoAnswer,   // the client did not answer in time
        ClientGone, // the client left (or never was on) the bus
    };

    SkypeError(int code, QString text, Cause cause = Cause::Other)
        : m_code(code)
        , m_cause(cause)
        , m_text(std::move(text))
        , m_what(m_text.toUtf8())
    {}

    int code() const noexcept { return m_code; }
    Cause cause() const noexcept { return m_cause; }
    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    Cause m_cause;
    QString m_text;
    QByteArray m_what;
};
