#pragma once

#include "core/player/media_track.h"

#include <QString>

#include <optional>
#include <vector>

namespace quorvel {

// A person's choice of a track, kept so that the next file of the same room
// starts with the same: by the track's language and title, which a file's
// track ids do not carry over; or no track of that kind.
struct TrackChoice {
    bool none = false;
    QString language;
    QString title;

    bool operator==(const TrackChoice&) const = default;

    static TrackChoice of(const std::optional<MediaTrack>& track);
};

// The track to take for a kept choice among a new file's tracks: the one with
// the same language and title, else the first with the same language; none
// for a choice of none. Nothing when no track answers the choice, which then
// leaves the player's own pick.
struct TrackPick {
    std::optional<int> id;
};
std::optional<TrackPick> pickTrack(const std::vector<MediaTrack>& tracks, MediaTrack::Kind kind,
                                   const TrackChoice& choice);

// The player's settings kept in the user's settings (QSettings of the
// application's organisation and name) from one run to the next: the sound,
// and each room's track choices.
namespace playerPreferences {

struct Sound {
    int volume = 100;
    bool muted = false;
};

// The sound last saved; nothing when none was.
std::optional<Sound> sound();
void saveSound(const Sound& sound);

// The choices of this many rooms are kept, those chosen in most recently.
inline constexpr int maxRoomsWithTrackChoices = 50;

std::optional<TrackChoice> trackChoice(const QString& roomId, MediaTrack::Kind kind);
void saveTrackChoice(const QString& roomId, MediaTrack::Kind kind, const TrackChoice& choice);

} // namespace playerPreferences

} // namespace quorvel
