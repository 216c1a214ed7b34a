#pragma once

#include "core/utils/json.h"
#include "data/models/date_time.h"

#include <QString>

namespace quorvel {

enum class MessageType { text, system };

// One chat message of a room: a user's text or a notice. A value.
struct ChatMessageModel {
    QString id;
    QString roomId;
    QString senderId;
    QString senderName;
    QString content;
    Instant sentAt{};
    MessageType type = MessageType::text;

    // Throws RecordFormatError when a text member has another JSON type;
    // "type" never fails the read.
    static ChatMessageModel fromJson(const Json& json);
    Json toJson() const;

    // When it was sent, the same on every machine: the instant its id names
    // (milliseconds since the epoch), where `sentAt` is a local time without
    // zone; `sentAt` only for an id that is no such number.
    Instant sendingInstant() const;

    // Equal messages have the same id, sender id, content and sending instant.
    friend bool operator==(const ChatMessageModel& a, const ChatMessageModel& b);
};

size_t qHash(const ChatMessageModel& message, size_t seed = 0) noexcept;

} // namespace quorvel
