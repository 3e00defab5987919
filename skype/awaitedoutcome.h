#pragma once

// An outcome that flows wait for and one place delivers. Every waiter is resumed right where it is
// delivered, never from the event loop, so one that comes while the owner goes (the program's
// last moment) still ends them all. The first delivery counts.

#include <coroutine>
#include <optional>
#include <vector>

template <typename T> class AwaitedOutcome final
{
public:
    bool delivered() const { return m_value.has_value(); }
    const std::optional<T> &value() const { return m_value; }

    void deliver(T value)
    {
        if (m_value)
            return;
        m_value = std::move(value);
        const std::vector<std::coroutine_handle<>> waiting = std::exchange(m_waiting, {});
        for (const std::coroutine_handle<> waiter : waiting)
            waiter.resume();
    }

    // co_await outcome.wait(): resumes once it is delivered, at once if it is already.
    struct Wait
    {
        AwaitedOutcome &outcome;
        bool await_ready() const noexcept { return outcome.delivered(); }
        void await_suspend(std::coroutine_handle<> waiter) { outcome.m_waiting.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{*this}; }

private:
    std::optional<T> m_value;
    std::vector<std::coroutine_handle<>> m_waiting;
};
