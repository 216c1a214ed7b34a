#pragma once

#include "connection_gate.h"
#include "database.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <unordered_set>

namespace quorvel::db {

class StreamHub;

// One event stream: a connection that received the stream response header
// and now gets events until either side closes. Events wait in a bounded
// queue; a reader that lets it overflow, or takes nothing for the idle
// timeout, is disconnected rather than buffered without limit. Made for the
// connections of transport.h.
template <typename Connection>
class EventStream;

// What the hub holds of a stream, whatever its connection.
class OpenStream : public Subscriber {
public:
    virtual void close() = 0;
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

    // Takes over a connection whose request asked for `watch`, and its
    // place at the gate.
    template <typename Connection>
    void open(Connection connection, Watch watch, ConnectionGate::Pass pass);

    void closeAll();

private:
    template <typename Connection>
    friend class EventStream;

    boost::asio::awaitable<void> sendKeepAlives();

    boost::asio::io_context& m_loop;
    Database& m_database;
    Limits m_limits;
    // The response header every stream starts with, one text for all.
    EventText m_header;
    std::unordered_set<OpenStream*> m_streams;
    boost::asio::steady_timer m_keepAliveTimer;
};

} // namespace quorvel::db
