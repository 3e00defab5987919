#pragma once

// An error reporter that keeps each error as the box would show it, so a test can see that none
// was reported, or which. Only for tests that link the main window's library.

#include <errorreporter.h>

#include <QStringList>

class RecordingReporter final : public ErrorReporter
{
public:
    void report(std::optional<int> code, const QString &text) override
    {
        reports.append(ErrorReporter::format(code, text));
    }
    QStringList reports;
};
