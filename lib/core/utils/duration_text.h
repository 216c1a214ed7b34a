#pragma once

#include <QString>

#include <chrono>
#include <cstdint>

namespace quorvel {

// A duration read as a clock: its whole hours, and its whole minutes and
// seconds within the hour and the minute (negative for a negative duration).
struct ClockReading {
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
};
ClockReading clockReading(std::chrono::microseconds duration);

// A number on at least two digits, padded with "0".
QString twoDigits(std::int64_t number);

// The standard text form of a duration: hours, then minutes and seconds on two
// digits, then six decimals, as 1:32:05.250000 or 0:00:00.000000.
QString durationText(std::chrono::microseconds duration);

} // namespace quorvel
