#include "data/services/presence/presence_service.h"

#include "core/database/firebase_rest_service.h"
#include "data/models/database_paths.h"

namespace quorvel {

using namespace std::chrono;

QCoro::Task<std::optional<std::int64_t>> PresenceService::stamp(QString roomId, QString userId)
{
    const Json record = {{"lastSeen", {{".sv", "timestamp"}}}};
    const std::optional<Json> stored = co_await _rest.putResolved(paths::presence(roomId, userId), record);
    if (!stored || !stored->is_object() || !stored->contains("lastSeen") || !(*stored)["lastSeen"].is_number_integer())
        co_return std::nullopt;
    co_return (*stored)["lastSeen"].get<std::int64_t>();
}

QCoro::Task<std::optional<std::pair<std::int64_t, LastSeen>>> PresenceService::stampAndRead(QString roomId,
                                                                                            QString userId)
{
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

QCoro::Task<> PresenceService::remove(QString roomId, QString userId)
{
    co_await _rest.put(paths::presence(roomId, userId), Json(nullptr));
}

ValueStream<LastSeen> PresenceService::watch(const QString& roomId)
{
    return {_rest.watch(paths::roomPresence(roomId), seconds(2)), &PresenceService::_lastSeenFrom};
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
        if (stamp != entry.end() && stamp->is_number_integer())
            lastSeen.insert(QString::fromStdString(userId), stamp->get<std::int64_t>());
    }
    return lastSeen;
}

} // namespace quorvel
