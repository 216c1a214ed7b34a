#pragma once

#include "bench_clock.h"

#include <chrono>
#include <optional>
#include <vector>

namespace quorvel {

class SWVideoController;

// What one player reported, stamped on the bench clock when the report reached
// the event loop: its playing flag changes and its positions. Measures are read
// back from it afterwards, so any instant can be looked at for every player.
class PlayerTrace {
public:
    // Run first after each report that changes the playing flag or the position.
    void record(const SWVideoController& player);

    // The position at `at`: the last reported one, advanced by the time since
    // at the speed the player then played at, while it was playing. The
    // advance stops at `maxAdvance`, so a player that stopped reporting
    // (seeking, stalled) is not carried along.
    std::chrono::microseconds positionAt(BenchClock::time_point at) const;
    bool playingAt(BenchClock::time_point at) const;
    // The first report after `since` of the playing flag turning to `playing`.
    std::optional<BenchClock::time_point> firstChangeTo(bool playing, BenchClock::time_point since) const;
    // The first report after `since` of a position at or past `position`.
    std::optional<BenchClock::time_point> firstPositionFrom(std::chrono::microseconds position,
                                                            BenchClock::time_point since) const;
    // The instants of position reports from `since` on, for scanning.
    std::vector<BenchClock::time_point> positionReportsFrom(BenchClock::time_point since) const;

    static constexpr std::chrono::milliseconds maxAdvance{100};

private:
    struct PositionReport {
        BenchClock::time_point at;
        std::chrono::microseconds position;
        double speed;
    };
    struct FlagReport {
        BenchClock::time_point at;
        bool playing;
    };

    std::vector<PositionReport> m_positions;
    std::vector<FlagReport> m_flags;
};

} // namespace quorvel
