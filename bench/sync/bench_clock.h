#pragma once

#include <chrono>

namespace quorvel {

// The one monotonic clock every measure of the bench is read on.
using BenchClock = std::chrono::steady_clock;

inline double millisecondsBetween(BenchClock::time_point from, BenchClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace quorvel
