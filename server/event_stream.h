#pragma once

#include "database.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <unordered_set>

namespace quorvel::db {

class StreamHub;

// One event stream: a connection that received the stream response header
// and now gets events until either side closes. Events wait in a bounded
// queue; a reader that lets it overflow, or takes nothing for the idle
// timeout, is disconnected rather than buffered without limit.
class EventStream : public Subscriber, public std::enable_shared_from_this<EventStream> {
public:
    EventStream(StreamHub& hub, boost::beast::tcp_stream stream, Path path);

    void start();
    void deliver(const EventText& event) override;
    void close();

private:
    boost::asio::awaitable<void> writeEvents(std::shared_ptr<EventStream> self);
    boost::asio::awaitable<void> watchPeer(std::shared_ptr<EventStream> self);

    StreamHub& m_hub;
    boost::beast::tcp_stream m_stream;
    Path m_path;
    std::deque<EventText> m_queue;
    std::size_t m_queuedBytes = 0;
    boost::asio::steady_timer m_wake;
    bool m_closed = false;
};

// The open streams: their limits, keep-alive and closing.
class StreamHub {
public:
    struct Limits {
        std::size_t maxStreams;
        std::size_t queueBytes;
        std::chrono::milliseconds keepAlive;
        std::chrono::milliseconds writeTimeout;
    };

    StreamHub(boost::asio::io_context& loop, Database& database, Limits limits);

    bool full() const { return m_streams.size() >= m_limits.maxStreams; }

    // Takes over a connection whose request asked to watch `path`.
    void open(boost::beast::tcp_stream stream, Path path);

    void closeAll();

private:
    friend class EventStream;

    boost::asio::awaitable<void> sendKeepAlives();

    boost::asio::io_context& m_loop;
    Database& m_database;
    Limits m_limits;
    std::unordered_set<EventStream*> m_streams;
    boost::asio::steady_timer m_keepAliveTimer;
};

} // namespace quorvel::db
