#include "event_stream.h"

#include "log.h"
#include "stream_permissions.h"
#include "transport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace quorvel::db {
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// Streams end when the connection closes, as on the hosted service: no
// length, no chunking. The keep-alive period lets a client tell a dead stream
// sooner than one that waits for the hosted service's; others ignore it.
EventText streamHeaderFor(std::chrono::milliseconds keepAlive)
{
    return std::make_shared<const std::string>("HTTP/1.1 200 OK\r\n"
                                               "Content-Type: text/event-stream; charset=utf-8\r\n"
                                               "Cache-Control: no-cache\r\n"
                                               "Access-Control-Allow-Origin: *\r\n"
                                               "X-Keep-Alive-Ms: " +
                                               std::to_string(keepAlive.count()) +
                                               "\r\n"
                                               "Connection: close\r\n"
                                               "\r\n");
}

const EventText keepAliveEvent = std::make_shared<const std::string>("event: keep-alive\ndata: null\n\n");
// Plain text, as the hosted service sends it.
const EventText cancelEvent = std::make_shared<const std::string>("event: cancel\ndata: Permission denied\n\n");
// Plain text too, which clients match exactly.
const EventText authRevokedEvent =
    std::make_shared<const std::string>("event: auth_revoked\ndata: credential is no longer valid\n\n");

} // namespace

template <typename Connection>
class EventStream final : public OpenStream, public std::enable_shared_from_this<EventStream<Connection>> {
public:
    EventStream(StreamHub& hub, Connection connection, Watch watch, ConnectionGate::Pass pass)
        : m_hub(hub), m_connection(std::move(connection)), m_pass(std::move(pass)), m_watch(std::move(watch)),
          m_wake(m_hub.m_loop, asio::steady_timer::time_point::max()), m_expiry(m_hub.m_loop)
    {}

    void start(const RequestAuth& auth)
    {
        m_hub.m_streams.insert(this);
        // Neither the header nor the first event is copied: a snapshot is
        // one text for all the streams that start from it.
        m_queue.push_back(m_hub.m_header);
        deliver(m_hub.m_database.subscribe(m_watch, *this));
        if (m_hub.m_permissions && !m_hub.m_permissions->follow(this->shared_from_this(), m_watch.path, auth))
            revoke();
        // Each coroutine holds the stream alive until it ends.
        asio::co_spawn(m_hub.m_loop, writeEvents(this->shared_from_this()), asio::detached);
        asio::co_spawn(m_hub.m_loop, watchPeer(this->shared_from_this()), asio::detached);
        if (auth.expiresAt)
            asio::co_spawn(m_hub.m_loop, expire(this->shared_from_this(), *auth.expiresAt), asio::detached);
    }

    void deliver(const EventText& event) override
    {
        if (m_closed || m_ending)
            return;
        // Every event not yet written counts, the one being written and the
        // first one included. One event alone may be larger than the limit
        // (the snapshot of a large location); nothing may pile up behind it.
        if (m_unsentBytes > 0 && m_unsentBytes + event->size() > m_hub.m_limits.queueBytes) {
            logInfo("closing a stream of " + joinPath(m_watch.path) + ": its reader does not keep up");
            close();
            return;
        }
        m_queue.push_back(event);
        m_unsentBytes += event->size();
        m_wake.cancel();
    }

    void revoke() override { endWith(cancelEvent); }

    void close() override
    {
        if (m_closed)
            return;
        m_closed = true;
        stopWatching();
        m_hub.m_streams.erase(this);
        m_queue.clear();
        m_wake.cancel();
        m_expiry.cancel();
        boost::system::error_code ignored;
        tcp().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        tcp().close();
    }

private:
    beast::tcp_stream& tcp() { return beast::get_lowest_layer(m_connection); }

    // `last` goes out after what is queued, then the stream closes (see
    // writeEvents).
    void endWith(const EventText& last)
    {
        if (m_closed || m_ending)
            return;
        deliver(last);
        m_ending = true;
        stopWatching();
    }

    // The token the stream was opened with expires: the reader is told, as
    // the hosted service tells it, and must open the stream again with a
    // fresh one.
    asio::awaitable<void> expire(std::shared_ptr<EventStream> /*self*/, std::chrono::system_clock::time_point at)
    {
        m_expiry.expires_after(at - std::chrono::system_clock::now());
        boost::system::error_code error;
        co_await m_expiry.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (!error)
            endWith(authRevokedEvent);
    }

    void stopWatching()
    {
        m_hub.m_database.unsubscribe(m_watch, *this);
        if (m_hub.m_permissions)
            m_hub.m_permissions->forget(*this);
    }

    asio::awaitable<void> writeEvents(std::shared_ptr<EventStream> /*self*/)
    {
        std::vector<EventText> sending;
        std::vector<asio::const_buffer> buffers;
        boost::system::error_code error;
        while (!m_closed && !error) {
            if (m_queue.empty()) {
                if (m_ending)
                    break;
                co_await m_wake.async_wait(asio::redirect_error(asio::use_awaitable, error));
                error = {};
                continue;
            }
            sending.assign(m_queue.begin(), m_queue.end());
            m_queue.clear();
            buffers.clear();
            std::size_t bytes = 0;
            for (const auto& event : sending) {
                buffers.push_back(asio::buffer(*event));
                bytes += event == m_hub.m_header ? 0 : event->size();
            }
            // Only a write in progress is timed (see watchPeer).
            tcp().expires_after(m_hub.m_limits.writeTimeout);
            co_await asio::async_write(m_connection, buffers, asio::redirect_error(asio::use_awaitable, error));
            m_unsentBytes -= bytes;
        }
        close();
    }

    asio::awaitable<void> watchPeer(std::shared_ptr<EventStream> /*self*/)
    {
        // Anything the client sends after its request is ignored; the read
        // only notices when it goes away, however long that takes. A timeout
        // set for a write applies to a read started after it: clear it first
        // (a write in progress keeps its own).
        char scratch[512];
        boost::system::error_code error;
        while (!m_closed && !error) {
            tcp().expires_never();
            co_await m_connection.async_read_some(asio::buffer(scratch),
                                                  asio::redirect_error(asio::use_awaitable, error));
        }
        close();
    }

    StreamHub& m_hub;
    Connection m_connection;
    ConnectionGate::Pass m_pass;
    Watch m_watch;
    std::deque<EventText> m_queue;
    std::size_t m_unsentBytes = 0; // queued or being written, the header aside
    asio::steady_timer m_wake;
    asio::steady_timer m_expiry; // of the token it was opened with
    bool m_closed = false;
    bool m_ending = false; // revoked or expired: what is queued is the last
};

StreamHub::StreamHub(asio::io_context& loop, Database& database, Limits limits, const SecurityRules* rules)
    : m_loop(loop), m_database(database), m_limits(limits), m_header(streamHeaderFor(limits.keepAlive)),
      m_keepAliveTimer(loop)
{
    if (rules)
        m_permissions = std::make_unique<StreamPermissions>(*rules, database);
    asio::co_spawn(m_loop, sendKeepAlives(), asio::detached);
}

StreamHub::~StreamHub() = default;

template <typename Connection>
void StreamHub::open(Connection connection, Watch watch, const RequestAuth& auth, ConnectionGate::Pass pass)
{
    std::make_shared<EventStream<Connection>>(*this, std::move(connection), std::move(watch), std::move(pass))
        ->start(auth);
}

template void StreamHub::open(PlainConnection, Watch, const RequestAuth&, ConnectionGate::Pass);
template void StreamHub::open(TlsConnection, Watch, const RequestAuth&, ConnectionGate::Pass);

void StreamHub::closeAll()
{
    m_keepAliveTimer.cancel();
    // Closing removes the stream from the set: iterate over a copy.
    const auto streams = m_streams;
    for (OpenStream* stream : streams)
        stream->close();
}

asio::awaitable<void> StreamHub::sendKeepAlives()
{
    boost::system::error_code error;
    while (!error) {
        m_keepAliveTimer.expires_after(m_limits.keepAlive);
        co_await m_keepAliveTimer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        const auto streams = m_streams;
        for (OpenStream* stream : streams)
            stream->deliver(keepAliveEvent);
    }
}

} // namespace quorvel::db
