#include "core/database/watched_value.h"

#include <algorithm>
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

bool WatchedValue::apply(const DatabaseEvent& event)
{
    const bool changed = applyUnbounded(event);
    if (changed && m_window && m_value && m_value->is_object() && m_value->size() > m_window->limitToLast)
        m_window->keepWindow(own());
    return changed;
}

bool WatchedValue::applyUnbounded(const DatabaseEvent& event)
{
    if (event.kind == DatabaseEvent::Kind::Put)
        return put(event.path, event.data);
    // A patch replaces each named child in turn. A member name holding "/"
    // addresses a deeper location, as in the database's multi-location updates.
    bool changed = false;
    for (const auto& [name, data] : event.data.items()) {
        std::vector<std::string> childPath = event.path;
        for (auto& key : eventPathKeys(name))
            childPath.push_back(std::move(key));
        changed = put(childPath, data) || changed;
    }
    return changed;
}

bool WatchedValue::kept(const std::string& child) const
{
    return m_children.empty() || std::find(m_children.begin(), m_children.end(), child) != m_children.end();
}

bool WatchedValue::put(std::span<const std::string> path, const Json& data)
{
    if (!path.empty() && !kept(path.front()))
        return false;
    if (data.is_null()) {
        remove(path);
        return true;
    }
    if (path.empty()) {
        if (m_children.empty() || !data.is_object()) {
            m_value = std::make_shared<Json>(data);
            return true;
        }
        auto value = std::make_shared<Json>(Json::object());
        for (const std::string& child : m_children) {
            if (const auto found = data.find(child); found != data.end())
                (*value)[child] = *found;
        }
        m_value = value->empty() ? nullptr : std::move(value);
        return true;
    }
    Json* node = &own();
    for (const auto& key : path) {
        makeMap(*node);
        node = &(*node)[key];
    }
    *node = data;
    return true;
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
    Json* node = &own();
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

Json& WatchedValue::own()
{
    if (!m_value)
        m_value = std::make_shared<Json>(Json::object());
    else if (m_value.use_count() > 1)
        m_value = std::make_shared<Json>(*m_value);
    return *m_value;
}

} // namespace quorvel
