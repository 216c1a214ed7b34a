#pragma once

#include "core/utils/json.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace quorvel {

// A sound or subtitle track of the opened file, as libmpv lists it.
struct MediaTrack {
    enum class Kind { audio, subtitle };

    Kind kind = Kind::audio;
    // libmpv's id for the track, unique within its kind.
    int id = 0;
    // As the file tags it ("fra", "en"); empty when untagged.
    QString language;
    QString title;
    bool isDefault = false;
    // Loaded from a file of its own rather than from the video file.
    bool external = false;
    bool selected = false;

    bool operator==(const MediaTrack&) const = default;
};

// The sound and subtitle tracks of libmpv's "track-list" property, in its
// order; video tracks and entries that are not well formed are left out.
std::vector<MediaTrack> tracksFromTrackList(const Json& trackList);

// "audio" or "sub", as libmpv and the headless face name a kind.
const char* trackKindName(MediaTrack::Kind kind);

// The file name endings taken as subtitle files, lower case, without the dot.
const QStringList& subtitleFileSuffixes();

} // namespace quorvel
