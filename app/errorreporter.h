#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;

// Tells the user about an error that ended a handler. The program goes on afterwards.
class ErrorReporter
{
public:
    virtual ~ErrorReporter() = default;
    // code: the client's error code, none for an error that carries no code.
    virtual void report(std::optional<int> code, const QString &text) = 0;

    // The text every box shows, so tests and boxes agree.
    static QString format(std::optional<int> code, const QString &text);
    // The same as one line for the log.
    static QString logLine(std::optional<int> code, const QString &text);
};

// Writes every error to the log, then hands it on: the log keeps each one, whatever the
// reporter behind it shows.
class LoggingErrorReporter final : public ErrorReporter
{
public:
    LoggingErrorReporter(std::shared_ptr<ErrorReporter> next, std::function<void(const QString &)> log);
    void report(std::optional<int> code, const QString &text) override;
    ErrorReporter &next() const { return *m_next; }

private:
    std::shared_ptr<ErrorReporter> m_next;
    std::function<void(const QString &)> m_log;
};

// A box captioned with the program's title, one at a time: while it is open, later errors
// replace its text (the latest is shown) and are counted ("and N more"); once it is closed the
// next error opens a new one. It does not block: a modal box would run a nested event loop
// inside whichever handler failed. Its text is always plain and bounded, so nothing from the
// client can style it or push it off the screen.
class MessageBoxErrorReporter final : public QObject, public ErrorReporter
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~MessageBoxErrorReporter() override;
    void report(std::optional<int> code, const QString &text) override;

    // The open box, if any.
    QMessageBox *box() const;

private:
    QPointer<QMessageBox> m_box;
    int m_more = 0; // errors after the first while the box is open
};
