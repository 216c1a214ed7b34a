#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace task_wait_detail {

template <class T>
struct Outcome {
    bool done = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    QPointer<QEventLoop> waiting; // quit once done
};

// Owns the task and the shared outcome in its own frame, so a task still
// running after a timeout touches nothing of the caller's stack.
template <class T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            outcome->value = co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->waiting)
        outcome->waiting->quit();
}

} // namespace task_wait_detail

// Starts the task and returns its outcome, whose `done` turns true once it
// has finished: for tests that check a task is still waiting.
template <class T>
std::shared_ptr<const task_wait_detail::Outcome<T>> startTask(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<task_wait_detail::Outcome<T>>();
    task_wait_detail::runInto(std::move(task), outcome);
    return outcome;
}

// Runs the event loop until the task finishes and returns its result or
// rethrows its exception. Throws std::runtime_error when it has not finished
// within `timeout`: a hard limit for every awaited operation in tests.
template <class T>
T waitForTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto outcome = std::make_shared<task_wait_detail::Outcome<T>>();
    QEventLoop loop;
    outcome->waiting = &loop;
    task_wait_detail::runInto(std::move(task), outcome);
    if (!outcome->done) {
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!outcome->done)
        throw std::runtime_error("task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}
