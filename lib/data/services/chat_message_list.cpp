/*
 * Turns successive values of a chat node into a sorted, trimmed list of messages, parsing just
 * what differs from the value before. The entries kept from one update are the cache for the next,
 * so one instance must serve a single room.
 */
#include "data/services/chat_message_list.h"

#include "core/errors/app_exception.h"
#include "core/utils/app_logger.h"

#include <algorithm>
#include <utility>

namespace quorvel {

QList<ChatMessageModel> ChatMessageList::update(const Json* node)
{
    // Built afresh from the node, so that what left it goes.
    std::unordered_map<std::string, Entry> entries;
    QList<ChatMessageModel> messages;
    if (node && node->is_object()) {
        for (const auto& [key, stored] : node->items()) {
            // A member that is no object is no message, without a word.
            if (!stored.is_object())
                continue;
            // Moving out of m_entries is fine here, as each key comes once and the old map is
            // replaced below.
            const auto known = m_entries.find(key);
            Entry entry = known != m_entries.end() && known->second.stored == stored ? std::move(known->second)
                                                                                     : read(key, stored);
            if (entry.message)
                messages.append(*entry.message);
            entries.insert_or_assign(key, std::move(entry));
        }
    }
    m_entries = std::move(entries);

    // Messages of the same instant keep the node's order.
    std::stable_sort(messages.begin(), messages.end(), [](const ChatMessageModel& a, const ChatMessageModel& b) {
        return a.sendingInstant() < b.sendingInstant();
    });
    // Of 130 messages the first 30, the oldest, go.
    if (messages.size() > maxMessages)
        messages.remove(0, messages.size() - maxMessages);
    return messages;
}

// A failure is kept with its stored value too, so update finds it unchanged and neither parses nor
// logs it again.
ChatMessageList::Entry ChatMessageList::read(const std::string& key, const Json& stored)
{
    try {
        return {stored, ChatMessageModel::fromJson(stored)};
    } catch (...) {
        AppLogger::error(u"parse message " % QString::fromStdString(key), exceptionText(std::current_exception()));
        return {stored, std::nullopt};
    }
}

} // namespace quorvel
