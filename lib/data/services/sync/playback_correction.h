#pragma once

#include "data/models/sync_state_model.h"
#include "data/services/sync/drift_limits.h"

#include <chrono>
#include <optional>

namespace quorvel {

// How a guest's player is brought back to where the room is.
struct PlaybackCorrection {
    enum class Kind {
        // Play on at the speed given (the room's when in step).
        speed,
        // Too far off to catch up smoothly: jump to the room's position.
        seek,
    };

    Kind kind = Kind::speed;
    double speed = 1.0;

    friend bool operator==(const PlaybackCorrection&, const PlaybackCorrection&) = default;
};

struct PlaybackCorrectionLimits {
    // Gaps within this are left alone, so that the noise of positions (the
    // delivery of the players' reports, the database clock's estimate) never
    // starts a correction...
    std::chrono::milliseconds startBeyond{12};
    // ...and one under way ends once the gap is this small.
    std::chrono::milliseconds settledWithin{4};
    // Beyond this the player jumps rather than catching up.
    std::chrono::milliseconds seekBeyond = driftLimits::seekBeyond;
    // Speed changes stay small enough to go unnoticed, the pitch kept: a
    // share of the room's speed, above or below it.
    double largestSpeedChange = 0.05;
    // A gap is closed over about this long, as far as the speed allows.
    std::chrono::milliseconds closingTime{1000};
    // After states of the room that were never heard here, a gap the speed
    // cannot close within this long is jumped.
    std::chrono::milliseconds catchUpWithin{3000};
};

// The correction for a player `gap` ahead of the room (behind when negative)
// while playing at `currentSpeed` in a room playing at `roomSpeed` (the two
// differ while a correction is under way). Gaps are positions in the video;
// the closing time is the wall clock's, whatever the room's speed.
PlaybackCorrection correctionFor(std::chrono::microseconds gap, double currentSpeed, double roomSpeed,
                                 const PlaybackCorrectionLimits& limits = {});

// Whether `state` comes after states of the room never heard here: its
// publisher had counted more than one past the last state heard (nothing to
// compare before the first). A dead link, a poll or a merged delivery skipped
// them, and a pause and a play among them leave a gap that is no drift.
bool followsUnheardStates(const std::optional<SyncStateModel>& lastHeard, const SyncStateModel& state);

// How far from the room a heartbeat may find the player before it jumps
// there: the drift's limit, or after unheard states only what the speed
// closes in `catchUpWithin` (at 5 %, a second's gap would take twenty), which
// is more in a room playing faster (5 % of its speed).
std::chrono::milliseconds heartbeatSeekBeyond(bool followsUnheard, double roomSpeed,
                                              const PlaybackCorrectionLimits& limits = {});

} // namespace quorvel
