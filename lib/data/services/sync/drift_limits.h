#pragma once

#include <chrono>

namespace quorvel::driftLimits {

// A guest further than this from the room is sought back to it rather than
// caught up; the info bar shows such a drift in red.
inline constexpr std::chrono::milliseconds seekBeyond{2000};
// A play heard while the player already plays this close to where it puts
// it (a change of the room's speed, a play sent again) goes on without a
// seek: the seek's decode would put it further off than that, and the
// correction closes what is left.
inline constexpr std::chrono::milliseconds playOnWithin{100};
// The info bar names the drift only beyond this.
inline constexpr std::chrono::milliseconds shownBeyond{500};
// The sync badge warns of the drift beyond this.
inline constexpr std::chrono::milliseconds badgeWarnsBeyond{1000};

} // namespace quorvel::driftLimits
