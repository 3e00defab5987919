#include "errorreporter.h"

#include "plaintext.h"

#include <QMessageBox>

using namespace Qt::StringLiterals;

// An error without a code is one of ours (no answer, gone, unreadable): its text says what happened.
QString ErrorReporter::format(std::optional<int> code, const QString &text)
{
    if (!code)
        return text;
    return u"Skype refused it with error %1:\n%2"_s.arg(*code).arg(text);
}

QString ErrorReporter::logLine(std::optional<int> code, const QString &text)
{
    if (!code)
        return u"Error: "_s + PlainText::oneLine(text);
    return u"Error: Skype refused it with error %1: %2"_s.arg(*code).arg(PlainText::oneLine(text));
}

LoggingErrorReporter::LoggingErrorReporter(std::shared_ptr<ErrorReporter> next,
                                           std::function<void(const QString &)> log)
    : m_next(std::move(next))
    , m_log(std::move(log))
{}

void LoggingErrorReporter::report(std::optional<int> code, const QString &text)
{
    m_log(logLine(code, text));
    m_next->report(code, text);
}

MessageBoxErrorReporter::~MessageBoxErrorReporter()
{
    delete m_box.data();
}

QMessageBox *MessageBoxErrorReporter::box() const
{
    return m_box.data();
}

void MessageBoxErrorReporter::report(std::optional<int> code, const QString &text)
{
    const QString message = PlainText::forBox(format(code, text));
    if (m_box) {
        ++m_more;
        m_box->setText(message + u"\n\n"_s + u"and %1 more"_s.arg(m_more));
        m_box->raise();
        return;
    }
    m_more = 0;
    // No parent: the main window may be off-screen, and a box must be seen wherever it is.
    auto *box = new QMessageBox(QMessageBox::Critical, u"Lumotalk"_s, QString(), QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setModal(false);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setObjectName(u"ErrorBox"_s);
    m_box = box;
    box->show();
}
