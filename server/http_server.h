#pragma once

#include "client_error_log.h"
#include "command_line.h"
#include "event_stream.h"
#include "request_handler.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <optional>
#include <string>

namespace quorvel::db {

// Accepts connections and serves their requests one after another; a
// stream request hands its connection over to the StreamHub. With
// options.tls, every connection starts with a TLS handshake, bounded in time
// and in how many run at once.
class HttpServer {
public:
    // Binds the listening socket and reads the TLS files; throws
    // boost::system::system_error or std::runtime_error.
    HttpServer(boost::asio::io_context& loop, Database& database, const ServerOptions& options);

    boost::asio::ip::tcp::endpoint endpoint() const { return m_acceptor.local_endpoint(); }

    // The served certificate's SHA-256 as openssl writes it; empty over
    // plain HTTP.
    std::string certificateFingerprint();

    void start();

    // Stops accepting and closes the streams. Connections in the middle of
    // a request are dropped with the loop.
    void stop();

private:
    boost::asio::awaitable<void> accept();
    // Hands an accepted connection to serve(), through a handshake under TLS.
    void admit(boost::asio::ip::tcp::socket socket);
    boost::asio::awaitable<void> handshake(boost::asio::ip::tcp::socket socket);
    void handshakeEnded();
    template <typename Connection>
    boost::asio::awaitable<void> serve(Connection connection);

    boost::asio::io_context& m_loop;
    const ServerOptions& m_options;
    RequestHandler m_handler;
    StreamHub m_streams;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::optional<boost::asio::ssl::context> m_tls;
    ClientErrorLog m_clientErrors;
    std::size_t m_handshakes = 0;
    // Connections closed since the handshakes reached their cap.
    std::size_t m_refused = 0;
};

} // namespace quorvel::db
