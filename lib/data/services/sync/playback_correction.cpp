#include "data/services/sync/playback_correction.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

using namespace std::chrono;

PlaybackCorrection correctionFor(microseconds gap, double currentSpeed, const PlaybackCorrectionLimits& limits)
{
    const microseconds size = abs(gap);
    if (size > limits.seekBeyond)
        return {PlaybackCorrection::Kind::seek, 1.0};
    const bool correcting = currentSpeed != 1.0;
    // Slower while ahead, faster while behind; a correction that overshot ends.
    const bool overshot = correcting && (gap > 0us) != (currentSpeed < 1.0);
    if ((!correcting && size <= limits.startBeyond) || (correcting && (size <= limits.settledWithin || overshot)))
        return {};
    const double change = double(gap.count()) / double(duration_cast<microseconds>(limits.closingTime).count());
    return {PlaybackCorrection::Kind::speed,
            1.0 - std::clamp(change, -limits.largestSpeedChange, limits.largestSpeedChange)};
}

bool followsUnheardStates(const std::optional<SyncStateModel>& lastHeard, const SyncStateModel& state)
{
    return lastHeard && state.sequenceNumber > lastHeard->sequenceNumber + 1;
}

milliseconds heartbeatSeekBeyond(bool followsUnheard, const PlaybackCorrectionLimits& limits)
{
    if (!followsUnheard)
        return limits.seekBeyond;
    const auto closable = milliseconds(std::llround(double(limits.catchUpWithin.count()) * limits.largestSpeedChange));
    return std::min(limits.seekBeyond, closable);
}

} // namespace quorvel
