#include "http_server.h"

#include "log.h"
#include "tls.h"
#include "transport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace quorvel::db {
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

constexpr std::size_t maxHeaderBytes = 16 * 1024;

bool isQuietError(const boost::system::error_code& error)
{
    return error == http::error::end_of_stream || error == asio::error::eof ||
           error == asio::error::operation_aborted || error == beast::error::timeout ||
           error == asio::error::connection_reset || error == asio::error::broken_pipe ||
           error == asio::ssl::error::stream_truncated;
}

// Ends a connection the server is done with, so the client reads to the end
// of what was sent.
asio::awaitable<void> finish(PlainConnection& connection, std::chrono::milliseconds /*timeout*/)
{
    boost::system::error_code ignored;
    connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
}

// Sends the TLS close_notify without waiting for the client's: many clients
// never answer it, and would hold the connection until the timeout.
asio::awaitable<void> finish(TlsConnection& connection, std::chrono::milliseconds timeout)
{
    boost::system::error_code ignored;
    SSL_set_shutdown(connection.native_handle(), SSL_RECEIVED_SHUTDOWN);
    connection.next_layer().expires_after(timeout);
    co_await connection.async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
    co_await finish(connection.next_layer(), timeout);
}

} // namespace

HttpServer::HttpServer(asio::io_context& loop, Database& database, const ServerOptions& options)
    : m_loop(loop), m_options(options), m_handler(database, options),
      m_streams(loop, database, {options.maxStreams, options.streamQueueBytes, options.keepAlive, options.idleTimeout}),
      m_acceptor(loop, tcp::endpoint(asio::ip::make_address(options.listenAddress), options.port)), m_clientErrors(loop)
{
    if (options.tls)
        m_tls.emplace(serverContext(*options.tls));
}

std::string HttpServer::certificateFingerprint()
{
    return m_tls ? servedFingerprint(*m_tls) : std::string();
}

void HttpServer::start()
{
    asio::co_spawn(m_loop, accept(), asio::detached);
}

void HttpServer::stop()
{
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_streams.closeAll();
    m_clientErrors.flush();
}

asio::awaitable<void> HttpServer::accept()
{
    for (;;) {
        boost::system::error_code error;
        tcp::socket socket = co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::operation_aborted || !m_acceptor.is_open())
            co_return;
        if (error) {
            // Out of descriptors, most likely: let some close before retrying.
            logError("accept failed: " + error.message());
            asio::steady_timer pause(m_loop, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        socket.set_option(tcp::no_delay(true), error);
        admit(std::move(socket));
    }
}

void HttpServer::admit(tcp::socket socket)
{
    if (!m_tls) {
        asio::co_spawn(m_loop, serve(PlainConnection(std::move(socket))), asio::detached);
        return;
    }
    // Each handshake under way holds TLS buffers (some 90 KiB) for a
    // peer that has proved nothing yet: past the cap, new ones are closed.
    if (m_handshakes >= m_options.maxHandshakes) {
        if (m_refused++ == 0)
            logError("too many TLS handshakes under way (" + std::to_string(m_handshakes) +
                     "): closing new connections until some end");
        return;
    }
    ++m_handshakes;
    asio::co_spawn(m_loop, handshake(std::move(socket)), asio::detached);
}

asio::awaitable<void> HttpServer::handshake(tcp::socket socket)
{
    TlsConnection connection(std::move(socket), *m_tls);
    connection.next_layer().expires_after(m_options.handshakeTimeout);
    boost::system::error_code error;
    co_await connection.async_handshake(asio::ssl::stream_base::server,
                                        asio::redirect_error(asio::use_awaitable, error));
    handshakeEnded();
    // Not logged: any port scan or client refusing the certificate ends here,
    // and a line each would let anyone fill the log.
    if (!error)
        co_await serve(std::move(connection));
}

void HttpServer::handshakeEnded()
{
    --m_handshakes;
    if (m_refused > 0 && m_handshakes < m_options.maxHandshakes) {
        logInfo("accepting TLS handshakes again; " + std::to_string(m_refused) + " connections were closed meanwhile");
        m_refused = 0;
    }
}

template <typename Connection>
asio::awaitable<void> HttpServer::serve(Connection stream)
{
    beast::tcp_stream& tcpStream = beast::get_lowest_layer(stream);
    beast::flat_buffer buffer;
    boost::system::error_code error;
    for (;;) {
        // Waiting for a request is bounded by the idle timeout; once its
        // first bytes are in, the whole request must arrive in time.
        if (buffer.size() == 0) {
            tcpStream.expires_after(m_options.idleTimeout);
            const std::size_t read =
                co_await stream.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, error));
            if (error)
                break;
            buffer.commit(read);
        }
        http::request_parser<http::string_body> parser;
        parser.header_limit(maxHeaderBytes);
        parser.body_limit(m_options.maxBodyBytes);
        tcpStream.expires_after(m_options.requestTimeout);
        co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
        // Clients such as curl wait for this before sending a large body.
        if (!error && !parser.is_done() && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> proceed{http::status::continue_, parser.get().version()};
            co_await http::async_write(stream, proceed, asio::redirect_error(asio::use_awaitable, error));
        }
        if (!error)
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
        if (error == http::error::body_limit || error == http::error::header_limit) {
            Request request;
            request.keep_alive(false);
            Response response =
                errorResponse(request, http::status::bad_request,
                              error == http::error::body_limit
                                  ? "Data to write exceeds the maximum size that can be modified with a single request."
                                  : "Request headers are too large.");
            co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
            break;
        }
        if (error)
            break;
        Request request = parser.release();

        if (RequestHandler::wantsStream(request)) {
            auto target = m_handler.streamTarget(request);
            if (auto* watch = std::get_if<Watch>(&target)) {
                if (!m_streams.full()) {
                    tcpStream.expires_never();
                    m_streams.open(std::move(stream), std::move(*watch));
                    co_return;
                }
                target = errorResponse(request, http::status::service_unavailable,
                                       "Too many open streams; try again later.");
            }
            co_await http::async_write(stream, std::get<Response>(target),
                                       asio::redirect_error(asio::use_awaitable, error));
        } else {
            Response response = co_await m_handler.handle(request);
            tcpStream.expires_after(m_options.idleTimeout);
            co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
            if (!error && !response.keep_alive())
                break;
        }
        if (error)
            break;
    }
    if (error && !isQuietError(error)) {
        boost::system::error_code gone;
        m_clientErrors.record(tcpStream.socket().remote_endpoint(gone).address(), error.message());
    }
    co_await finish(stream, m_options.requestTimeout);
}

} // namespace quorvel::db
