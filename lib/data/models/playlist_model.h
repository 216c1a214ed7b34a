#pragma once

#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace quorvel {

// One video of a room's playlist, as the one who added it identified it.
struct PlaylistEntryModel {
    // Where the entry is kept among the playlist's entries.
    int index = 0;
    // The 16-hex partial fingerprint and the measured duration, as a room
    // records its video.
    QString videoHash;
    std::chrono::microseconds duration{};
    // The file's length in bytes: no file of another length can have the
    // fingerprint, so matching looks at no other.
    qint64 sizeBytes = 0;
    // The file's name without its folder.
    QString title;
    QString addedById;
    QString addedByName;

    // Throws RecordFormatError on a member of the wrong type.
    static PlaylistEntryModel fromJson(int index, const Json& json);
    Json toJson() const;

    bool operator==(const PlaylistEntryModel&) const = default;
};

// The videos a room watches one after the other, and which one it is on.
// Kept beside the room, never inside its record.
struct PlaylistModel {
    static constexpr int maxEntries = 200;

    // In index order.
    QList<PlaylistEntryModel> entries;
    // The index of the entry the room is on.
    int current = 0;
    // The entry whose end was told not to move the room on; none otherwise.
    std::optional<int> autoNextCancelled;

    // Entries come as a list (with holes as null) or as an object keyed by
    // index, as the database renders them. Throws RecordFormatError.
    static PlaylistModel fromJson(const Json& json);

    const PlaylistEntryModel* entryAt(int index) const;
    const PlaylistEntryModel* currentEntry() const { return entryAt(current); }
    // The entry after the current one, if any.
    const PlaylistEntryModel* nextEntry() const;
    // The index the next video added is kept at.
    int nextFreeIndex() const { return entries.isEmpty() ? 0 : entries.last().index + 1; }

    bool operator==(const PlaylistModel&) const = default;
};

} // namespace quorvel
