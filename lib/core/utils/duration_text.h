#pragma once

#include <QString>

#include <chrono>

namespace quorvel {

// The standard text form of a duration: hours, then minutes and seconds on two
// digits, then six decimals, as 1:32:05.250000 or 0:00:00.000000.
QString durationText(std::chrono::microseconds duration);

} // namespace quorvel
