#pragma once

#include "core/utils/json.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace quorvel {

// Where a member's player stands, as the room sees it.
enum class MemberPlayerState {
    // Opening the file: not able to start yet.
    loading,
    // Open and never started since: waiting to start.
    ready,
    // Started, but held by the engine until it has read enough.
    buffering,
    playing,
    paused,
};

// The stored word of each state; none for a word of no state.
const char* playerStateText(MemberPlayerState state);
std::optional<MemberPlayerState> playerStateFrom(const Json& word);

// The state the player's own reports add up to.
MemberPlayerState playerStateOf(bool opened, bool buffering, bool playing, bool everPlayed);

// What one member tells the room of its player, beside its presence stamp.
// A member without a state (an older client) has only its stamp.
struct MemberPlayback {
    std::optional<MemberPlayerState> state;
    // Its position minus the room's, as it measures it.
    std::int64_t offsetMs = 0;
    // Its last round trip to the database; none before the first.
    std::optional<std::int64_t> roundTripMs;
    // Told by the host for the room: a member whose player stalls while
    // playing pauses everyone until it is ready again. Off unless the host
    // says so, which an older host, or a new one, does not.
    bool pauseOnStall = false;

    // The members a write of ours sets: the stamp beside them is left alone.
    Json toPatch() const;

    friend bool operator==(const MemberPlayback&, const MemberPlayback&) = default;
};

// Each member's playback, by member id, as the room's presence records hold it.
using RoomPlayback = QHash<QString, MemberPlayback>;

// The members found in the room's presence records; a member of the wrong type
// reads as absent, so that one odd record does not hide the others.
RoomPlayback roomPlaybackFrom(const Json* value);

} // namespace quorvel
