#pragma once

#include "core/utils/json.h"
#include "data/models/chat_message_model.h"

#include <QList>

#include <optional>
#include <string>
#include <unordered_map>

namespace quorvel {

// The listed messages of one room's chat (oldest first, at most the latest
// 100), from each value of the room's message node in turn. A stored message
// is read when it arrives or changes, never again on a later value; one that
// leaves the node (pushed out of the watched window) is forgotten.
class ChatMessageList {
public:
    static constexpr qsizetype maxMessages = 100;

    // The node's content (null: none) as the list.
    QList<ChatMessageModel> update(const Json* node);

private:
    struct Entry {
        Json stored;
        // None when it cannot be read: logged once, then left out.
        std::optional<ChatMessageModel> message;
    };

    static Entry read(const std::string& key, const Json& stored);

    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace quorvel
