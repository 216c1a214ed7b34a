#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace quorvel::db {

// Lines about connections that went wrong (malformed requests, mostly), at
// most one per client address a minute: the first is logged at once, the
// ones after it are counted and logged as one line with their number when
// the minute is over. A flood of junk costs the log a line a minute.
class ClientErrorLog {
public:
    explicit ClientErrorLog(boost::asio::io_context& loop) : m_timer(loop) {}

    void record(const boost::asio::ip::address& client, std::string_view error);

    // Logs every count not logged yet; at stop, so that none is lost.
    void flush();

private:
    struct Client {
        std::chrono::steady_clock::time_point since; // of its last line
        std::size_t unlogged = 0;
        std::string lastError;
    };

    void logCount(const boost::asio::ip::address& address, const Client& client,
                  std::chrono::steady_clock::time_point now) const;
    void schedule();
    void expire();

    std::map<boost::asio::ip::address, Client> m_clients;
    boost::asio::steady_timer m_timer;
    bool m_scheduled = false;
};

} // namespace quorvel::db
