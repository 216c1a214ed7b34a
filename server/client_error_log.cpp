/*
 * Limits error lines per client address with a map of recent clients and a single timer. record()
 * logs an address that is not in the map and only counts one that is. The timer waits for the
 * entry whose minute ends first; expire() then logs counts, drops quiet entries and sets the timer
 * again. With errors at 0, 10 and 20 s, the first is logged at once, "2 more errors" follows at 60
 * s, and the entry goes at 120 s.
 */
#include "client_error_log.h"

#include "log.h"

#include <algorithm>

namespace quorvel::db {
namespace {
constexpr std::chrono::minutes period(1);
}

void ClientErrorLog::record(const boost::asio::ip::address& client, std::string_view error)
{
    // An entry in the map means that a line for this address was logged lately, so the error is
    // only counted.
    const auto [entry, added] = m_clients.try_emplace(client);
    if (!added) {
        ++entry->second.unlogged;
        entry->second.lastError = error;
        return;
    }
    entry->second.since = std::chrono::steady_clock::now();
    logError("connection from " + client.to_string() + ": " + std::string(error) +
             " (more from this address are counted, one line a minute)");
    schedule();
}

void ClientErrorLog::flush()
{
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [address, client] : m_clients)
        if (client.unlogged > 0)
            logCount(address, client, now);
    // Forgets the clients too, so an address that errs after a flush is logged at once again.
    m_clients.clear();
    m_timer.cancel();
}

void ClientErrorLog::logCount(const boost::asio::ip::address& address, const Client& client,
                              std::chrono::steady_clock::time_point now) const
{
    // Whole seconds, rounded down: 60.9 s is written as 60.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - client.since).count();
    logError("connections from " + address.to_string() + ": " + std::to_string(client.unlogged) +
             " more errors in the last " + std::to_string(seconds) + " s; the last: " + client.lastError);
}

void ClientErrorLog::schedule()
{
    // One wait is enough: entries added during it started later, so their minutes end later too.
    if (m_scheduled || m_clients.empty())
        return;
    const auto oldest = std::min_element(m_clients.begin(), m_clients.end(),
                                         [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
    m_scheduled = true;
    m_timer.expires_at(oldest->second.since + period);
    m_timer.async_wait([this](const boost::system::error_code& error) {
        // Reset before expire(), whose closing schedule() would otherwise return without setting
        // the timer.
        m_scheduled = false;
        if (!error)
            expire();
    });
}

// A client whose minute is over: its count is logged and a new minute
// starts, or it is forgotten when it has sent nothing more.
void ClientErrorLog::expire()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto entry = m_clients.begin(); entry != m_clients.end();) {
        Client& client = entry->second;
        if (now - client.since < period) {
            ++entry;
        } else if (client.unlogged == 0) {
            entry = m_clients.erase(entry);
        } else {
            // The line needs the old count and start, so it comes before the reset.
            logCount(entry->first, client, now);
            client = Client{now, 0, {}};
            ++entry;
        }
    }
    schedule();
}

} // namespace quorvel::db
