#include "core/services/watched_value.h"

#include <vector>

namespace quorvel {

namespace {

// Walking down a path turns a missing step, or a step that is neither a map
// nor a list, into an empty map. Lists are never addressed by the program's
// own writes; one that is walked into becomes the map the database stores it
// as (its indices as keys, holes left out).
void makeMap(Json& node)
{
    if (node.is_object())
        return;
    Json map = Json::object();
    if (node.is_array()) {
        for (std::size_t index = 0; index < node.size(); ++index) {
            if (!node[index].is_null())
                map[std::to_string(index)] = std::move(node[index]);
        }
    }
    node = std::move(map);
}

} // namespace

void WatchedValue::apply(const DatabaseEvent& event)
{
    if (event.kind == DatabaseEvent::Kind::Put) {
        put(event.path, event.data);
        return;
    }
    // A patch replaces each named child in turn. A member name holding "/"
    // addresses a deeper location, as in the database's multi-location updates.
    for (const auto& [name, data] : event.data.items()) {
        std::vector<std::string> childPath = event.path;
        for (auto& key : eventPathKeys(name))
            childPath.push_back(std::move(key));
        put(childPath, data);
    }
}

void WatchedValue::put(std::span<const std::string> path, const Json& data)
{
    if (data.is_null()) {
        remove(path);
        return;
    }
    if (path.empty()) {
        m_value = data;
        return;
    }
    if (!m_value)
        m_value = Json::object();
    Json* node = &*m_value;
    for (const auto& key : path) {
        makeMap(*node);
        node = &(*node)[key];
    }
    *node = data;
}

void WatchedValue::remove(std::span<const std::string> path)
{
    if (path.empty() || !m_value) {
        m_value.reset();
        return;
    }
    // The maps passed on the way down, from the location to the parent of the
    // removed child.
    std::vector<Json*> parents;
    Json* node = &*m_value;
    for (std::size_t depth = 0; depth + 1 < path.size(); ++depth) {
        makeMap(*node);
        parents.push_back(node);
        node = &(*node)[path[depth]];
    }
    makeMap(*node);
    parents.push_back(node);
    node->erase(path.back());

    // A map left without children goes as well, up to the location itself.
    for (std::size_t depth = parents.size() - 1; depth > 0 && parents[depth]->empty(); --depth)
        parents[depth - 1]->erase(path[depth - 1]);
    if (m_value->empty())
        m_value.reset();
}

} // namespace quorvel
