#pragma once

// Waits for a coroutine from a test's own code, running the event loop meanwhile, and hands back
// its result or rethrows its exception. QCoro::waitFor in QCoro 0.8 drops an exception and then
// waits for ever, and a test of the client layer needs its SkypeError.

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <exception>
#include <optional>
#include <type_traits>

namespace TaskWait {

// Longer than any command time-out a test sets, so the limit only ever ends a hung test.
inline constexpr int LimitMs = 60000;

namespace detail {

template <typename T> struct Outcome
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template <typename T> QCoro::Task<> collect(QCoro::Task<T> task, Outcome<T> *outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}

} // namespace detail

} // namespace TaskWait

// The task's result once it has finished; its exception rethrown. A task still unfinished after
// TaskWait::LimitMs ends the test run, since its coroutine would go on writing to this frame.
template <typename T> T awaitTask(QCoro::Task<T> task)
{
    TaskWait::detail::Outcome<T> outcome;
    QCoro::Task<> collecting = TaskWait::detail::collect(std::move(task), &outcome);
    if (!outcome.done) {
        QEventLoop loop;
        outcome.loop = &loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(TaskWait::LimitMs);
        loop.exec();
        outcome.loop = nullptr;
        if (!outcome.done)
            qFatal("A task awaited by the test did not finish within %d ms.", TaskWait::LimitMs);
    }
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}
