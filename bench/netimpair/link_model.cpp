/*
 * Draws a delay for each chunk and works out when a lost transmission is next retried. Jitter and
 * loss are drawn in that order from one generator, so the order of calls decides which chunk gets
 * which delay.
 */
#include "link_model.h"

#include <algorithm>

namespace quorvel::netimpair {

using namespace std::chrono;

LinkModel::LinkModel(const LinkOptions& options)
    : m_options(options), m_random(options.seed), m_jitter(-duration_cast<microseconds>(options.jitter).count(),
                                                           duration_cast<microseconds>(options.jitter).count()),
      m_lost(std::clamp(options.lossPercent / 100.0, 0.0, 1.0))
{}

steady_clock::time_point firstRetransmissionFrom(steady_clock::time_point sent, steady_clock::time_point now,
                                                 milliseconds timeout)
{
    constexpr milliseconds longest = seconds(120);
    milliseconds wait = std::clamp(timeout, milliseconds(1), longest);
    steady_clock::time_point next = sent + wait;
    // With a 500 ms timeout and `now` 2 s after `sent`, the tries fall at 0.5 s, 1.5 s and 3.5 s,
    // and the last is returned.
    while (next < now) {
        wait = std::min(wait * 2, longest);
        next += wait;
    }
    return next;
}

microseconds LinkModel::nextDelay()
{
    ++m_chunks;
    microseconds delay =
        std::max(microseconds(0), duration_cast<microseconds>(m_options.delay) + microseconds(m_jitter(m_random)));
    if (m_lost(m_random)) {
        ++m_retransmitted;
        delay += m_options.retransmissionDelay();
    }
    return delay;
}

} // namespace quorvel::netimpair
