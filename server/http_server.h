#pragma once

#include "client_error_log.h"
#include "command_line.h"
#include "connection_gate.h"
#include "episode_log.h"
#include "event_stream.h"
#include "request_handler.h"
#include "sign_in_service.h"
#include "transport.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quorvel::db {

// Accepts connections and serves their requests one after another; a
// stream request hands its connection over to the StreamHub. With
// options.tls, every connection starts with a TLS handshake, bounded in time
// and in how many run at once. Connections are let in by a ConnectionGate.
class HttpServer {
public:
    // Binds the listening socket and reads the TLS files; throws
    // boost::system::system_error or std::runtime_error. With `signIn`, it
    // serves its requests too, and database requests carry its tokens.
    HttpServer(boost::asio::io_context& loop, Database& database, const ServerOptions& options, SignInService* signIn);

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
    // The parameters in this order, so that the handshake ends before its
    // connection and its pass if the loop drops the coroutine.
    boost::asio::awaitable<void> handshake(ConnectionGate::Pass pass, std::unique_ptr<TlsConnection> connection,
                                           std::unique_ptr<ConnectionGate::Handshake> underWay);
    // Serves a connection's requests one after another, until it ends or a
    // stream takes it (and its pass).
    template <typename Connection>
    boost::asio::awaitable<void> serve(Connection connection, ConnectionGate::Pass pass);
    // What is left of a connection once a request is answered.
    enum class AfterAnswer { readNext, close, handedOver };
    // The next request (the connection's first, or a later one); none when
    // the connection ends or fails, or after refusing one too large.
    template <typename Connection>
    boost::asio::awaitable<std::optional<Request>> readRequest(Connection& connection,
                                                               boost::beast::flat_buffer& buffer, bool first,
                                                               boost::system::error_code& error);
    template <typename Connection>
    boost::asio::awaitable<AfterAnswer> answer(Connection& connection, Request request, ConnectionGate::Pass& pass,
                                               boost::system::error_code& error);

    boost::asio::io_context& m_loop;
    const ServerOptions& m_options;
    SignInService* m_signIn;
    RequestHandler m_handler;
    StreamHub m_streams;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::optional<boost::asio::ssl::context> m_tls;
    ClientErrorLog m_clientErrors;
    ConnectionGate m_gate;
    EpisodeLog m_acceptFailures;
};

} // namespace quorvel::db
