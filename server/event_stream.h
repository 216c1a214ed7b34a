#pragma once

#include "connection_gate.h"
#include "database.h"
#include "request_auth.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <unordered_set>

namespace quorvel::db {

class SecurityRules;
class StreamHub;
class StreamPermissions;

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
    // The reader may no longer read what it watches: it gets a cancel event,
    // nothing after it, and the stream ends.
    virtual void revoke() = 0;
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

    // With `rules`, a stream lasts as long as they let its reader read.
    StreamHub(boost::asio::io_context& loop, Database& database, Limits limits, const SecurityRules* rules);
    ~StreamHub();

    bool full() const { return m_streams.size() >= m_limits.maxStreams; }

    // Takes over a connection whose request asked for `watch` as `auth`, and
    // its place at the gate. When the token it was opened with expires, the
    // stream gets auth_revoked and ends.
    template <typename Connection>
    void open(Connection connection, Watch watch, const RequestAuth& auth, ConnectionGate::Pass pass);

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
    std::unique_ptr<StreamPermissions> m_permissions; // with rules only
    boost::asio::steady_timer m_keepAliveTimer;
};

} // namespace quorvel::db
