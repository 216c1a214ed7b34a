#include "data/services/firebase_room_service.h"

#include "common/database_path.h"
#include "core/database/firebase_rest_service.h"
#include "core/errors/app_exception.h"
#include "core/utils/app_logger.h"
#include "data/models/database_paths.h"
#include "data/models/json_fields.h"

#include <QRandomGenerator>
#include <QUuid>

#include <cstdlib>

namespace quorvel {

using namespace std::chrono;

namespace {

// Other clients may change a list between our read and our write; each round
// lets at least one of them through, so a full room settles well within this.
constexpr int maxListWrites = 25;
// With a thousand rooms stored, a fresh code is taken about once in a million draws.
constexpr int maxCodeDraws = 5;

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

ParticipantModel newParticipant(const QString& id, const QString& name, bool isHost)
{
    return {.id = id, .name = name, .isHost = isHost, .isReady = true, .joinedAt = currentInstant()};
}

// The room id a code entry leads to: the "roomId" of an object, or a bare text.
QString roomIdOfCodeEntry(const Json& entry)
{
    if (entry.is_object())
        return json_fields::text(entry, "roomId");
    if (entry.is_string())
        return QString::fromStdString(entry.get<std::string>());
    return {};
}

Failure networkFailure(const std::exception_ptr& error)
{
    return Failure::of(NetworkException(exceptionText(error)));
}

// A lookup whose read failed finds no room, whatever the cause, which rides
// along for the screen to say.
Failure notFound(const Result<std::optional<Json>>& read)
{
    return Failure::of(RoomNotFoundException(read.isFailure() ? requestFailureOf(read.exception()) : std::nullopt));
}

// A change of the participant list that enters `joiner`, or renews its entry.
auto withJoiner(ParticipantModel joiner)
{
    return [joiner](QList<ParticipantModel> participants) -> Result<QList<ParticipantModel>> {
        // The capacity counts the list that is actually written.
        if (participants.size() >= FirebaseRoomService::maxParticipants)
            return Failure::of(RoomFullException());
        const auto same = std::find_if(participants.begin(), participants.end(),
                                       [&](const ParticipantModel& p) { return p.id == joiner.id; });
        if (same != participants.end())
            *same = joiner;
        else
            participants.append(joiner);
        return Success<QList<ParticipantModel>>{std::move(participants)};
    };
}

// A change of the participant list that takes every entry of the user off;
// `removed`, when given, tells whether the last list it saw held one.
auto withoutUser(const QString& userId, bool* removed = nullptr)
{
    return [userId, removed](QList<ParticipantModel> participants) -> Result<QList<ParticipantModel>> {
        const auto count = participants.removeIf([&](const ParticipantModel& p) { return p.id == userId; });
        if (removed)
            *removed = count > 0;
        return Success<QList<ParticipantModel>>{std::move(participants)};
    };
}

} // namespace

QString FirebaseRoomService::_generateCode()
{
    // Each character drawn alone from the system's CSPRNG over the whole
    // alphabet: 32^6 codes, every one as likely.
    QRandomGenerator* random = QRandomGenerator::system();
    QString code;
    for (int i = 0; i < codeLength; ++i)
        code += codeAlphabet.at(random->bounded(static_cast<quint32>(codeAlphabet.size())));
    return code;
}

QString FirebaseRoomService::_roomPath(const QString& roomId)
{
    return paths::room(roomId);
}

QString FirebaseRoomService::_codePath(const QString& code)
{
    return paths::code(code);
}

QCoro::Task<Result<RoomModel>> FirebaseRoomService::createRoom(QString hostId, QString hostName,
                                                               microseconds videoDuration, QString videoHash)
{
    try {
        const QString roomId = newUuid();
        const QString code = _generateCode();
        RoomModel room{.id = roomId,
                       .code = code,
                       .hostId = hostId,
                       .hostName = hostName,
                       .videoHash = videoHash,
                       .videoDuration = videoDuration,
                       .participants = {newParticipant(hostId, hostName, true)},
                       .createdAt = currentInstant(),
                       .isActive = true};

        // Bound first: the rules let only the host's own uid write the room.
        Result<void> written = co_await _membership.bind(roomId, hostId);
        if (written.isSuccess())
            written = co_await _rest.write(_roomPath(roomId), room.toJson());
        if (written.isFailure()) {
            co_return Failure::of(
                NetworkException(QStringLiteral("Écriture salle échouée"), requestFailureOf(written.exception())));
        }

        const std::optional<QString> claimed = co_await _claimCode(roomId, code);
        if (!claimed) {
            // No code leads to it: left there, the room would hold its host for good.
            co_await _deleteRoom(roomId, QString());
            co_return Failure::of(NetworkException(QStringLiteral("Écriture salle échouée")));
        }
        room.code = *claimed;

        AppLogger::info(u"Salle créée: " % room.code % u"  (" % roomId % u')');
        co_return Success<RoomModel>{room};
    } catch (...) {
        const auto error = std::current_exception();
        AppLogger::error(QStringLiteral("createRoom"), exceptionText(error));
        co_return networkFailure(error);
    }
}

QCoro::Task<std::optional<QString>> FirebaseRoomService::_claimCode(QString roomId, QString code)
{
    const Json entry = {{"roomId", roomId.toStdString()}};
    for (int draw = 0; draw < maxCodeDraws; ++draw) {
        if (draw > 0) {
            code = _generateCode();
            // GCC 12 cannot keep a braced JSON literal inside a co_await.
            const Json newCode = {{"code", code.toStdString()}};
            if (!co_await _rest.patch(_roomPath(roomId), newCode))
                co_return std::nullopt;
        }
        const ConditionalWrite write =
            co_await _rest.putIfMatch(_codePath(code), entry, QByteArray(FirebaseRestService::absentValueETag));
        // A failed write of the code entry is not the caller's concern, as long
        // as no other room holds the code.
        if (write.outcome != ConditionalWrite::Outcome::PreconditionFailed)
            co_return code;
    }
    AppLogger::error(QStringLiteral("createRoom"), QStringLiteral("no free room code"));
    co_return std::nullopt;
}

QCoro::Task<Result<RoomModel>> FirebaseRoomService::getRoomByCode(QString code)
{
    try {
        const QString normalised = code.trimmed().toUpper();
        // A typed code names one entry below codes/; one that is no single
        // key ("a/b", "", "..") would read another location.
        if (!dbpath::isValidKey(normalised.toStdString()))
            co_return Failure::of(RoomNotFoundException());
        const Result<std::optional<Json>> entry = co_await _rest.read(_codePath(normalised));
        if (entry.isFailure() || !entry.data())
            co_return notFound(entry);
        const QString roomId = roomIdOfCodeEntry(*entry.data());
        if (roomId.isEmpty())
            co_return Failure::of(RoomNotFoundException());
        // The entry is anybody's writing: an id that is no single key ("a/b",
        // "..") would make the room's path lead elsewhere.
        if (!dbpath::isValidKey(roomId.toStdString())) {
            AppLogger::error(QStringLiteral("getRoomByCode"), QStringLiteral("\"roomId\": expected a database key"));
            co_return Failure::of(RoomNotFoundException());
        }

        const Result<std::optional<Json>> value = co_await _rest.read(_roomPath(roomId));
        if (value.isFailure() || !value.data())
            co_return notFound(value);
        RoomModel room = RoomModel::fromJson(*value.data());
        // Every later write (participants, sync, chat) goes below the room's
        // own id: one that is not where the record lives would lead elsewhere.
        if (room.id != roomId) {
            AppLogger::error(QStringLiteral("getRoomByCode"), QStringLiteral("\"id\": not the room's key"));
            co_return Failure::of(RoomNotFoundException());
        }
        const std::optional<Json> activity = co_await _rest.get(paths::roomActivity(roomId));
        const std::optional<std::int64_t> lastActive =
            activity && activity->is_number_integer() ? std::optional(activity->get<std::int64_t>()) : std::nullopt;
        // The local clock is near enough the database's for a day's limit;
        // the rules, on the database's own time, have the last word.
        if (_isStale(room, lastActive, duration_cast<milliseconds>(currentInstant().time_since_epoch()).count())) {
            if (co_await _deleteRoom(roomId, normalised))
                AppLogger::info(u"Salle abandonnée supprimée: " % normalised);
            co_return Failure::of(RoomNotFoundException());
        }
        co_return Success<RoomModel>{std::move(room)};
    } catch (...) {
        const auto error = std::current_exception();
        AppLogger::error(QStringLiteral("getRoomByCode"), exceptionText(error));
        co_return networkFailure(error);
    }
}

QCoro::Task<Result<RoomModel>> FirebaseRoomService::joinRoom(QString code, QString userId, QString userName,
                                                             microseconds videoDuration, QString videoHash)
{
    try {
        const Result<RoomModel> found = co_await getRoomByCode(code);
        if (found.isFailure())
            co_return Failure{found.exception()};
        const RoomModel& room = found.data();

        if (room.participants.size() >= maxParticipants)
            co_return Failure::of(RoomFullException());
        if (room.videoHash != videoHash)
            co_return Failure::of(VideoMismatchException(room.videoHash, videoHash));
        const auto difference = duration_cast<seconds>(room.videoDuration) - duration_cast<seconds>(videoDuration);
        if (std::abs(difference.count()) > durationTolerance.count())
            co_return Failure::of(VideoDurationMismatchException(room.videoDuration, videoDuration));

        const Result<std::optional<Json>> stored = co_await _rest.read(paths::roomSettings(room.id));
        if (stored.isFailure())
            co_return Failure::of(NetworkException(QStringLiteral("Lecture réglages salle échouée"),
                                                   requestFailureOf(stored.exception())));
        const RoomSettingsModel settings = RoomSettingsModel::fromJson(stored.data() ? &*stored.data() : nullptr);
        const Result<std::optional<QString>> signedIn = co_await _rest.signedInUid();
        if (signedIn.isFailure())
            co_return Failure{signedIn.exception()};
        const QString uid = FirebaseRestService::rulesUid(signedIn.data(), userId);
        if (settings.banned.contains(uid))
            co_return Failure::of(RemovedFromRoomException());
        // Members already in stay in a locked room, and may come back to it.
        if (settings.locked) {
            const std::optional<QString> bound = co_await _membership.uidOf(room.id, userId);
            if (bound != uid)
                co_return Failure::of(RoomLockedException());
        }
        const Result<void> bound = co_await _membership.bind(room.id, userId);
        if (bound.isFailure())
            co_return Failure{bound.exception()};

        const Result<QList<ParticipantModel>> written =
            co_await _updateParticipants(room.id, withJoiner(newParticipant(userId, userName, false)));
        if (written.isFailure())
            co_return Failure{written.exception()};

        AppLogger::info(u"Rejoint salle: " % room.code);
        co_return Success<RoomModel>{room.copyWith(written.data())};
    } catch (...) {
        const auto error = std::current_exception();
        AppLogger::error(QStringLiteral("joinRoom"), exceptionText(error));
        if (exceptionAs<AppException>(error))
            co_return Failure{error};
        co_return networkFailure(error);
    }
}

QCoro::Task<> FirebaseRoomService::leaveRoom(QString roomId, QString userId)
{
    try {
        // Nothing to leave when the room is gone; an unreadable room throws
        // here and is left alone.
        const std::optional<Json> value = co_await _rest.get(_roomPath(roomId));
        if (!value)
            co_return;
        const RoomModel room = RoomModel::fromJson(*value);

        const Result<QList<ParticipantModel>> remaining = co_await _updateParticipants(roomId, withoutUser(userId));
        if (remaining.isFailure())
            co_return;
        // The last one out deletes the room: its list stays as it was, which
        // is how the rules know it was the last.
        if (remaining.data().isEmpty())
            co_await _deleteRoom(roomId, room.code);
        else
            co_await _membership.unbind(roomId, userId);
    } catch (...) {
        AppLogger::error(QStringLiteral("leaveRoom"), exceptionText(std::current_exception()));
    }
}

QCoro::Task<bool> FirebaseRoomService::removeParticipant(QString roomId, QString userId)
{
    bool removed = false;
    const Result<QList<ParticipantModel>> remaining =
        co_await _updateParticipants(roomId, withoutUser(userId, &removed));
    co_return remaining.isSuccess() && removed;
}

QCoro::Task<bool> FirebaseRoomService::reenterRoom(QString roomId, QString userId, QString userName, bool isHost)
{
    // The way back is for a member dropped while still there; one the host
    // removed is no longer bound.
    const std::optional<QString> bound = co_await _membership.uidOf(roomId, userId);
    const Result<std::optional<QString>> signedIn = co_await _rest.signedInUid();
    if (!bound || signedIn.isFailure() || *bound != FirebaseRestService::rulesUid(signedIn.data(), userId))
        co_return false;
    const Result<QList<ParticipantModel>> written =
        co_await _updateParticipants(roomId, withJoiner(newParticipant(userId, userName, isHost)));
    if (written.isSuccess())
        AppLogger::info(u"Retour dans la salle: " % userName);
    co_return written.isSuccess();
}

QCoro::Task<bool> FirebaseRoomService::takeOverHost(QString roomId, QString formerHostId, QString newHostId,
                                                    QString newHostName)
{
    const QString hostPath = _roomPath(roomId) % u"/hostId";
    const std::optional<TaggedValue> host = co_await _rest.getWithETag(hostPath);
    if (!host || host->value != Json(formerHostId.toStdString()))
        co_return false;
    const ConditionalWrite write = co_await _rest.putIfMatch(hostPath, Json(newHostId.toStdString()), host->etag);
    if (write.outcome != ConditionalWrite::Outcome::Written)
        co_return false;
    // The host's name and the members' flags follow; readers go by hostId.
    const Json name = {{"hostName", newHostName.toStdString()}};
    co_await _rest.patch(_roomPath(roomId), name);
    co_await _flagHost(roomId, newHostId);
    AppLogger::info(u"Hôte repris: " % newHostName % u" (" % roomId % u')');
    co_return true;
}

QCoro::Task<bool> FirebaseRoomService::handOverHost(QString roomId, QString newHostId, QString newHostName)
{
    // Id and name in one write: once the id has changed, the rules no longer
    // take the former host for the host.
    const Json host = {{"hostId", newHostId.toStdString()}, {"hostName", newHostName.toStdString()}};
    if (!co_await _rest.patch(_roomPath(roomId), host))
        co_return false;
    co_await _flagHost(roomId, newHostId);
    AppLogger::info(u"Hôte confié à " % newHostName % u" (" % roomId % u')');
    co_return true;
}

QCoro::Task<bool> FirebaseRoomService::kickMember(QString roomId, QString userId)
{
    const std::optional<QString> uid = co_await _membership.uidOf(roomId, userId);
    Json removal = Json::object();
    removal[paths::presence(roomId, userId).toStdString()] = nullptr;
    // A member that never bound itself (an older client) has no uid to ban.
    if (uid) {
        removal.update(RoomMembership::unbinding(roomId, userId, *uid));
        removal[QString(paths::roomSettings(roomId) % u"/banned/" % *uid).toStdString()] = true;
    }
    // Banned and unbound before it is taken off the list: a member that sees
    // itself unlisted first would take it for a mistake and come back.
    if (!co_await _rest.patch(QString(), removal))
        co_return false;
    // Taken off already (gone quiet meanwhile) is no reason not to ban it.
    co_await removeParticipant(roomId, userId);
    co_return true;
}

QCoro::Task<bool> FirebaseRoomService::setLocked(QString roomId, bool locked)
{
    const Json change = {{"locked", locked}};
    co_return co_await _rest.patch(paths::roomSettings(roomId), change);
}

QCoro::Task<bool> FirebaseRoomService::setControl(QString roomId, PlaybackControl control)
{
    const Json change = {{"control", RoomSettingsModel::controlText(control)}};
    co_return co_await _rest.patch(paths::roomSettings(roomId), change);
}

QCoro::Task<> FirebaseRoomService::_flagHost(QString roomId, QString hostId)
{
    // Named: GCC 12 destroys a capturing temporary inside a co_await twice.
    const ParticipantsChange flagged = [hostId](QList<ParticipantModel> participants) {
        for (ParticipantModel& participant : participants)
            participant.isHost = participant.id == hostId;
        return Result<QList<ParticipantModel>>(Success<QList<ParticipantModel>>{std::move(participants)});
    };
    co_await _updateParticipants(roomId, flagged);
}

bool FirebaseRoomService::_isStale(const RoomModel& room, std::optional<std::int64_t> lastActiveMs, std::int64_t nowMs)
{
    if (!room.isActive)
        return true;
    return lastActiveMs && nowMs - *lastActiveMs > duration_cast<milliseconds>(staleAfter).count();
}

QCoro::Task<bool> FirebaseRoomService::_deleteRoom(QString roomId, QString code)
{
    Json gone = Json::object();
    for (const QString& location : paths::roomLocations(roomId))
        gone[location.toStdString()] = nullptr;
    if (!code.isEmpty())
        gone[_codePath(code).toStdString()] = nullptr;
    co_return co_await _rest.patch(QString(), gone);
}

QCoro::Task<Result<QList<ParticipantModel>>> FirebaseRoomService::_updateParticipants(QString roomId,
                                                                                      ParticipantsChange change)
{
    const QString path = paths::roomParticipants(roomId);
    std::optional<TaggedValue> stored = co_await _rest.getWithETag(path);
    if (!stored)
        co_return Failure::of(NetworkException(QStringLiteral("Lecture participants échouée")));

    for (int attempt = 0; attempt < maxListWrites; ++attempt) {
        const QList<ParticipantModel> current =
            ParticipantModel::listFromJson(stored->value ? &*stored->value : nullptr);
        Result<QList<ParticipantModel>> changed = change(current);
        if (changed.isFailure())
            co_return changed;
        // An empty list is not written: leaving it in place is how the last
        // one out leaves it. Nor is an unchanged one, which would only wake
        // every watcher of the room.
        if (changed.data().isEmpty() || changed.data() == current)
            co_return changed;

        const ConditionalWrite write =
            co_await _rest.putIfMatch(path, ParticipantModel::listToJson(changed.data()), stored->etag);
        if (write.outcome != ConditionalWrite::Outcome::PreconditionFailed)
            co_return changed; // a refused write is not reported, as before
        stored = TaggedValue{write.currentValue, write.etag};
    }
    co_return Failure::of(NetworkException(QStringLiteral("Liste des participants trop disputée")));
}

ValueStream<RoomSettingsModel> FirebaseRoomService::watchSettings(const QString& roomId)
{
    return {_rest.watch(paths::roomSettings(roomId), seconds(2)), &RoomSettingsModel::fromJson};
}

ValueStream<std::optional<RoomModel>> FirebaseRoomService::watchRoom(const QString& roomId)
{
    // The room's chat and playback state change all the time and are watched
    // on their own; this watch keeps only the record's members.
    const std::vector<std::string> members(RoomModel::members.begin(), RoomModel::members.end());
    return {_rest.watch(_roomPath(roomId), seconds(2), members), [](const Json* value) -> std::optional<RoomModel> {
                if (!value)
                    return std::nullopt;
                try {
                    return RoomModel::fromJson(*value);
                } catch (...) {
                    return std::nullopt;
                }
            }};
}

} // namespace quorvel
