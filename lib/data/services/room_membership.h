#pragma once

#include "core/database/value_stream.h"
#include "core/errors/result.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace quorvel {

class FirebaseRestService;

// Who a member is to the database's rules: its user id bound, for one room,
// to the uid it signs in as, in both directions (members/{roomId}/{userId}
// and memberUids/{roomId}/{uid}/{userId}). Written as it creates or joins the room,
// taken away as it leaves or is removed. Every write in the room must carry
// the user id bound to its writer.
class RoomMembership {
public:
    explicit RoomMembership(FirebaseRestService& rest) : _rest(rest) {}

    // Binds the local client's uid to `userId`.
    QCoro::Task<Result<void>> bind(QString roomId, QString userId);
    // Takes the local client's binding away.
    QCoro::Task<Result<void>> unbind(QString roomId, QString userId);
    // The uid bound to a member; nothing when none is, or the read failed.
    QCoro::Task<std::optional<QString>> uidOf(QString roomId, QString userId);

    // The multi-location update that takes a member's binding away.
    static Json unbinding(const QString& roomId, const QString& userId, const QString& uid);

private:
    FirebaseRestService& _rest;
};

} // namespace quorvel
