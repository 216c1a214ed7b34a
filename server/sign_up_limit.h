#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace quorvel::db {

// How many accounts may be made per hour, from one client address (an IPv6
// one by its /64, as the connection caps count them) and from all of them:
// each account is a row on disk, so a flood of sign-ups must not fill it.
// A bucket per address refills at its hourly rate; a full bucket is
// forgotten, so the table holds only addresses that signed up lately.
class SignUpLimit {
public:
    using Clock = std::chrono::steady_clock;

    SignUpLimit(std::size_t perAddressPerHour, std::size_t totalPerHour);

    // Counts a sign-up from `address` when both allowances have room; false
    // (and nothing counted) otherwise.
    bool allow(const boost::asio::ip::address& address, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double available;
        Clock::time_point updated;
    };
    // What the bucket holds at `now`, refilled since it was last updated.
    static double availableAt(const Bucket& bucket, double perHour, Clock::time_point now);

    double m_perAddress;
    double m_total;
    Bucket m_all;
    std::unordered_map<std::string, Bucket> m_byAddress;
};

} // namespace quorvel::db
