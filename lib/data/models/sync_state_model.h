#pragma once

#include "core/utils/json.h"
#include "data/models/date_time.h"
#include "data/models/room_speed.h"

#include <QString>

#include <chrono>
#include <cstdint>

namespace quorvel {

// Ordinals are part of the record's meaning; do not reorder.
enum class PlaybackState { playing = 0, paused = 1, buffering = 2 };
enum class SyncCommandType { play = 0, pause = 1, seek = 2, heartbeat = 3 };

// The last playback command or heartbeat published to a room. A value.
struct SyncStateModel {
    QString roomId;
    PlaybackState playbackState = PlaybackState::paused;
    std::chrono::microseconds position{};
    Instant serverTimestamp{};
    QString updatedByUserId;
    QString updatedByUserName;
    std::int64_t sequenceNumber = 0;
    SyncCommandType commandType = SyncCommandType::heartbeat;
    // The room's speed, as its publisher had it. Stored as "playbackRate"
    // only when not 1: readers that know nothing of it ignore the member,
    // and a record without it is a room at 1.
    double playbackRate = room_speed::normal;

    // Throws RecordFormatError on a member of the wrong type or a timestamp
    // outside the representable range.
    static SyncStateModel fromJson(const Json& json);
    Json toJson() const;

    // The publisher's position extrapolated to `now` for a playing heartbeat,
    // at the room's speed, never below zero; the published position for
    // anything else.
    std::chrono::microseconds correctedPosition(Instant now = currentInstant()) const;
    // Where a room in this state is at `now`: a playing one, whatever the
    // command, has gone on at its speed since it was published; never before 0.
    std::chrono::microseconds roomPosition(Instant now) const;

    // Equal states have the same room, playback state, position, sequence
    // number and command; timestamp and publisher take no part.
    friend bool operator==(const SyncStateModel& a, const SyncStateModel& b);
};

size_t qHash(const SyncStateModel& state, size_t seed = 0) noexcept;

// The command's name as the record stores it: "play", "pause", "seek" or "heartbeat".
const char* commandTypeText(SyncCommandType type);

} // namespace quorvel
