// Stored records read from whatever JSON another client may have written:
// a read either fails with RecordFormatError or gives a record that is
// written and read back to an equal record.
#include "data/models/chat_message_model.h"
#include "data/models/json_fields.h"
#include "data/models/participant_model.h"
#include "data/models/room_model.h"
#include "data/models/sync_state_model.h"

#include <cstdint>
#include <cstdlib>

using namespace quorvel;

namespace {

template <typename Record>
void readAndRoundTrip(const Json& json)
{
    std::optional<Record> record;
    try {
        record = Record::fromJson(json);
    } catch (const RecordFormatError&) {
        return;
    }
    const Json written = Json::parse(encodeJson(record->toJson()));
    if (!(Record::fromJson(written) == *record))
        std::abort();
}

void readAll(const Json& json)
{
    readAndRoundTrip<RoomModel>(json);
    readAndRoundTrip<ParticipantModel>(json);
    readAndRoundTrip<SyncStateModel>(json);
    readAndRoundTrip<ChatMessageModel>(json);
    try {
        static_cast<void>(ParticipantModel::listFromJson(&json));
    } catch (const RecordFormatError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Json json = Json::parse(data, data + size, nullptr, false);
    if (json.is_discarded())
        return 0;
    readAll(json);
    // Locations holding many records, as a room's messages.
    if (json.is_object()) {
        for (const auto& [key, child] : json.items())
            readAll(child);
    }
    return 0;
}
