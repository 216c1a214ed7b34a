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

#include <limits>

namespace quorvel::db {
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

constexpr std::size_t maxHeaderBytes = 16 * 1024;
// A body this small is read even when its head is refused: it is likely in
// the socket's buffer already, and closing on unread data would reset the
// connection before the client reads the refusal.
constexpr std::uint64_t bodyReadAnyway = 64 * 1024;
constexpr std::chrono::milliseconds firstAcceptPause{100};
constexpr std::chrono::milliseconds longestAcceptPause{2000};

// Clients that leave, timeouts and cancelled operations are a normal end of a connection, so
// serve() does not log them.
bool isQuietError(const boost::system::error_code& error)
{
    return error == http::error::end_of_stream || error == asio::error::eof ||
           error == asio::error::operation_aborted || error == beast::error::timeout ||
           error == asio::error::connection_reset || error == asio::error::broken_pipe ||
           error == asio::ssl::error::stream_truncated;
}

// An awaited operation's error goes to `error` instead of being thrown.
auto into(boost::system::error_code& error)
{
    return asio::redirect_error(asio::use_awaitable, error);
}

// Answers a request over the size limits, after which the connection closes.
template <typename Connection>
asio::awaitable<void> refuseTooLarge(Connection& connection, boost::system::error_code& error)
{
    Request request;
    request.keep_alive(false);
    const Response response =
        errorResponse(request, http::status::bad_request,
                      error == http::error::body_limit
                          ? "Data to write exceeds the maximum size that can be modified with a single request."
                          : "Request headers are too large.");
    co_await http::async_write(connection, response, into(error));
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
    co_await connection.async_shutdown(into(ignored));
    co_await finish(connection.next_layer(), timeout);
}

} // namespace

HttpServer::HttpServer(asio::io_context& loop, Database& database, const ServerOptions& options, SignInService* signIn)
    : m_loop(loop), m_options(options), m_signIn(signIn),
      m_handler(database, options, signIn ? &signIn->tokens() : nullptr),
      m_streams(loop, database, {options.maxStreams, options.streamQueueBytes, options.keepAlive, options.idleTimeout},
                options.rules.get()),
      m_acceptor(loop, tcp::endpoint(asio::ip::make_address(options.listenAddress), options.port)),
      m_clientErrors(loop),
      m_gate(loop, {options.maxConnections.value_or(std::numeric_limits<std::size_t>::max()),
                    options.maxConnectionsPerAddress, options.maxHandshakes, options.maxHandshakesPerAddress}),
      m_acceptFailures(loop, "accepting connections fails")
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
    std::chrono::milliseconds pause = firstAcceptPause;
    for (;;) {
        boost::system::error_code error;
        tcp::socket socket = co_await m_acceptor.async_accept(into(error));
        if (error == asio::error::operation_aborted || !m_acceptor.is_open())
            co_return;
        if (error) {
            // Out of descriptors, most likely: let some close before retrying,
            // longer each time it fails again.
            m_acceptFailures.occurred(error.message() + " (retrying in " + std::to_string(pause.count()) + " ms)");
            asio::steady_timer timer(m_loop, pause);
            pause = std::min(pause * 2, longestAcceptPause);
            co_await timer.async_wait(into(error));
            continue;
        }
        pause = firstAcceptPause;
        socket.set_option(tcp::no_delay(true), error);
        admit(std::move(socket));
    }
}

void HttpServer::admit(tcp::socket socket)
{
    boost::system::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    if (error)
        return; // gone already
    std::optional<ConnectionGate::Pass> pass = m_gate.admit(peer);
    if (!pass)
        return;
    if (!m_tls) {
        asio::co_spawn(m_loop, serve(PlainConnection(std::move(socket)), std::move(*pass)), asio::detached);
        return;
    }
    // Counted before its coroutine first runs, so that a burst of
    // connections cannot outrun the cap.
    auto connection = std::make_unique<TlsConnection>(std::move(socket), *m_tls);
    auto underWay = m_gate.beginHandshake(*pass, connection->next_layer());
    asio::co_spawn(m_loop, handshake(std::move(*pass), std::move(connection), std::move(underWay)), asio::detached);
}

asio::awaitable<void> HttpServer::handshake(ConnectionGate::Pass pass, std::unique_ptr<TlsConnection> connection,
                                            std::unique_ptr<ConnectionGate::Handshake> underWay)
{
    beast::tcp_stream& tcpStream = connection->next_layer();
    // The hello is read first, so that a connection that sends nothing goes
    // soon, and is the first to go when the gate needs room.
    beast::flat_buffer hello;
    boost::system::error_code error;
    tcpStream.expires_after(m_options.firstByteTimeout);
    const std::size_t read = co_await tcpStream.async_read_some(hello.prepare(4096), into(error));
    if (!error) {
        hello.commit(read);
        underWay->heard();
        tcpStream.expires_after(m_options.handshakeTimeout);
        co_await connection->async_handshake(asio::ssl::stream_base::server, hello.data(), into(error));
    }
    underWay.reset();
    // Not logged: any port scan or client refusing the certificate ends here,
    // and a line each would let anyone fill the log.
    if (!error)
        co_await serve(std::move(*connection), std::move(pass));
}

template <typename Connection>
asio::awaitable<void> HttpServer::serve(Connection connection, ConnectionGate::Pass pass)
{
    beast::flat_buffer buffer;
    boost::system::error_code error;
    AfterAnswer next = AfterAnswer::readNext;
    for (bool first = true; next == AfterAnswer::readNext; first = false) {
        std::optional<Request> request = co_await readRequest(connection, buffer, first, error);
        if (!request)
            break;
        next = co_await answer(connection, std::move(*request), pass, error);
    }
    if (next == AfterAnswer::handedOver)
        co_return;
    if (error && !isQuietError(error)) {
        boost::system::error_code gone;
        const tcp::socket& socket = beast::get_lowest_layer(connection).socket();
        m_clientErrors.record(socket.remote_endpoint(gone).address(), error.message());
    }
    co_await finish(connection, m_options.requestTimeout);
}

template <typename Connection>
asio::awaitable<std::optional<Request>> HttpServer::readRequest(Connection& connection, beast::flat_buffer& buffer,
                                                                bool first, boost::system::error_code& error)
{
    beast::tcp_stream& tcp = beast::get_lowest_layer(connection);
    // Waiting for a request is bounded by the idle timeout (the first one by
    // the first-byte time); once its first bytes are in, the whole request
    // must arrive in time.
    if (buffer.size() == 0) {
        tcp.expires_after(first ? m_options.firstByteTimeout : m_options.idleTimeout);
        const std::size_t read = co_await connection.async_read_some(buffer.prepare(4096), into(error));
        if (error)
            co_return std::nullopt;
        buffer.commit(read);
    }
    http::request_parser<http::string_body> parser;
    parser.header_limit(maxHeaderBytes);
    parser.body_limit(m_options.maxBodyBytes);
    tcp.expires_after(m_options.requestTimeout);
    co_await http::async_read_header(connection, buffer, parser, into(error));
    // Without the key, or to a target it cannot have, a large body is refused
    // before it is read: nobody holds the server's memory without the key.
    if (!error && !parser.is_done() && parser.content_length().value_or(bodyReadAnyway + 1) > bodyReadAnyway) {
        if (std::optional<Response> refusal = m_handler.refuseHead(parser.get())) {
            refusal->keep_alive(false);
            co_await http::async_write(connection, *refusal, into(error));
            co_return std::nullopt;
        }
    }
    // Clients such as curl wait for this before sending a large body.
    if (!error && !parser.is_done() && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> proceed{http::status::continue_, parser.get().version()};
        co_await http::async_write(connection, proceed, into(error));
    }
    if (!error)
        co_await http::async_read(connection, buffer, parser, into(error));
    if (error == http::error::body_limit || error == http::error::header_limit) {
        co_await refuseTooLarge(connection, error);
        co_return std::nullopt;
    }
    if (error)
        co_return std::nullopt;
    co_return parser.release();
}

template <typename Connection>
asio::awaitable<HttpServer::AfterAnswer> HttpServer::answer(Connection& connection, Request request,
                                                            ConnectionGate::Pass& pass,
                                                            boost::system::error_code& error)
{
    beast::tcp_stream& tcp = beast::get_lowest_layer(connection);
    if (RequestHandler::wantsStream(request)) {
        auto target = m_handler.streamTarget(request);
        if (auto* stream = std::get_if<RequestHandler::StreamTarget>(&target)) {
            if (!m_streams.full()) {
                tcp.expires_never();
                m_streams.open(std::move(connection), std::move(stream->watch), std::move(stream->auth),
                               std::move(pass));
                co_return AfterAnswer::handedOver;
            }
            target =
                errorResponse(request, http::status::service_unavailable, "Too many open streams; try again later.");
        }
        co_await http::async_write(connection, std::get<Response>(target), into(error));
        co_return error ? AfterAnswer::close : AfterAnswer::readNext;
    }
    Response response;
    if (m_signIn && SignInService::serves(request)) {
        boost::system::error_code gone;
        response = m_signIn->handle(request, tcp.socket().remote_endpoint(gone).address());
    } else {
        response = co_await m_handler.handle(request);
    }
    tcp.expires_after(m_options.idleTimeout);
    co_await http::async_write(connection, response, into(error));
    co_return error || !response.keep_alive() ? AfterAnswer::close : AfterAnswer::readNext;
}

} // namespace quorvel::db
