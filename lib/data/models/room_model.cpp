#include "data/models/room_model.h"

#include "data/models/json_fields.h"

#include <QHashFunctions>

#include <utility>

namespace quorvel {

using namespace json_fields;

namespace {

QList<ParticipantModel> readParticipants(const Json& room)
{
    const auto it = room.find("participants");
    if (it == room.end() || it->is_null())
        return {};
    if (!it->is_array())
        throw RecordFormatError(std::string("\"participants\": expected an array, got ") + it->type_name());
    QList<ParticipantModel> participants;
    participants.reserve(static_cast<qsizetype>(it->size()));
    for (const Json& entry : *it)
        participants.append(ParticipantModel::fromJson(entry));
    return participants;
}

} // namespace

RoomModel RoomModel::fromJson(const Json& json)
{
    const Json& o = object(json);
    return {
        .id = text(o, "id"),
        .code = text(o, "code"),
        .hostId = text(o, "hostId"),
        .hostName = text(o, "hostName"),
        .videoHash = text(o, "videoHash"),
        .videoDuration = std::chrono::milliseconds(integer(o, "videoDurationMs", 0)),
        .participants = readParticipants(o),
        .createdAt = dateTime(o, "createdAt"),
        .isActive = boolean(o, "isActive", true),
    };
}

Json RoomModel::toJson() const
{
    Json list = Json::array();
    for (const ParticipantModel& participant : participants)
        list.push_back(participant.toJson());
    return {
        {"id", utf8(id)},
        {"code", utf8(code)},
        {"hostId", utf8(hostId)},
        {"hostName", utf8(hostName)},
        {"videoHash", utf8(videoHash)},
        {"videoDurationMs", wholeMilliseconds(videoDuration)},
        {"participants", std::move(list)},
        {"createdAt", utf8(formatLocalDateTime(createdAt))},
        {"isActive", isActive},
    };
}

RoomModel RoomModel::copyWith(QList<ParticipantModel> newParticipants) const
{
    RoomModel copy = *this;
    copy.participants = std::move(newParticipants);
    return copy;
}

bool operator==(const RoomModel& a, const RoomModel& b)
{
    return a.id == b.id && a.code == b.code && a.hostId == b.hostId && a.participants == b.participants &&
           a.isActive == b.isActive;
}

size_t qHash(const RoomModel& room, size_t seed) noexcept
{
    size_t participantsHash = 0;
    for (const ParticipantModel& participant : room.participants)
        participantsHash = qHashMulti(participantsHash, participant);
    return qHashMulti(seed, room.id, room.code, room.hostId, participantsHash, room.isActive);
}

} // namespace quorvel
