#pragma once

// Runs a flow to its end from a test, as the event loop would, and hands back its result or
// rethrows what it threw. QCoro's own waitFor (0.8) never returns from a flow that throws.

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace detail {

template <typename T>
QCoro::Task<> captureOutcome(QCoro::Task<T> task, std::optional<T> &value, std::exception_ptr &error)
{
    try {
        value = co_await task;
    } catch (...) {
        error = std::current_exception();
    }
}

inline QCoro::Task<> captureOutcome(QCoro::Task<> task, std::exception_ptr &error)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace detail

template <typename T> T finish(QCoro::Task<T> task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::captureOutcome(std::move(task), error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        QCoro::waitFor(detail::captureOutcome(std::move(task), value, error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}
