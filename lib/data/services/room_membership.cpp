/*
 * Writes and clears the pair of records that tie a member's user id to a uid, and reads one side
 * back. bind and unbind both take the signed-in uid, pass it through rulesUid with the user id,
 * and send one multi-path update, so unbind reaches the paths bind wrote only while both calls
 * arrive at the same uid. uidOf reads the member side alone.
 */
#include "data/services/room_membership.h"

#include "core/database/firebase_rest_service.h"
#include "data/models/database_paths.h"

namespace quorvel {

QCoro::Task<Result<void>> RoomMembership::bind(QString roomId, QString userId)
{
    const Result<std::optional<QString>> signedIn = co_await _rest.signedInUid();
    // A failed sign-in ends the call before any write, and its error goes to the caller.
    if (signedIn.isFailure())
        co_return Failure{signedIn.exception()};
    const QString uid = FirebaseRestService::rulesUid(signedIn.data(), userId);
    // One write for both directions: the rules accept each only beside the other.
    const Json binding = {{paths::member(roomId, userId).toStdString(), uid.toStdString()},
                          {paths::memberUid(roomId, uid, userId).toStdString(), true}};
    co_return co_await _rest.update(QString(), binding);
}

QCoro::Task<Result<void>> RoomMembership::unbind(QString roomId, QString userId)
{
    const Result<std::optional<QString>> signedIn = co_await _rest.signedInUid();
    if (signedIn.isFailure())
        co_return Failure{signedIn.exception()};
    const QString uid = FirebaseRestService::rulesUid(signedIn.data(), userId);
    const Json unbound = unbinding(roomId, userId, uid);
    co_return co_await _rest.update(QString(), unbound);
}

QCoro::Task<std::optional<QString>> RoomMembership::uidOf(QString roomId, QString userId)
{
    const std::optional<Json> uid = co_await _rest.get(paths::member(roomId, userId));
    if (!uid || !uid->is_string())
        co_return std::nullopt;
    co_return QString::fromStdString(uid->get<std::string>());
}

Json RoomMembership::unbinding(const QString& roomId, const QString& userId, const QString& uid)
{
    // A null in a multi-path update deletes that path; with both in the same write, neither
    // direction is left without the other.
    return {{paths::member(roomId, userId).toStdString(), nullptr},
            {paths::memberUid(roomId, uid, userId).toStdString(), nullptr}};
}

} // namespace quorvel
