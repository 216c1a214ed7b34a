#include "data_view.h"

#include <set>

namespace quorvel::db::rules {
namespace {

DataView::Node classify(const Json* value)
{
    if (!value || value->is_null() || (value->is_object() && value->empty()))
        return {};
    if (value->is_object())
        return {DataView::Kind::Branch, nullptr};
    return {DataView::Kind::Leaf, value};
}

const Json* descend(const Json& value, const Path& path, std::size_t from)
{
    const Json* node = &value;
    for (std::size_t i = from; i < path.size(); ++i) {
        if (!node->is_object())
            return nullptr;
        const auto child = node->find(path[i]);
        if (child == node->end())
            return nullptr;
        node = &*child;
    }
    return node;
}

} // namespace

DataView::DataView(const ValueTree& tree, std::span<const Update> updates) : m_tree(tree), m_updates(updates) {}

DataView::Node DataView::node(const Path& path) const
{
    if (m_reads)
        m_reads->push_back(path);
    return resolve(path);
}

// As ValueTree::exchange would leave it: a value written at or above the
// location decides; below it, a value written makes the location a branch
// (even over a stored leaf), and deletions leave it as long as any child
// remains.
DataView::Node DataView::resolve(const Path& path) const
{
    bool below = false;
    bool writtenBelow = false;
    for (const Update& update : m_updates) {
        if (isPrefix(update.path, path))
            return classify(descend(update.value, path, update.path.size()));
        if (isPrefix(path, update.path)) {
            below = true;
            writtenBelow = writtenBelow || !update.value.is_null();
        }
    }
    const Json* stored = m_tree.find(path);
    if (!below)
        return classify(stored);
    if (writtenBelow)
        return {Kind::Branch, nullptr};
    if (stored && !stored->is_object())
        return classify(stored); // deleting below a leaf deletes nothing
    std::set<std::string> deleted;
    for (const Update& update : m_updates)
        if (isPrefix(path, update.path))
            deleted.insert(update.path[path.size()]);
    if (stored)
        for (const auto& [key, child] : stored->items())
            if (!deleted.contains(key))
                return {Kind::Branch, nullptr};
    Path child = path;
    child.emplace_back();
    for (const std::string& key : deleted) {
        child.back() = key;
        if (resolve(child).kind != Kind::Absent)
            return {Kind::Branch, nullptr};
    }
    return {};
}

} // namespace quorvel::db::rules
