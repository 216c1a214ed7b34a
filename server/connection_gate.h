#pragma once

#include <utility> // before Asio: its awaitable header needs it with GCC 12

#include "episode_log.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvel::db {

// Which connections get in, before anyone has shown the key: caps on open
// connections and on TLS handshakes under way, overall and per client
// address (an IPv6 client by its /64, which one machine usually holds
// whole). What it sheds it logs, with the counts that made it shed.
class ConnectionGate {
    struct PendingHandshake {
        std::string address;
        boost::beast::tcp_stream* stream;
        bool heard = false;
    };
    struct Counts {
        std::size_t connections = 0;
        std::size_t handshakes = 0;
    };
    // Shared with every pass and handshake, which may outlive the gate.
    struct Ledger {
        std::size_t connections = 0;
        std::unordered_map<std::string, Counts> perAddress;
        std::list<PendingHandshake> handshakes; // oldest first
        // Closed by the gate, their coroutines not yet ended: kept apart
        // so that each handshake's place in the list stays valid.
        std::list<PendingHandshake> evicted;
    };

public:
    struct Limits {
        std::size_t maxConnections;
        std::size_t maxConnectionsPerAddress;
        std::size_t maxHandshakes;
        std::size_t maxHandshakesPerAddress;
    };

    // A connection let in; its place is given back when the last move of it
    // is destroyed, which may be after the gate.
    class Pass {
    public:
        Pass(Pass&&) noexcept = default;
        Pass& operator=(Pass&&) noexcept = default;
        ~Pass();

    private:
        friend class ConnectionGate;
        Pass(std::shared_ptr<Ledger> ledger, std::string address);

        std::shared_ptr<Ledger> m_ledger;
        std::string m_address;
    };

    // A TLS handshake under way on `stream`; ends with the object, or when
    // the gate closes the stream to make room for a newer one.
    class Handshake {
    public:
        Handshake(const Handshake&) = delete;
        Handshake& operator=(const Handshake&) = delete;
        ~Handshake();

        // The client sent its first bytes: it is no longer the first to go.
        void heard();

    private:
        friend class ConnectionGate;
        Handshake(std::shared_ptr<Ledger> ledger, std::list<PendingHandshake>::iterator entry);

        std::shared_ptr<Ledger> m_ledger;
        std::list<PendingHandshake>::iterator m_entry;
    };

    ConnectionGate(boost::asio::io_context& loop, Limits limits);

    // Nothing when the peer, or everyone, has all the connections allowed:
    // the caller closes it.
    std::optional<Pass> admit(const boost::asio::ip::tcp::endpoint& peer);

    // Makes room if the handshakes of the pass's address, or all of them,
    // are at their cap: the oldest of those not yet heard from is closed,
    // or the oldest of all when every one has spoken. A flood of silent
    // connections thus cannot keep a real client from its handshake.
    std::unique_ptr<Handshake> beginHandshake(const Pass& pass, boost::beast::tcp_stream& stream);

private:
    void evictOldest(bool ofAddress, const std::string& address);
    std::string counts(const std::string& address) const;

    std::shared_ptr<Ledger> m_ledger;
    Limits m_limits;
    EpisodeLog m_shedding;
};

// The key connections are counted under: an IPv4 address, or an IPv6 /64.
std::string clientAddressKey(const boost::asio::ip::address& address);

} // namespace quorvel::db
