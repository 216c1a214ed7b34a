#pragma once

#include "core/database/database_query.h"
#include "core/database/event_stream.h"
#include "core/utils/json.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// A location's value as listeners see it, shared and never changed; null
// when the location holds nothing.
using JsonSnapshot = std::shared_ptr<const Json>;

// The watch's copy of a location's value, kept up to date by the database's
// put and patch events. It may keep only some children of the location (the
// ones its listener reads), or only a query's window of them. Snapshots share
// the value until the next change, which copies it only while an earlier
// snapshot is still held.
class WatchedValue {
public:
    // Children of the location to keep; none keeps it whole.
    explicit WatchedValue(std::vector<std::string> children = {}) : m_children(std::move(children)) {}
    explicit WatchedValue(DatabaseQuery window) : m_window(window) {}

    // False when the event changed nothing that is kept.
    bool apply(const DatabaseEvent& event);

    JsonSnapshot snapshot() const { return m_value; }

private:
    bool kept(const std::string& child) const;
    bool applyUnbounded(const DatabaseEvent& event);
    // Replaces the value at `path`; null data removes it.
    bool put(std::span<const std::string> path, const Json& data);
    void remove(std::span<const std::string> path);
    // The value itself, to change in place: first copied if a snapshot
    // shares it.
    Json& own();

    std::vector<std::string> m_children;
    std::optional<DatabaseQuery> m_window;
    std::shared_ptr<Json> m_value;
};

} // namespace quorvel
