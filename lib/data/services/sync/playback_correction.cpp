#include "data/services/sync/playback_correction.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

using namespace std::chrono;

PlaybackCorrection correctionFor(microseconds gap, double currentSpeed, double roomSpeed,
                                 const PlaybackCorrectionLimits& limits)
{
    const microseconds size = abs(gap);
    if (size > limits.seekBeyond)
        return {PlaybackCorrection::Kind::seek, roomSpeed};
    const bool correcting = currentSpeed != roomSpeed;
    // Slower while ahead, faster while behind; a correction that overshot ends.
    const bool overshot = correcting && (gap > 0us) != (currentSpeed < roomSpeed);
    if ((!correcting && size <= limits.startBeyond) || (correcting && (size <= limits.settledWithin || overshot)))
        return {PlaybackCorrection::Kind::speed, roomSpeed};
    // A share of the room's speed closes the gap that much faster: the share
    // that closes it over the closing time is the smaller.
    const double closingTime = double(duration_cast<microseconds>(limits.closingTime).count());
    const double change = double(gap.count()) / (closingTime * roomSpeed);
    return {PlaybackCorrection::Kind::speed,
            roomSpeed * (1.0 - std::clamp(change, -limits.largestSpeedChange, limits.largestSpeedChange))};
}

bool followsUnheardStates(const std::optional<SyncStateModel>& lastHeard, const SyncStateModel& state)
{
    return lastHeard && state.sequenceNumber > lastHeard->sequenceNumber + 1;
}

milliseconds heartbeatSeekBeyond(bool followsUnheard, double roomSpeed, const PlaybackCorrectionLimits& limits)
{
    if (!followsUnheard)
        return limits.seekBeyond;
    const auto closable =
        milliseconds(std::llround(double(limits.catchUpWithin.count()) * limits.largestSpeedChange * roomSpeed));
    return std::min(limits.seekBeyond, closable);
}

} // namespace quorvel
