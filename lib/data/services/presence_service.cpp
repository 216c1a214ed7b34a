/*
 * Keeps one last-seen record per member of a room: stamp writes it, remove deletes it by writing
 * null, and watch turns the room's whole set of records into a LastSeen map through _lastSeenFrom.
 */
#include "data/services/presence_service.h"

#include "core/services/firebase_rest_service.h"
#include "data/models/database_paths.h"

namespace quorvel {

using namespace std::chrono;

QCoro::Task<bool> PresenceService::stamp(QString roomId, QString userId)
{
    // The database fills in its own clock here, so stamps from members whose clocks differ can be
    // compared.
    const Json record = {{"lastSeen", {{".sv", "timestamp"}}}};
    co_return co_await _rest.put(paths::presence(roomId, userId), record);
}

QCoro::Task<> PresenceService::remove(QString roomId, QString userId)
{
    co_await _rest.put(paths::presence(roomId, userId), Json(nullptr));
}

ValueStream<LastSeen> PresenceService::watch(const QString& roomId)
{
    return {_rest.watch(paths::roomPresence(roomId), seconds(2)), &PresenceService::_lastSeenFrom};
}

LastSeen PresenceService::_lastSeenFrom(const std::optional<Json>& value)
{
    LastSeen lastSeen;
    if (!value || !value->is_object())
        return lastSeen;
    for (const auto& [userId, entry] : value->items()) {
        if (!entry.is_object())
            continue;
        const auto stamp = entry.find("lastSeen");
        // A malformed entry is skipped alone, so the other members' stamps still count.
        if (stamp != entry.end() && stamp->is_number_integer())
            lastSeen.insert(QString::fromStdString(userId), stamp->get<std::int64_t>());
    }
    return lastSeen;
}

} // namespace quorvel
