#pragma once

#include "store.h"

#include <cstddef>
#include <vector>

namespace quorvel::db {

// Keeps each room's chat (rooms/{roomId}/messages) to its newest messages,
// newest by key in the order of orderBy="$key" (message ids are times), so
// that nobody can fill the disk through one room.
class MessageBound {
public:
    explicit MessageBound(std::size_t maxMessages) : m_maxMessages(maxMessages) {}

    // The deletions bringing one chat back within the bound.
    struct Trim {
        Path chat;
        std::vector<Update> removals;
    };

    // The trims for the chats that a write replacing the locations
    // `written`, already applied to `tree`, may have grown past the bound.
    std::vector<Trim> trims(const ValueTree& tree, const std::vector<Path>& written) const;

private:
    std::size_t m_maxMessages;
};

} // namespace quorvel::db
