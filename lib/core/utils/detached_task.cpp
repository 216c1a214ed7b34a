/*
 * Wraps the given task in a second coroutine that awaits it and logs whatever it throws; both
 * arguments are moved in by value, so they outlive the caller.
 */
#include "core/utils/detached_task.h"

#include "core/errors/app_exception.h"
#include "core/utils/app_logger.h"

namespace quorvel {

namespace {

QCoro::Task<> logFailure(QCoro::Task<> task, QString operation)
{
    try {
        co_await std::move(task);
    } catch (...) {
        AppLogger::error(operation, exceptionText(std::current_exception()));
    }
}

} // namespace

void startDetached(QCoro::Task<> task, QString operation)
{
    logFailure(std::move(task), std::move(operation));
}

} // namespace quorvel
