#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace quorvel::netimpair {

struct LinkOptions {
    // One way, per chunk: delay ± jitter, drawn uniformly (netem's default).
    std::chrono::milliseconds delay{150};
    std::chrono::milliseconds jitter{50};
    // Share of chunks, in percent, that wait for a retransmission.
    double lossPercent = 1.0;
    // What such a chunk waits on top of its delay. Linux retransmits after
    // its timeout, the smoothed round trip plus at least 200 ms (tcp_rto_min):
    // by default 200 ms + 2 × delay.
    std::chrono::milliseconds retransmission{-1};
    std::uint64_t seed = 1;

    std::chrono::milliseconds retransmissionDelay() const
    {
        return retransmission.count() >= 0 ? retransmission : std::chrono::milliseconds(200) + 2 * delay;
    }
};

// When a sender whose transmission at `sent` was lost sends it again for the
// first time at or after `now`: TCP retransmits after `timeout`, and doubles
// the wait after each loss, up to 120 s (Linux's TCP_RTO_MAX). A link that
// returns after a long outage is thus used again only when the sender next
// tries, not when it returns.
std::chrono::steady_clock::time_point firstRetransmissionFrom(std::chrono::steady_clock::time_point sent,
                                                              std::chrono::steady_clock::time_point now,
                                                              std::chrono::milliseconds timeout);

// Draws each chunk's delay from one seeded generator, and counts them.
class LinkModel {
public:
    explicit LinkModel(const LinkOptions& options);

    std::chrono::microseconds nextDelay();
    std::chrono::milliseconds retransmissionDelay() const { return m_options.retransmissionDelay(); }

    std::uint64_t chunks() const { return m_chunks; }
    std::uint64_t retransmitted() const { return m_retransmitted; }

private:
    LinkOptions m_options;
    std::mt19937_64 m_random;
    std::uniform_int_distribution<std::int64_t> m_jitter;
    std::bernoulli_distribution m_lost;
    std::uint64_t m_chunks = 0;
    std::uint64_t m_retransmitted = 0;
};

} // namespace quorvel::netimpair
