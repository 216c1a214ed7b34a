#pragma once

#include <utility> // before Asio: its awaitable header needs it with GCC 12

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <string>

namespace quorvel::db {

// A condition that can recur thousands of times a second (a cap reached,
// descriptors exhausted) logged as one episode: a line when it begins, and
// one with how often it recurred once it has not for `quiet`. A line per
// occurrence would let any peer fill the log.
class EpisodeLog {
public:
    EpisodeLog(boost::asio::io_context& loop, std::string subject,
               std::chrono::milliseconds quiet = std::chrono::seconds(10));

    // `detail` says what happened, with the counts that made it happen.
    void occurred(const std::string& detail);

private:
    boost::asio::awaitable<void> awaitQuiet();

    boost::asio::io_context& m_loop;
    std::string m_subject;
    std::chrono::milliseconds m_quiet;
    boost::asio::steady_timer m_timer;
    std::size_t m_occurrences = 0;
    std::string m_lastDetail;
    std::chrono::steady_clock::time_point m_began;
};

} // namespace quorvel::db
