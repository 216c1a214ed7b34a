#pragma once

#include "core/utils/json.h"
#include "data/models/chat_message_model.h"

#include <QList>
#include <QStringList>

#include <string>

// A chat message as the database stores it, in room "r". The sender's name is
// its id with "-name", so a test can tell which of the two a screen shows.
inline quorvel::Json storedChatMessage(const std::string& id, const std::string& senderId, const std::string& sentAt,
                                       const std::string& content, const std::string& type = "text")
{
    return quorvel::Json{
        {"id", id},           {"roomId", "r"},    {"senderId", senderId}, {"senderName", senderId + "-name"},
        {"content", content}, {"sentAt", sentAt}, {"type", type}};
}

// The contents of the messages, in their order.
inline QStringList messageContents(const QList<quorvel::ChatMessageModel>& messages)
{
    QStringList contents;
    for (const quorvel::ChatMessageModel& message : messages)
        contents.append(message.content);
    return contents;
}
