#pragma once

#include "core/database/value_stream.h"
#include "data/services/presence/member_playback.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace quorvel {

class FirebaseRestService;

// When each member of a room was last seen, in the database's own time
// (milliseconds since the epoch), by member id.
using LastSeen = QHash<QString, std::int64_t>;

// Each member's sign of life, stamped by the database's clock: kept beside the
// rooms, under presence/{roomId}/{userId}, so that the stamps of ten members
// wake none of the room's own watchers, and readers of the room records that
// know nothing of it are not affected.
class PresenceService {
public:
    explicit PresenceService(FirebaseRestService& rest) : _rest(rest) {}

    // Stamps the member as seen now: the database's time of the stamp once
    // written, nothing when it failed.
    QCoro::Task<std::optional<std::int64_t>> stamp(QString roomId, QString userId);
    // Stamps the member and reads every stamp back: the database's time of
    // the stamp and the room's stamps as of then; nothing when either fails.
    QCoro::Task<std::optional<std::pair<std::int64_t, LastSeen>>> stampAndRead(QString roomId, QString userId);
    // Stamps the room as in use now: what tells a room nobody comes to any
    // more, which anyone may delete.
    QCoro::Task<> markActive(QString roomId);
    // Takes the member's stamp away (it left, or was taken off the list).
    QCoro::Task<> remove(QString roomId, QString userId);
    // The room's stamps; entries that are no stamp are left out.
    ValueStream<LastSeen> watch(const QString& roomId);
    // Tells the room where the member's player stands, beside its stamp,
    // which stays as it is; false when the write failed.
    QCoro::Task<bool> reportPlayback(QString roomId, QString userId, MemberPlayback playback);
    // Each member's playback as the room's records hold it.
    ValueStream<RoomPlayback> watchPlayback(const QString& roomId);

    static LastSeen _lastSeenFrom(const Json* value);

private:
    // The stamps and the playback come from the same records: one watch of
    // them per room while anyone holds it.
    WatchSubscription _roomWatch(const QString& roomId);

    FirebaseRestService& _rest;
    QHash<QString, std::weak_ptr<DatabaseWatch>> _watches;
};

} // namespace quorvel
