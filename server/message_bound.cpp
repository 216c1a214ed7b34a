/*
 * Works out which chats a set of writes may have filled past the limit, and which messages have to
 * go. trims() maps the written paths to chats, counts each chat in the tree and returns the
 * removals as paths with a null value; it changes nothing itself, so applying them is up to the
 * caller.
 */
#include "message_bound.h"

#include "query.h"

#include <set>

namespace quorvel::db {
namespace {

constexpr std::string_view roomsKey = "rooms";
constexpr std::string_view messagesKey = "messages";

Path chatOf(const std::string& roomId)
{
    return {std::string(roomsKey), roomId, std::string(messagesKey)};
}

// The chats a write at `path` can reach: its room's, or every room's when
// it replaces all rooms at once.
void addChatsReached(const ValueTree& tree, const Path& path, std::set<Path>& chats)
{
    // Writes at rooms/r1 and rooms/r1/messages/m1 both add rooms/r1/messages; one at rooms/r1/name
    // adds nothing.
    if (path.size() >= 2 && path[0] == roomsKey && (path.size() == 2 || path[2] == messagesKey)) {
        chats.insert(chatOf(path[1]));
    } else if (path.empty() || (path.size() == 1 && path[0] == roomsKey)) {
        const Json* rooms = tree.find({std::string(roomsKey)});
        if (rooms && rooms->is_object())
            for (const auto& [roomId, room] : rooms->items())
                chats.insert(chatOf(roomId));
    }
}

} // namespace

std::vector<MessageBound::Trim> MessageBound::trims(const ValueTree& tree, const std::vector<Path>& written) const
{
    // A set, so that several writes to one chat give a single Trim.
    std::set<Path> chats;
    for (const Path& path : written)
        addChatsReached(tree, path, chats);

    std::vector<Trim> trims;
    for (const Path& chat : chats) {
        const Json* messages = tree.find(chat);
        if (!messages || !messages->is_object() || messages->size() <= m_maxMessages)
            continue;
        KeyQuery oldest;
        // With a limit of 100 and 103 messages, the first 3 by key are removed. Smaller chats were
        // skipped above, so the subtraction cannot wrap.
        oldest.limitToFirst = messages->size() - m_maxMessages;
        const Json removed = window(messages, oldest);
        Trim& trim = trims.emplace_back(Trim{chat, {}});
        for (const auto& [messageId, message] : removed.items()) {
            Path path = chat;
            path.push_back(messageId);
            trim.removals.push_back({std::move(path), Json()});
        }
    }
    return trims;
}

} // namespace quorvel::db
