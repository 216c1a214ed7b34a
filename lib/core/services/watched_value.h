#pragma once

#include "core/services/event_stream.h"
#include "core/utils/json.h"

#include <optional>
#include <span>
#include <string>

namespace quorvel {

// The watch's copy of a location's whole value, kept up to date by the
// database's put and patch events.
class WatchedValue {
public:
    void apply(const DatabaseEvent& event);

    // Nothing when the location holds nothing.
    const std::optional<Json>& value() const noexcept { return m_value; }

private:
    // Replaces the value at `path`; null data removes it.
    void put(std::span<const std::string> path, const Json& data);
    void remove(std::span<const std::string> path);

    std::optional<Json> m_value;
};

} // namespace quorvel
