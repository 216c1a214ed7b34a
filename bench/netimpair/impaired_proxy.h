#pragma once

#include <utility> // before Asio: its awaitable header needs it with GCC 12

#include "link_model.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace quorvel::netimpair {

// Accepts connections and forwards each one to `target`, every chunk read in
// either direction delivered only once the link model's delay has passed.
class ImpairedProxy {
public:
    // Binds the listening socket; throws boost::system::system_error.
    ImpairedProxy(boost::asio::io_context& loop, const boost::asio::ip::tcp::endpoint& listen,
                  boost::asio::ip::tcp::endpoint target, LinkModel& model);

    boost::asio::ip::tcp::endpoint endpoint() const { return m_acceptor.local_endpoint(); }

    void start();

    // A dead link: while it lasts nothing crosses in either direction, and
    // nothing is closed either. What the peers send meanwhile crosses once it
    // ends, as TCP's retransmissions would carry it over a link that returns.
    bool blackhole() const { return m_blackhole; }
    void setBlackhole(bool on);

    // Resets every open connection, both sides, as a middlebox that lost
    // their state would; the listener keeps accepting. Returns how many.
    std::size_t dropAll();

private:
    class Connection;

    boost::asio::awaitable<void> accept();
    std::vector<std::shared_ptr<Connection>> openConnections();

    boost::asio::io_context& m_loop;
    const boost::asio::ip::tcp::endpoint m_target;
    LinkModel& m_model;
    boost::asio::ip::tcp::acceptor m_acceptor;
    bool m_blackhole = false;
    // Weak: a connection lives as long as its coroutines do.
    std::vector<std::weak_ptr<Connection>> m_connections;
};

} // namespace quorvel::netimpair
