#include "sign_up_limit.h"

#include "connection_gate.h"

#include <algorithm>

namespace quorvel::db {

namespace {

// Past this many addresses, the full buckets are swept out.
constexpr std::size_t sweepAbove = 4096;

} // namespace

SignUpLimit::SignUpLimit(std::size_t perAddressPerHour, std::size_t totalPerHour)
    : m_perAddress(double(perAddressPerHour)), m_total(double(totalPerHour)), m_all{m_total, Clock::now()}
{}

double SignUpLimit::availableAt(const Bucket& bucket, double perHour, Clock::time_point now)
{
    const std::chrono::duration<double, std::ratio<3600>> elapsed = now - bucket.updated;
    return std::min(perHour, bucket.available + elapsed.count() * perHour);
}

bool SignUpLimit::allow(const boost::asio::ip::address& address, Clock::time_point now)
{
    if (m_byAddress.size() > sweepAbove)
        std::erase_if(m_byAddress,
                      [&](const auto& entry) { return availableAt(entry.second, m_perAddress, now) >= m_perAddress; });
    auto [entry, added] = m_byAddress.try_emplace(clientAddressKey(address), Bucket{m_perAddress, now});
    Bucket& own = entry->second;
    own = {availableAt(own, m_perAddress, now), now};
    m_all = {availableAt(m_all, m_total, now), now};
    if (own.available < 1 || m_all.available < 1)
        return false;
    own.available -= 1;
    m_all.available -= 1;
    return true;
}

} // namespace quorvel::db
