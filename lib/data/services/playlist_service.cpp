/*
 * Stores a room's playlist in the shared database, moves it from one entry to another and streams
 * its changes. No playlist is kept here: each operation works on what the database holds at that
 * moment. Adding reads the list, then writes only where nothing is stored yet, and starts over
 * when another member got there first. Moving checks the current index, then changes playlist and
 * room in one write.
 */
#include "data/services/playlist_service.h"

#include "core/database/firebase_rest_service.h"
#include "core/errors/app_exception.h"
#include "core/utils/app_logger.h"
#include "data/models/database_paths.h"
#include "data/models/json_fields.h"

#include <chrono>

namespace quorvel {

using namespace std::chrono;

namespace {

// Two members adding at once each take the next free index; the one who lost
// reads again. Beyond this many losses in a row the database is taken as
// unusable for now.
constexpr int maxAddAttempts = 8;

Result<int> fullPlaylist()
{
    return Failure::of(PlainException(u"La liste de lecture est pleine (" % QString::number(PlaylistModel::maxEntries) %
                                      u" vidéos)."));
}

} // namespace

QCoro::Task<Result<int>> PlaylistService::addEntry(QString roomId, PlaylistEntryModel roomVideo,
                                                   PlaylistEntryModel entry)
{
    const QString path = paths::playlist(roomId);
    for (int attempt = 0; attempt < maxAddAttempts; ++attempt) {
        // Read anew on each attempt, so that a lost race picks its index from the newer list. An
        // empty optional is a failed read; a missing value inside it means no playlist exists yet.
        const std::optional<TaggedValue> stored = co_await _rest.getWithETag(path);
        if (!stored)
            co_return Failure::of(NetworkException(QStringLiteral("Lecture liste de lecture échouée")));
        ConditionalWrite written;
        if (!stored->value) {
            // The first addition creates the whole list, with the room's own video at 0 as current
            // and the new entry at 1. If two members do this at once, the loser's write is refused
            // and its next attempt appends to the winner's list.
            roomVideo.index = 0;
            entry.index = 1;
            const Json playlist = {{"entries", Json::array({roomVideo.toJson(), entry.toJson()})}, {"current", 0}};
            written = co_await _rest.putIfMatch(path, playlist, FirebaseRestService::absentValueETag);
        } else {
            PlaylistModel playlist;
            try {
                playlist = PlaylistModel::fromJson(*stored->value);
            } catch (const RecordFormatError& error) {
                AppLogger::error(QStringLiteral("Liste de lecture illisible"), QString::fromUtf8(error.what()));
                // Giving up here leaves an unreadable list as it is instead of writing into it.
                co_return Failure::of(NetworkException(QStringLiteral("Liste de lecture illisible")));
            }
            entry.index = playlist.nextFreeIndex();
            // Both are checked because the index must stay below maxEntries even when the list
            // holds fewer entries than that.
            if (playlist.entries.size() >= PlaylistModel::maxEntries || entry.index >= PlaylistModel::maxEntries)
                co_return fullPlaylist();
            // Only the entry's own path is written, and only if empty, so an entry added meanwhile
            // is neither overwritten nor lost.
            written = co_await _rest.putIfMatch(paths::playlistEntry(roomId, entry.index), entry.toJson(),
                                                FirebaseRestService::absentValueETag);
        }
        switch (written.outcome) {
        case ConditionalWrite::Outcome::Written:
            co_return Success<int>{entry.index};
        case ConditionalWrite::Outcome::PreconditionFailed:
            // Applies to the for loop, not the switch: the list is read again. Other failures end
            // the call without a retry.
            continue;
        case ConditionalWrite::Outcome::Failed:
            co_return Failure::of(
                NetworkException(QStringLiteral("Écriture liste de lecture échouée"), written.failure));
        }
    }
    co_return Failure::of(NetworkException(QStringLiteral("Écriture liste de lecture échouée")));
}

QCoro::Task<bool> PlaylistService::moveTo(QString roomId, int from, PlaylistEntryModel to)
{
    // Two members pressing at once would otherwise skip an episode: the one
    // whose read comes after the other's move stops here.
    const std::optional<Json> current = co_await _rest.get(paths::playlistCurrent(roomId));
    // With 2 playing, a first press moves to 3; a second one, still from 2, then reads 3 and
    // changes nothing. A failed read or a value that is not an integer also stops the move.
    if (!current || !current->is_number_integer() || current->get<int>() != from)
        co_return false;
    // One write at the root: the room's identity never changes without the
    // playlist's move, nor the playlist's move without it.
    const Json move = {
        {json_fields::utf8(paths::playlistCurrent(roomId)), to.index},
        {json_fields::utf8(paths::room(roomId) % u"/videoHash"), json_fields::utf8(to.videoHash)},
        {json_fields::utf8(paths::room(roomId) % u"/videoDurationMs"),
         duration_cast<milliseconds>(to.duration).count()},
    };
    // The empty path is the database root, which is why the keys above are full paths. The
    // duration is cut to whole milliseconds.
    const bool moved = co_await _rest.patch(QString(), move);
    if (moved)
        AppLogger::info(u"Épisode suivant: " % to.title);
    co_return moved;
}

QCoro::Task<> PlaylistService::cancelAutoNext(QString roomId, int index)
{
    // The write's outcome is dropped, so callers do not learn of a failure. A later call with
    // another index replaces this one.
    co_await _rest.put(paths::playlist(roomId) % u"/autoNextCancelled", index);
}

ValueStream<std::optional<PlaylistModel>> PlaylistService::watchPlaylist(const QString& roomId)
{
    // Absent and unreadable playlists both come out as nothing, so watchers cannot tell them
    // apart. Catching the error here keeps a malformed record from throwing out of the conversion.
    return {_rest.watch(paths::playlist(roomId), seconds(1)), [](const Json* value) -> std::optional<PlaylistModel> {
                if (!value)
                    return std::nullopt;
                try {
                    return PlaylistModel::fromJson(*value);
                } catch (const RecordFormatError&) {
                    return std::nullopt;
                }
            }};
}

} // namespace quorvel
