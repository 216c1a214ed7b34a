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
    // nothing is closed either. The kinds differ in when what the peers sent
    // meanwhile crosses once the link returns.
    enum class Blackhole {
        // The link is up.
        Off,
        // At once, as if each sender's next retransmission came just then.
        Hold,
        // At each sender's next retransmission after the return, as on a real
        // link that lost it: a sender that has waited long for an
        // acknowledgement has also doubled its wait many times over.
        Drop,
    };
    Blackhole blackhole() const { return m_blackhole; }
    void setBlackhole(Blackhole kind);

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
    Blackhole m_blackhole = Blackhole::Off;
    // Weak: a connection lives as long as its coroutines do.
    std::vector<std::weak_ptr<Connection>> m_connections;
};

} // namespace quorvel::netimpair
