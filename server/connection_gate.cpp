/*
 * Keeps count of open connections and unfinished TLS handshakes in one ledger, and decides from it
 * who gets in. `admit` turns a peer into a Pass, which `beginHandshake` then needs to create a
 * Handshake; both give their place back in their destructors. At a connection cap the newcomer is
 * refused, while at a handshake cap an older handshake is closed in its favour. The ledger has no
 * lock, so calls and destructors that share it must not run at the same time.
 */
#include "connection_gate.h"

#include <algorithm>

namespace quorvel::db {
namespace asio = boost::asio;

std::string clientAddressKey(const asio::ip::address& address)
{
    if (address.is_v4())
        return address.to_string();
    const asio::ip::address_v6 v6 = address.to_v6();
    // An IPv4 client seen through an IPv6 socket gets the same key as over plain IPv4, so it has
    // one allowance, not two.
    if (v6.is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    // Clears the low 8 of the 16 bytes, so addresses that differ only there share a key.
    // Rebuilding from bytes also drops the scope id.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

ConnectionGate::Pass::Pass(std::shared_ptr<Ledger> ledger, std::string address)
    : m_ledger(std::move(ledger)), m_address(std::move(address))
{
    ++m_ledger->connections;
    ++m_ledger->perAddress[m_address].connections;
}

ConnectionGate::Pass::~Pass()
{
    // A moved-from pass has no ledger and gives nothing back, so each place is returned once.
    if (!m_ledger)
        return;
    --m_ledger->connections;
    const auto counts = m_ledger->perAddress.find(m_address);
    // Dropping the entry at zero keeps the map no larger than the set of connected addresses.
    if (--counts->second.connections == 0)
        m_ledger->perAddress.erase(counts);
}

ConnectionGate::Handshake::Handshake(std::shared_ptr<Ledger> ledger, std::list<PendingHandshake>::iterator entry)
    : m_ledger(std::move(ledger)), m_entry(entry)
{}

ConnectionGate::Handshake::~Handshake()
{
    // A null stream marks an entry that `evictOldest` moved to `evicted`. Its handshake was
    // uncounted there, so only the list node is left to remove.
    if (!m_entry->stream) {
        m_ledger->evicted.erase(m_entry);
        return;
    }
    // The pass may have gone first when the loop drops a coroutine.
    if (const auto counts = m_ledger->perAddress.find(m_entry->address); counts != m_ledger->perAddress.end())
        --counts->second.handshakes;
    m_ledger->handshakes.erase(m_entry);
}

void ConnectionGate::Handshake::heard()
{
    m_entry->heard = true;
}

ConnectionGate::ConnectionGate(asio::io_context& loop, Limits limits)
    : m_ledger(std::make_shared<Ledger>()), m_limits(limits), m_shedding(loop, "shedding connections")
{}

std::string ConnectionGate::counts(const std::string& address) const
{
    const auto found = m_ledger->perAddress.find(address);
    const Counts of = found == m_ledger->perAddress.end() ? Counts{} : found->second;
    return "connections " + std::to_string(m_ledger->connections) + " of " + std::to_string(m_limits.maxConnections) +
           ", " + std::to_string(of.connections) + " of " + std::to_string(m_limits.maxConnectionsPerAddress) +
           " from " + address + "; handshakes " + std::to_string(m_ledger->handshakes.size()) + " of " +
           std::to_string(m_limits.maxHandshakes) + ", " + std::to_string(of.handshakes) + " of " +
           std::to_string(m_limits.maxHandshakesPerAddress) + " from " + address;
}

std::optional<ConnectionGate::Pass> ConnectionGate::admit(const asio::ip::tcp::endpoint& peer)
{
    std::string address = clientAddressKey(peer.address());
    const auto found = m_ledger->perAddress.find(address);
    const std::size_t ofAddress = found == m_ledger->perAddress.end() ? 0 : found->second.connections;
    // The newcomer is not counted yet, hence `>=`: with a cap of 256, the 256th connection enters
    // and the 257th is refused.
    if (m_ledger->connections >= m_limits.maxConnections || ofAddress >= m_limits.maxConnectionsPerAddress) {
        m_shedding.occurred("closed a new connection (" + counts(address) + ")");
        return std::nullopt;
    }
    return Pass(m_ledger, std::move(address));
}

std::unique_ptr<ConnectionGate::Handshake> ConnectionGate::beginHandshake(const Pass& pass,
                                                                          boost::beast::tcp_stream& stream)
{
    const std::string& address = pass.m_address;
    // `at` relies on the live pass having created this entry. The address's own cap comes first,
    // because an eviction here also shortens the overall list and may spare a second one below.
    if (m_ledger->perAddress.at(address).handshakes >= m_limits.maxHandshakesPerAddress)
        evictOldest(true, address);
    if (m_ledger->handshakes.size() >= m_limits.maxHandshakes)
        evictOldest(false, address);
    ++m_ledger->perAddress.at(address).handshakes;
    m_ledger->handshakes.push_back({address, &stream});
    return std::unique_ptr<Handshake>(new Handshake(m_ledger, std::prev(m_ledger->handshakes.end())));
}

void ConnectionGate::evictOldest(bool ofAddress, const std::string& address)
{
    auto& pending = m_ledger->handshakes;
    const auto candidate = [&](const PendingHandshake& entry) { return !ofAddress || entry.address == address; };
    auto oldest = std::find_if(pending.begin(), pending.end(),
                               [&](const PendingHandshake& entry) { return candidate(entry) && !entry.heard; });
    if (oldest == pending.end())
        oldest = std::find_if(pending.begin(), pending.end(), candidate);
    // Logged before anything is changed, so the counts show the cap that was reached.
    m_shedding.occurred(std::string("closed the oldest ") + (oldest->heard ? "" : "silent ") +
                        "TLS handshake under way from " + oldest->address + " (" + counts(address) + ")");
    oldest->stream->close();
    oldest->stream = nullptr;
    --m_ledger->perAddress.at(oldest->address).handshakes;
    // `splice` moves the node without invalidating iterators, so the Handshake's `m_entry` still
    // works when its destructor erases it from `evicted`.
    m_ledger->evicted.splice(m_ledger->evicted.end(), pending, oldest);
}

} // namespace quorvel::db
