/*
 * Reads and writes the presence records through the REST client: stamps, playback reports, the
 * room's activity mark and the removal of a record. Writes go straight to the database, while
 * watch and watchPlayback are two readings of one shared subscription per room. The service keeps
 * only weak references to those subscriptions, so the streams handed out decide how long each
 * stays open.
 */
#include "data/services/presence/presence_service.h"

#include "core/database/firebase_rest_service.h"
#include "data/models/database_paths.h"

namespace quorvel {

using namespace std::chrono;

QCoro::Task<std::optional<std::int64_t>> PresenceService::stamp(QString roomId, QString userId)
{
    // Written alone, so that the member's playback beside it stays.
    const Json serverTime = {{".sv", "timestamp"}};
    // The database replaces the placeholder with its own clock time while writing. The answer must
    // hold that time as an integer; anything else is reported as a failure, since callers compare
    // it with other stamps.
    const std::optional<Json> stored =
        co_await _rest.putResolved(paths::presence(roomId, userId) % u"/lastSeen", serverTime);
    if (!stored || !stored->is_number_integer())
        co_return std::nullopt;
    co_return stored->get<std::int64_t>();
}

QCoro::Task<std::optional<std::pair<std::int64_t, LastSeen>>> PresenceService::stampAndRead(QString roomId,
                                                                                            QString userId)
{
    // The stamp comes before the read, so that its time can stand for the present when the stamps
    // read next are judged.
    const std::optional<std::int64_t> stamped = co_await stamp(roomId, userId);
    if (!stamped)
        co_return std::nullopt;
    const std::int64_t now = *stamped;
    // A read that fails gives no value, which is no room's stamps: ours at least is there.
    const std::optional<Json> stamps = co_await _rest.get(paths::roomPresence(roomId));
    if (!stamps)
        co_return std::nullopt;
    co_return std::pair{now, _lastSeenFrom(&*stamps)};
}

QCoro::Task<> PresenceService::markActive(QString roomId)
{
    const Json now = {{".sv", "timestamp"}};
    // The outcome is dropped: a caller cannot tell whether the mark was written.
    co_await _rest.put(paths::roomActivity(roomId), now);
}

QCoro::Task<> PresenceService::remove(QString roomId, QString userId)
{
    // Writing null deletes the whole record, the playback beside the stamp included.
    co_await _rest.put(paths::presence(roomId, userId), Json(nullptr));
}

ValueStream<LastSeen> PresenceService::watch(const QString& roomId)
{
    return {_roomWatch(roomId), &PresenceService::_lastSeenFrom};
}

QCoro::Task<bool> PresenceService::reportPlayback(QString roomId, QString userId, MemberPlayback playback)
{
    co_return co_await _rest.patch(paths::presence(roomId, userId), playback.toPatch());
}

ValueStream<RoomPlayback> PresenceService::watchPlayback(const QString& roomId)
{
    // Uses the same subscription as watch, parsed differently, so following both costs one watch
    // of the records.
    return {_roomWatch(roomId), &roomPlaybackFrom};
}

WatchSubscription PresenceService::_roomWatch(const QString& roomId)
{
    // A room without an entry yields an empty weak pointer, whose lock fails just as that of an
    // expired one does; both cases open a new watch below.
    if (WatchSubscription open = _watches.value(roomId).lock())
        return open;
    // Rooms left meanwhile hold nothing any more.
    _watches.removeIf([](const auto& entry) { return entry.value().expired(); });
    WatchSubscription watch = _rest.watch(paths::roomPresence(roomId), seconds(2));
    // Stored weakly: the returned subscription is what keeps the watch alive, and a strong one
    // here would hold it open after the last listener left.
    _watches.insert(roomId, watch);
    return watch;
}

LastSeen PresenceService::_lastSeenFrom(const Json* value)
{
    LastSeen lastSeen;
    if (!value || !value->is_object())
        return lastSeen;
    for (const auto& [userId, entry] : value->items()) {
        if (!entry.is_object())
            continue;
        const auto stamp = entry.find("lastSeen");
        // Only integers count as stamps. A record that holds playback but no stamp is left out,
        // which judgePresence takes as a member that does not stamp.
        if (stamp != entry.end() && stamp->is_number_integer())
            lastSeen.insert(QString::fromStdString(userId), stamp->get<std::int64_t>());
    }
    return lastSeen;
}

} // namespace quorvel
