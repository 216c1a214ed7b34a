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

size_t qHash(const ParticipantModel& p, size_t seed) noexcept
{
    return qHashMulti(seed, p.id, p.name, p.isHost, p.isReady, p.joinedAt.time_since_epoch().count());
}

} // namespace quorvel
