/*
 * Turns a room into its JSON record and back, and defines when two rooms count as the same.
 * fromJson and toJson use the same nine keys, so a field added to one must be added to the other
 * and to RoomModel::members. Equality and hash use the same five fields and must change together.
 */
#include "data/models/room_model.h"

#include "core/utils/whole_ms.h"
#include "data/models/json_fields.h"

#include <QHashFunctions>

#include <utility>

namespace quorvel {

using namespace json_fields;

RoomModel RoomModel::fromJson(const Json& json)
{
    const Json& o = object(json);
    // A record without isActive reads as an active room.
    return {
        .id = text(o, "id"),
        .code = text(o, "code"),
        .hostId = text(o, "hostId"),
        .hostName = text(o, "hostName"),
        .videoHash = text(o, "videoHash"),
        .videoDuration = durationInMs(o, "videoDurationMs"),
        .participants = ParticipantModel::listFromJson(memberOrNull(o, "participants")),
        .createdAt = dateTime(o, "createdAt"),
        .isActive = boolean(o, "isActive", true),
    };
}

Json RoomModel::toJson() const
{
    return {
        {"id", utf8(id)},
        {"code", utf8(code)},
        {"hostId", utf8(hostId)},
        {"hostName", utf8(hostName)},
        {"videoHash", utf8(videoHash)},
        {"videoDurationMs", wholeMs(videoDuration)},
        {"participants", ParticipantModel::listToJson(participants)},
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

// Only fields that operator== compares may enter the hash: with hostName in it, two equal rooms
// could hash differently. Participants are folded in list order, which their comparison also
// respects.
size_t qHash(const RoomModel& room, size_t seed) noexcept
{
    size_t participantsHash = 0;
    for (const ParticipantModel& participant : room.participants)
        participantsHash = qHashMulti(participantsHash, participant);
    return qHashMulti(seed, room.id, room.code, room.hostId, participantsHash, room.isActive);
}

} // namespace quorvel
