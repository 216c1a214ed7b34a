#pragma once

#include <chrono>
#include <cstdint>

namespace quorvel {

// Durations and positions are held to the microsecond but stored, published
// and compared as whole milliseconds, always truncated.
inline std::int64_t wholeMs(std::chrono::microseconds duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

} // namespace quorvel
