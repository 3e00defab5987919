#pragma once

// The one guard at the entry of every handler: an error ends the handler where it happened and is
// reported; nothing escapes into the event loop.

#include "errorreporter.h"

#include <skypeerror.h>

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Hands whatever the current exception is to the reporter.
inline void reportCurrentError(ErrorReporter &reporter) noexcept
{
    try {
        try {
            throw;
        } catch (const SkypeError &error) {
            reporter.report(error.isClientError() ? std::optional<int>(error.code()) : std::nullopt,
                            error.text());
        } catch (const std::exception &error) {
            reporter.report(std::nullopt, QString::fromLocal8Bit(error.what()));
        } catch (...) {
            reporter.report(std::nullopt, QStringLiteral("Unknown error."));
        }
    } catch (...) {
        // The reporter itself failed (out of memory); there is nobody left to tell.
    }
}

template <typename Fn> void guarded(ErrorReporter &reporter, Fn &&fn) noexcept
{
    try {
        std::invoke(std::forward<Fn>(fn));
    } catch (...) {
        reportCurrentError(reporter);
    }
}

// The same guard for a flow that goes on after its handler has returned (a coroutine waiting for
// the client): its error is reported when it happens, unless reportNow says nobody is there to
// tell any more (the program ending). A command given up on is no error: whoever gave it up
// knows why.
template <typename StillReporting>
QCoro::Task<> guardedFlow(std::shared_ptr<ErrorReporter> reporter, QCoro::Task<> flow,
                          StillReporting reportNow)
{
    try {
        co_await flow;
    } catch (const SkypeError &error) {
        if (error.kind() != SkypeError::Kind::Abandoned && reportNow())
            reportCurrentError(*reporter);
    } catch (...) {
        if (reportNow())
            reportCurrentError(*reporter);
    }
}
