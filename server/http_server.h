#pragma once

#include "command_line.h"
#include "event_stream.h"
#include "request_handler.h"

#include <boost/asio/ip/tcp.hpp>

namespace quorvel::db {

// Accepts connections and serves their requests one after another; a
// stream request hands its connection over to the StreamHub.
class HttpServer {
public:
    // Binds the listening socket; throws boost::system::system_error.
    HttpServer(boost::asio::io_context& loop, Database& database, const ServerOptions& options);

    boost::asio::ip::tcp::endpoint endpoint() const { return m_acceptor.local_endpoint(); }

    void start();

    // Stops accepting and closes the streams. Connections in the middle of
    // a request are dropped with the loop.
    void stop();

private:
    boost::asio::awaitable<void> accept();
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& m_loop;
    const ServerOptions& m_options;
    RequestHandler m_handler;
    StreamHub m_streams;
    boost::asio::ip::tcp::acceptor m_acceptor;
};

} // namespace quorvel::db
