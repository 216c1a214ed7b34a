/*
 * Reduces a burst of calls to two log lines: the first call logs at once and starts a coroutine,
 * which logs the total after a full quiet period without another.
 */
#include "episode_log.h"

#include "log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvel::db {
namespace asio = boost::asio;

EpisodeLog::EpisodeLog(asio::io_context& loop, std::string subject, std::chrono::milliseconds quiet)
    : m_loop(loop), m_subject(std::move(subject)), m_quiet(quiet), m_timer(loop)
{}

void EpisodeLog::occurred(const std::string& detail)
{
    m_lastDetail = detail;
    // Non-zero means a coroutine is already waiting; it picks up this call from the count.
    if (m_occurrences++ > 0)
        return;
    m_began = std::chrono::steady_clock::now();
    logError(m_subject + ": " + detail);
    asio::co_spawn(m_loop, awaitQuiet(), asio::detached);
}

asio::awaitable<void> EpisodeLog::awaitQuiet()
{
    std::size_t seen = 0;
    // With calls at 0 s and 4 s and a quiet time of 10 s, the count has moved at 10 s, so a second
    // wait runs to 20 s.
    while (seen != m_occurrences) {
        seen = m_occurrences;
        m_timer.expires_after(m_quiet);
        boost::system::error_code error;
        co_await m_timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (error)
            co_return;
    }
    // The last wait, in which nothing occurred, is left out: 20 s less 10 s gives 10.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_began - m_quiet);
    logInfo(m_subject + ": over, " + std::to_string(m_occurrences) + " times in " +
            std::to_string(std::max<long long>(1, seconds.count())) + " s; last: " + m_lastDetail);
    // Lets the next call begin a new episode.
    m_occurrences = 0;
}

} // namespace quorvel::db
