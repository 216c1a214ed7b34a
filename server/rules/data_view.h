#pragma once

#include "server/value_tree.h"

#include <span>
#include <vector>

namespace quorvel::db::rules {

// The database as a rule reads it: the stored tree, or the tree a write
// would leave (the stored one under the write's updates), without copying
// either.
class DataView {
public:
    enum class Kind { Absent, Leaf, Branch };
    struct Node {
        Kind kind = Kind::Absent;
        const Json* leaf = nullptr; // the value of a Leaf
    };

    // `updates` are disjoint, in stored form, and must outlive the view.
    explicit DataView(const ValueTree& tree, std::span<const Update> updates = {});

    Node node(const Path& path) const;

    // Every location `node` is asked for goes to `reads` from now on (none:
    // stop); what a decision read is what can change it.
    void recordReads(std::vector<Path>* reads) { m_reads = reads; }

private:
    Node resolve(const Path& path) const;

    const ValueTree& m_tree;
    std::span<const Update> m_updates;
    std::vector<Path>* m_reads = nullptr;
};

} // namespace quorvel::db::rules
