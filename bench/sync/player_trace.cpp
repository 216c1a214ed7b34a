/*
 * Keeps a player's reports in two lists, one of flag changes and one of position changes, and
 * answers questions about past instants from them. Entries are appended as they arrive, and the
 * binary searches in playingAt() and positionAt() need that time order. positionAt() combines both
 * lists, while the other queries read just one.
 */
#include "player_trace.h"

#include "core/player/sw_video_controller.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

using namespace std::chrono;

void PlayerTrace::record(const SWVideoController& player)
{
    const BenchClock::time_point now = BenchClock::now();
    // The first call stores the flag even when paused, so firstChangeTo() can return that initial
    // entry.
    if (m_flags.empty() || m_flags.back().playing != player.isPlaying())
        m_flags.push_back({now, player.isPlaying()});
    // A change of speed alone adds no entry; the stored speed is the one read with the position.
    if (m_positions.empty() || m_positions.back().position != player.position())
        m_positions.push_back({now, player.position(), player.speed()});
}

bool PlayerTrace::playingAt(BenchClock::time_point at) const
{
    // Finds the first report later than `at`, so one stamped exactly `at` counts.
    const auto after = std::upper_bound(m_flags.begin(), m_flags.end(), at,
                                        [](BenchClock::time_point t, const FlagReport& r) { return t < r.at; });
    return after != m_flags.begin() && std::prev(after)->playing;
}

microseconds PlayerTrace::positionAt(BenchClock::time_point at) const
{
    const auto after = std::upper_bound(m_positions.begin(), m_positions.end(), at,
                                        [](BenchClock::time_point t, const PositionReport& r) { return t < r.at; });
    if (after == m_positions.begin())
        return 0us;
    const PositionReport& last = *std::prev(after);
    if (!playingAt(last.at) || !playingAt(at))
        return last.position;
    // The cap limits elapsed time before speed is applied: at speed 1.5, 40 ms adds 60 ms, and 300
    // ms adds 150 ms.
    const auto advance = std::min(duration_cast<microseconds>(at - last.at), duration_cast<microseconds>(maxAdvance));
    return last.position + microseconds(std::llround(double(advance.count()) * last.speed));
}

std::optional<BenchClock::time_point> PlayerTrace::firstChangeTo(bool playing, BenchClock::time_point since) const
{
    const auto found = std::find_if(m_flags.begin(), m_flags.end(),
                                    [&](const FlagReport& r) { return r.at >= since && r.playing == playing; });
    if (found == m_flags.end())
        return std::nullopt;
    return found->at;
}

std::optional<BenchClock::time_point> PlayerTrace::firstPositionFrom(microseconds position,
                                                                     BenchClock::time_point since) const
{
    // A linear scan, since a seek back can leave positions out of order.
    const auto found = std::find_if(m_positions.begin(), m_positions.end(),
                                    [&](const PositionReport& r) { return r.at >= since && r.position >= position; });
    if (found == m_positions.end())
        return std::nullopt;
    return found->at;
}

std::vector<BenchClock::time_point> PlayerTrace::positionReportsFrom(BenchClock::time_point since) const
{
    std::vector<BenchClock::time_point> instants;
    for (const PositionReport& report : m_positions)
        if (report.at >= since)
            instants.push_back(report.at);
    return instants;
}

} // namespace quorvel
