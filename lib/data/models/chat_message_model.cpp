/*
 * Converts a chat message to and from its JSON record through the shared member readers, and gives
 * it equality and a hash. The id has a second role: when it is a plain decimal number in range, it
 * supplies the sending time in place of the stored local time.
 */
#include "data/models/chat_message_model.h"

#include "data/models/json_fields.h"

#include <QHashFunctions>

namespace quorvel {

using namespace json_fields;

ChatMessageModel ChatMessageModel::fromJson(const Json& json)
{
    const Json& o = object(json);
    // Looked up directly rather than through text(), which would throw on a number or an object
    // here; everything but the exact string "system" becomes a text message.
    const auto type = o.find("type");
    const bool isSystem = type != o.end() && type->is_string() && type->get_ref<const std::string&>() == "system";
    return {
        .id = text(o, "id"),
        .roomId = text(o, "roomId"),
        .senderId = text(o, "senderId"),
        .senderName = text(o, "senderName"),
        .content = text(o, "content"),
        .sentAt = dateTime(o, "sentAt"),
        .type = isSystem ? MessageType::system : MessageType::text,
    };
}

Instant ChatMessageModel::sendingInstant() const
{
    bool isNumber = !id.isEmpty();
    // isDigit() also accepts digits of other scripts, so the bound of 128 leaves only 0 to 9.
    for (const QChar c : id)
        isNumber = isNumber && c.isDigit() && c.unicode() < 128;
    // Eighteen digits always fit in 64 bits, so the conversion cannot overflow; -1 stands for an
    // unusable id.
    const qint64 ms = isNumber && id.size() <= 18 ? id.toLongLong() : -1;
    if (ms < 0 || ms > maxInstantDistance.count())
        return sentAt;
    return Instant(std::chrono::milliseconds(ms));
}

Json ChatMessageModel::toJson() const
{
    return {
        {"id", utf8(id)},
        {"roomId", utf8(roomId)},
        {"senderId", utf8(senderId)},
        {"senderName", utf8(senderName)},
        {"content", utf8(content)},
        {"sentAt", utf8(formatLocalDateTime(sentAt))},
        {"type", type == MessageType::system ? "system" : "text"},
    };
}

bool operator==(const ChatMessageModel& a, const ChatMessageModel& b)
{
    return a.id == b.id && a.senderId == b.senderId && a.content == b.content && a.sentAt == b.sentAt;
}

// Covers the same four fields as equality, so equal messages hash alike.
size_t qHash(const ChatMessageModel& m, size_t seed) noexcept
{
    return qHashMulti(seed, m.id, m.senderId, m.content, m.sentAt.time_since_epoch().count());
}

} // namespace quorvel
