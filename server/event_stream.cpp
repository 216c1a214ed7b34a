#include "event_stream.h"

#include "log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace quorvel::db {
namespace asio = boost::asio;

namespace {

// Streams end when the connection closes, as on the hosted service: no
// length, no chunking.
constexpr std::string_view streamHeader = "HTTP/1.1 200 OK\r\n"
                                          "Content-Type: text/event-stream; charset=utf-8\r\n"
                                          "Cache-Control: no-cache\r\n"
                                          "Access-Control-Allow-Origin: *\r\n"
                                          "Connection: close\r\n"
                                          "\r\n";

const EventText keepAliveEvent = std::make_shared<const std::string>("event: keep-alive\ndata: null\n\n");

} // namespace

EventStream::EventStream(StreamHub& hub, boost::beast::tcp_stream stream, Path path)
    : m_hub(hub), m_stream(std::move(stream)), m_path(std::move(path)),
      m_wake(m_hub.m_loop, asio::steady_timer::time_point::max())
{}

void EventStream::start()
{
    m_hub.m_streams.insert(this);
    const EventText first = m_hub.m_database.subscribe(m_path, *this);
    deliver(std::make_shared<const std::string>(std::string(streamHeader) + *first));
    // Each coroutine holds the stream alive until it ends.
    asio::co_spawn(m_hub.m_loop, writeEvents(shared_from_this()), asio::detached);
    asio::co_spawn(m_hub.m_loop, watchPeer(shared_from_this()), asio::detached);
}

void EventStream::deliver(const EventText& event)
{
    if (m_closed)
        return;
    // The first queued event may be any size (a large snapshot); the ones
    // piling up behind it are bounded.
    if (!m_queue.empty() && m_queuedBytes + event->size() > m_hub.m_limits.queueBytes) {
        logInfo("closing a stream of " + joinPath(m_path) + ": its reader does not keep up");
        close();
        return;
    }
    m_queue.push_back(event);
    m_queuedBytes += event->size();
    m_wake.cancel();
}

void EventStream::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_hub.m_database.unsubscribe(m_path, *this);
    m_hub.m_streams.erase(this);
    m_queue.clear();
    m_wake.cancel();
    boost::system::error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_stream.close();
}

asio::awaitable<void> EventStream::writeEvents(std::shared_ptr<EventStream> /*self*/)
{
    std::vector<EventText> sending;
    std::vector<asio::const_buffer> buffers;
    boost::system::error_code error;
    while (!m_closed && !error) {
        if (m_queue.empty()) {
            co_await m_wake.async_wait(asio::redirect_error(asio::use_awaitable, error));
            error = {};
            continue;
        }
        sending.assign(m_queue.begin(), m_queue.end());
        m_queue.clear();
        m_queuedBytes = 0;
        buffers.clear();
        for (const auto& event : sending)
            buffers.push_back(asio::buffer(*event));
        m_stream.expires_after(m_hub.m_limits.writeTimeout);
        co_await asio::async_write(m_stream, buffers, asio::redirect_error(asio::use_awaitable, error));
    }
    close();
}

asio::awaitable<void> EventStream::watchPeer(std::shared_ptr<EventStream> /*self*/)
{
    // Anything the client sends after its request is ignored; the read only
    // notices when it goes away. It bypasses the stream's write timeout.
    char scratch[512];
    boost::system::error_code error;
    while (!m_closed && !error)
        co_await m_stream.socket().async_read_some(asio::buffer(scratch),
                                                   asio::redirect_error(asio::use_awaitable, error));
    close();
}

StreamHub::StreamHub(asio::io_context& loop, Database& database, Limits limits)
    : m_loop(loop), m_database(database), m_limits(limits), m_keepAliveTimer(loop)
{
    asio::co_spawn(m_loop, sendKeepAlives(), asio::detached);
}

void StreamHub::open(boost::beast::tcp_stream stream, Path path)
{
    std::make_shared<EventStream>(*this, std::move(stream), std::move(path))->start();
}

void StreamHub::closeAll()
{
    m_keepAliveTimer.cancel();
    // Closing removes the stream from the set: iterate over a copy.
    const auto streams = m_streams;
    for (EventStream* stream : streams)
        stream->close();
}

asio::awaitable<void> StreamHub::sendKeepAlives()
{
    boost::system::error_code error;
    while (!error) {
        m_keepAliveTimer.expires_after(m_limits.keepAlive);
        co_await m_keepAliveTimer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        const auto streams = m_streams;
        for (EventStream* stream : streams)
            stream->deliver(keepAliveEvent);
    }
}

} // namespace quorvel::db
