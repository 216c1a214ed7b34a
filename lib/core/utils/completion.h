#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace quorvel {

// A one-shot outcome that coroutines can co_await: done, or failed with an
// exception. Copies share the outcome. Waiters are resumed from the event loop,
// never inside complete() or fail(): the code that settles it (for example a
// loop draining libmpv's events) keeps running undisturbed, and a resumed
// coroutine may safely find that the object which settled it is gone. Settled
// once the event loop has stopped for good, it resumes them as the application
// object drops its pending events, so that no waiter is left suspended, its
// frame never freed.
class Completion {
public:
    Completion() : m_state(std::make_shared<State>()) {}

    void complete() { settle(nullptr); }
    void fail(std::exception_ptr error) { settle(std::move(error)); }
    bool isSettled() const noexcept { return m_state->settled; }

    auto operator co_await() const noexcept { return Awaiter{m_state}; }

private:
    struct State {
        bool settled = false;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    // Resumes its waiter when called from the event loop or, never called,
    // when destroyed with the event that carried it.
    class QueuedResume {
    public:
        explicit QueuedResume(std::coroutine_handle<> waiter) : m_waiter(waiter) {}
        QueuedResume(QueuedResume&& other) noexcept : m_waiter(std::exchange(other.m_waiter, nullptr)) {}
        QueuedResume& operator=(QueuedResume&&) = delete;
        ~QueuedResume() { (*this)(); }

        void operator()()
        {
            if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, nullptr))
                waiter.resume();
        }

    private:
        std::coroutine_handle<> m_waiter;
    };

    struct Awaiter {
        std::shared_ptr<State> state;

        bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
        void await_resume() const
        {
            if (state->error)
                std::rethrow_exception(state->error);
        }
    };

    // Only the first outcome counts.
    void settle(std::exception_ptr error)
    {
        if (m_state->settled)
            return;
        m_state->settled = true;
        m_state->error = std::move(error);
        for (std::coroutine_handle<> waiter : std::exchange(m_state->waiters, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), QueuedResume(waiter), Qt::QueuedConnection);
    }

    std::shared_ptr<State> m_state;
};

} // namespace quorvel
