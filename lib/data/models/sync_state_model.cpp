#include "data/models/sync_state_model.h"

#include "core/utils/whole_ms.h"
#include "data/models/json_fields.h"

#include <QHashFunctions>

#include <algorithm>
#include <limits>

namespace quorvel {

using namespace json_fields;
using namespace std::chrono;

namespace {

// Absent or unknown text reads as paused, the state whose position never advances with time.
PlaybackState readPlaybackState(const Json& o)
{
    const QString value = text(o, "playbackState");
    if (value == u"playing")
        return PlaybackState::playing;
    if (value == u"buffering")
        return PlaybackState::buffering;
    return PlaybackState::paused;
}

// An unknown or absent command becomes a heartbeat, which correctedPosition extrapolates while
// playing, unlike the other commands.
SyncCommandType readCommandType(const Json& o)
{
    const QString value = text(o, "commandType");
    if (value == u"play")
        return SyncCommandType::play;
    if (value == u"pause")
        return SyncCommandType::pause;
    if (value == u"seek")
        return SyncCommandType::seek;
    return SyncCommandType::heartbeat;
}

// Must stay the inverse of readPlaybackState, or a written state would read back as another one.
const char* playbackStateText(PlaybackState state)
{
    switch (state) {
    case PlaybackState::playing:
        return "playing";
    case PlaybackState::buffering:
        return "buffering";
    case PlaybackState::paused:
        break;
    }
    return "paused";
}

Instant readTimestamp(const Json& o)
{
    const auto nowMs = duration_cast<milliseconds>(currentInstant().time_since_epoch()).count();
    const std::int64_t ms = integer(o, "serverTimestampMs", nowMs);
    // Checked while still in milliseconds, because the conversion to an Instant multiplies by 1000
    // and could overflow.
    if (ms > maxInstantDistance.count() || ms < -maxInstantDistance.count())
        throw RecordFormatError("\"serverTimestampMs\": out of range");
    return Instant(milliseconds(ms));
}

// Far beyond any count of publications; a number near the largest 64-bit
// value would leave no room for the ones that follow it.
std::int64_t readSequenceNumber(const Json& o)
{
    // Half of the 64-bit maximum leaves as many increments again before overflow. Only the upper
    // side is limited; a negative number passes.
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max() / 2;
    const std::int64_t number = integer(o, "sequenceNumber", 0);
    if (number > largest)
        throw RecordFormatError("\"sequenceNumber\": out of range");
    return number;
}

// A speed outside the room's range is brought within it rather than refused:
// the rest of the record still says where the room is.
double readPlaybackRate(const Json& o)
{
    const Json* rate = memberOrNull(o, "playbackRate");
    if (!rate)
        return room_speed::normal;
    if (!rate->is_number())
        throw RecordFormatError("\"playbackRate\": not a number");
    return room_speed::normalized(rate->get<double>());
}

using Limits = std::numeric_limits<std::int64_t>;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    if (b > 0 && a > Limits::max() - b)
        return Limits::max();
    if (b < 0 && a < Limits::min() - b)
        return Limits::min();
    return a + b;
}

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b)
{
    if (b < 0 && a > Limits::max() + b)
        return Limits::max();
    if (b > 0 && a < Limits::min() + b)
        return Limits::min();
    return a - b;
}

// `position` moved on by the time from `published` to `now` played at
// `speed`, never below 0.
// A record may hold any readable position and instant, whose sum can pass
// the 64-bit range: it saturates, since a position that far is past the end
// of any video, where the player stops anyway, and an honest record is
// thereby read exactly as before.
microseconds advancedPosition(microseconds position, Instant published, Instant now, double speed)
{
    const microseconds elapsed(
        saturatingSubtract(now.time_since_epoch().count(), published.time_since_epoch().count()));
    const std::int64_t moved = room_speed::mediaTime(elapsed, speed).count();
    return std::max(microseconds(saturatingAdd(position.count(), moved)), microseconds::zero());
}

} // namespace

// The names have to match those readCommandType compares with. Without a default label, compilers
// can warn when a new enumerator is not handled.
const char* commandTypeText(SyncCommandType type)
{
    switch (type) {
    case SyncCommandType::play:
        return "play";
    case SyncCommandType::pause:
        return "pause";
    case SyncCommandType::seek:
        return "seek";
    case SyncCommandType::heartbeat:
        break;
    }
    return "heartbeat";
}

SyncStateModel SyncStateModel::fromJson(const Json& json)
{
    const Json& o = object(json);
    return {
        .roomId = text(o, "roomId"),
        .playbackState = readPlaybackState(o),
        .position = durationInMs(o, "positionMs"),
        .serverTimestamp = readTimestamp(o),
        .updatedByUserId = text(o, "updatedByUserId"),
        .updatedByUserName = text(o, "updatedByUserName"),
        .sequenceNumber = readSequenceNumber(o),
        .commandType = readCommandType(o),
        .playbackRate = readPlaybackRate(o),
    };
}

Json SyncStateModel::toJson() const
{
    Json json = {
        {"roomId", utf8(roomId)},
        {"playbackState", playbackStateText(playbackState)},
        {"positionMs", wholeMs(position)},
        {"serverTimestampMs", floor<milliseconds>(serverTimestamp).time_since_epoch().count()},
        {"updatedByUserId", utf8(updatedByUserId)},
        {"updatedByUserName", utf8(updatedByUserName)},
        {"sequenceNumber", sequenceNumber},
        {"commandType", commandTypeText(commandType)},
    };
    if (playbackRate != room_speed::normal)
        json["playbackRate"] = playbackRate;
    return json;
}

microseconds SyncStateModel::roomPosition(Instant now) const
{
    if (playbackState != PlaybackState::playing)
        return position;
    return advancedPosition(position, serverTimestamp, now, playbackRate);
}

microseconds SyncStateModel::correctedPosition(Instant now) const
{
    if (playbackState != PlaybackState::playing || commandType != SyncCommandType::heartbeat)
        return position;
    return advancedPosition(position, serverTimestamp, now, playbackRate);
}

bool operator==(const SyncStateModel& a, const SyncStateModel& b)
{
    return a.roomId == b.roomId && a.playbackState == b.playbackState && a.position == b.position &&
           a.sequenceNumber == b.sequenceNumber && a.commandType == b.commandType;
}

// Uses the five fields that equality compares; adding the timestamp here would let equal states
// hash differently.
size_t qHash(const SyncStateModel& s, size_t seed) noexcept
{
    return qHashMulti(seed, s.roomId, static_cast<int>(s.playbackState), s.position.count(), s.sequenceNumber,
                      static_cast<int>(s.commandType));
}

} // namespace quorvel
