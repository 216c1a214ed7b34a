#pragma once

#include <utility> // before Asio: its awaitable header needs it with GCC 12

#include "link_model.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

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

private:
    boost::asio::awaitable<void> accept();
    boost::asio::awaitable<void> open(boost::asio::ip::tcp::socket client);

    boost::asio::io_context& m_loop;
    const boost::asio::ip::tcp::endpoint m_target;
    LinkModel& m_model;
    boost::asio::ip::tcp::acceptor m_acceptor;
};

} // namespace quorvel::netimpair
