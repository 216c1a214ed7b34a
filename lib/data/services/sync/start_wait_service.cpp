/*
 * Stores, deletes and watches a room's single held play, with every value read back passing
 * through StartWait::fromJson. A new hold overwrites the one before, as both use the same path.
 */
#include "data/services/sync/start_wait_service.h"

#include "core/database/firebase_rest_service.h"
#include "data/models/database_paths.h"

namespace quorvel {

using namespace std::chrono;

QCoro::Task<std::optional<StartWait>> StartWaitService::hold(QString roomId, QString byId, QString byName,
                                                             milliseconds bound)
{
    Json record = StartWait{.byId = byId, .byName = byName, .boundMs = bound.count()}.toJson();
    // Replaces the 0 that toJson wrote: the database fills in its own time, and the stored record
    // must come back with it, since fromJson refuses 0.
    record["sinceMs"] = {{".sv", "timestamp"}};
    const std::optional<Json> stored = co_await _rest.putResolved(paths::startWait(roomId), record);
    co_return stored ? StartWait::fromJson(&*stored) : std::nullopt;
}

QCoro::Task<> StartWaitService::clear(QString roomId)
{
    co_await _rest.put(paths::startWait(roomId), Json(nullptr));
}

ValueStream<std::optional<StartWait>> StartWaitService::watch(const QString& roomId)
{
    return {_rest.watch(paths::startWait(roomId), seconds(2)), &StartWait::fromJson};
}

} // namespace quorvel
