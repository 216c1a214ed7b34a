/*
 * Maps a room member, and whole lists of them, to and from JSON. The list functions apply the
 * single-record ones to each entry in order, and the room record uses them for its participants.
 */
#include "data/models/participant_model.h"

#include "data/models/json_fields.h"

#include <QHashFunctions>

namespace quorvel {

using namespace json_fields;

ParticipantModel ParticipantModel::fromJson(const Json& json)
{
    const Json& o = object(json);
    return {
        .id = text(o, "id"),
        .name = text(o, "name"),
        .isHost = boolean(o, "isHost", false),
        .isReady = boolean(o, "isReady", false),
        .joinedAt = dateTime(o, "joinedAt"),
    };
}

// The joining time is written as local time without a zone, so reading it back gives the same
// instant only under the same zone rules.
Json ParticipantModel::toJson() const
{
    return {
        {"id", utf8(id)},
        {"name", utf8(name)},
        {"isHost", isHost},
        {"isReady", isReady},
        {"joinedAt", utf8(formatLocalDateTime(joinedAt))},
    };
}

QList<ParticipantModel> ParticipantModel::listFromJson(const Json* json)
{
    // A null pointer is what memberOrNull returns for an absent member, so its result can be
    // passed in directly.
    if (!json || json->is_null())
        return {};
    if (!json->is_array())
        throw RecordFormatError(std::string("\"participants\": expected an array, got ") + json->type_name());
    QList<ParticipantModel> participants;
    participants.reserve(static_cast<qsizetype>(json->size()));
    // One malformed entry throws out of the loop and fails the whole list; entries are not
    // skipped.
    for (const Json& entry : *json)
        participants.append(fromJson(entry));
    return participants;
}

Json ParticipantModel::listToJson(const QList<ParticipantModel>& participants)
{
    // Starting from an explicit array makes an empty list come out as [] rather than null.
    Json list = Json::array();
    for (const ParticipantModel& participant : participants)
        list.push_back(participant.toJson());
    return list;
}

// Takes in all five fields, matching the defaulted equality.
size_t qHash(const ParticipantModel& p, size_t seed) noexcept
{
    return qHashMulti(seed, p.id, p.name, p.isHost, p.isReady, p.joinedAt.time_since_epoch().count());
}

} // namespace quorvel
