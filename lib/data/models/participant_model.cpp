#include "data/models/participant_model.h"

#include "data/models/json_fields.h"

#include <QHashFunctions>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

namespace {

// An array index as the database keeps it: "0", or digits without a leading zero.
bool isIndexKey(const std::string& key)
{
    return !key.empty() && std::all_of(key.cbegin(), key.cend(), [](char c) { return c >= '0' && c <= '9'; }) &&
           (key.size() == 1 || key.front() != '0');
}

// A list with missing indices comes back from the database as an object keyed
// by them: its entries in index order, as the hosted database gives such a
// list. An object with any other key is no list.
std::vector<const Json*> entriesOfIndexedObject(const Json& object)
{
    std::vector<std::pair<const std::string*, const Json*>> indexed;
    indexed.reserve(object.size());
    for (auto it = object.cbegin(); it != object.cend(); ++it) {
        if (!isIndexKey(it.key()))
            throw RecordFormatError("\"participants\": expected an array, got an object with the key " + it.key());
        indexed.emplace_back(&it.key(), &it.value());
    }
    // Canonical decimal texts order by length, then as text.
    std::sort(indexed.begin(), indexed.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first->size(), std::string_view(*a.first)) <
               std::pair(b.first->size(), std::string_view(*b.first));
    });
    std::vector<const Json*> entries;
    entries.reserve(indexed.size());
    for (const auto& [key, value] : indexed)
        entries.push_back(value);
    return entries;
}

} // namespace

QList<ParticipantModel> ParticipantModel::listFromJson(const Json* json)
{
    if (!json || json->is_null())
        return {};
    std::vector<const Json*> entries;
    if (json->is_object()) {
        entries = entriesOfIndexedObject(*json);
    } else if (json->is_array()) {
        for (const Json& entry : *json)
            entries.push_back(&entry);
    } else {
        throw RecordFormatError(std::string("\"participants\": expected an array, got ") + json->type_name());
    }
    QList<ParticipantModel> participants;
    participants.reserve(static_cast<qsizetype>(entries.size()));
    for (const Json* entry : entries)
        participants.append(fromJson(*entry));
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
