/*
 * Pairs a seek command with the player's next restart, keeps the last few durations and gives
 * their median as the estimate for the next seek.
 */
#include "core/services/seek_time.h"

#include <algorithm>
#include <vector>

namespace quorvel {

using namespace std::chrono;

void SeekTime::seekSent(Clock::time_point at)
{
    m_overtaken = m_sentAt.has_value();
    m_sentAt = at;
}

void SeekTime::restarted(Clock::time_point at)
{
    // The file's opening restarts the player too, without a seek.
    if (!m_sentAt)
        return;
    const auto taken = duration_cast<microseconds>(at - *m_sentAt);
    if (!m_overtaken && taken >= 0us && taken <= longest) {
        m_measures.push_back(taken);
        if (m_measures.size() > measuresKept)
            m_measures.pop_front();
    }
    // Cleared even when the measure was rejected, so the next seek starts afresh.
    m_sentAt.reset();
    m_overtaken = false;
}

microseconds SeekTime::expected() const
{
    if (m_measures.empty())
        return 0us;
    std::vector<microseconds> sorted(m_measures.begin(), m_measures.end());
    // With 80, 200, 90 and 120 ms, index 2 in sorted order gives 120 ms, the upper middle.
    const auto middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

} // namespace quorvel
