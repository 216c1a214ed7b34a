#pragma once

#include <chrono>

namespace quorvel::driftLimits {

// A guest further than this from the room is sought back to it rather than
// caught up; the info bar shows such a drift in red.
inline constexpr std::chrono::milliseconds seekBeyond{2000};
// The info bar names the drift only beyond this.
inline constexpr std::chrono::milliseconds shownBeyond{500};
// The sync badge warns of the drift beyond this.
inline constexpr std::chrono::milliseconds badgeWarnsBeyond{1000};

} // namespace quorvel::driftLimits
