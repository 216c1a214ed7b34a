#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace quorvel {

// How long the player's seeks take, from the command to the moment it plays
// on from the target: a playing room moves on by that much meanwhile, so a
// seek into a playing room aims this far ahead. It depends on the file and
// the machine (a seek decodes from the keyframe before its target), hence
// measured rather than assumed.
class SeekTime {
public:
    using Clock = std::chrono::steady_clock;

    // A seek command was sent at `at`.
    void seekSent(Clock::time_point at);
    // The player plays on (or stands, paused) at a seek's target since `at`.
    void restarted(Clock::time_point at);

    // The median of the last measures; zero before the first.
    std::chrono::microseconds expected() const;

private:
    static constexpr std::size_t measuresKept = 5;
    // A seek beyond this went wrong (a stalled file, a machine asleep): not
    // a measure of what the next will take.
    static constexpr std::chrono::milliseconds longest{1000};

    std::optional<Clock::time_point> m_sentAt;
    // Seeks sent before the player got to the first are taken together, so
    // their time measures none of them.
    bool m_overtaken = false;
    std::deque<std::chrono::microseconds> m_measures;
};

} // namespace quorvel
