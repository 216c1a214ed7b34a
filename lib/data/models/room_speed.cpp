#include "data/models/room_speed.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::room_speed {

namespace {

// A speed read back from a JSON number or a typed text is rarely exactly on
// the grid: 1.4999999 is the step 1.5.
constexpr double gridTolerance = 1e-6;

} // namespace

double normalized(double speed)
{
    if (!std::isfinite(speed))
        return normal;
    return std::round(std::clamp(speed, slowest, fastest) * 100.0) / 100.0;
}

std::chrono::microseconds mediaTime(std::chrono::microseconds elapsed, double speed)
{
    // The room's usual case stays exact to the microsecond.
    if (speed == normal)
        return elapsed;
    // Saturates like the positions it is added to: a stamp decades away is
    // far past the end of any video either way.
    const double moved = double(elapsed.count()) * speed;
    constexpr double largest = double(std::numeric_limits<std::int64_t>::max() / 2);
    return std::chrono::microseconds(std::llround(std::clamp(moved, -largest, largest)));
}

double stepped(double speed, int steps)
{
    if (steps == 0)
        return normalized(speed);
    const double onGrid = normalized(speed) / step;
    const double from = steps > 0 ? std::floor(onGrid + gridTolerance) : std::ceil(onGrid - gridTolerance);
    return normalized((from + steps) * step);
}

} // namespace quorvel::room_speed
