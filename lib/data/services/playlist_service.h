#pragma once

#include "core/database/value_stream.h"
#include "core/errors/result.h"
#include "data/models/playlist_model.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace quorvel {

class FirebaseRestService;

// Keeps a room's playlist in the shared database, beside the room, and moves
// the room from one entry to another. Holds nothing but the REST client;
// never throws to its callers.
class PlaylistService {
public:
    explicit PlaylistService(FirebaseRestService& rest) : _rest(rest) {}

    // Adds `entry` after the last one; a room without a playlist gets one
    // that starts with `roomVideo`, the video it is on. The index the entry
    // was kept at, or a failure: PlainException when the playlist is full,
    // NetworkException when the database could not be written.
    QCoro::Task<Result<int>> addEntry(QString roomId, PlaylistEntryModel roomVideo, PlaylistEntryModel entry);
    // Moves the room from the entry `from` to `to`: the playlist's current
    // entry and the room's video identity change in one write, as the rules
    // allow them only together. False when the room has moved on from `from`
    // already (someone else moved it) or the write failed.
    QCoro::Task<bool> moveTo(QString roomId, int from, PlaylistEntryModel to);
    // The end of entry `index` is not to move the room on.
    // Not examined for success: the countdown ends here all the same.
    QCoro::Task<> cancelAutoNext(QString roomId, int index);
    // The room's playlist; nothing when it has none or it is unreadable.
    ValueStream<std::optional<PlaylistModel>> watchPlaylist(const QString& roomId);

private:
    FirebaseRestService& _rest;
};

} // namespace quorvel
