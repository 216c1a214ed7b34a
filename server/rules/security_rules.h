#pragma once

#include "rule_expression.h"
#include "server/request_auth.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::db {

// A rules file that cannot be enforced: the message names the place (the
// rule's location, and the column in its text, or the file's line and
// column).
class RulesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The security rules of a database, in the hosted service's format
// ({"rules": {...}}, comments allowed): who may read and write each
// location, and what a valid value is. `.read` and `.write` cascade: a grant
// at or above a location covers all below it. `.validate` does not: it must
// hold at every node a write adds or changes (deletions are not validated).
// The access key (RequestAuth::admin) is above the rules.
class SecurityRules {
public:
    static SecurityRules parse(std::string_view text);  // throws RulesError
    static SecurityRules load(const std::string& file); // throws RulesError

    SecurityRules(SecurityRules&&) noexcept;
    SecurityRules& operator=(SecurityRules&&) noexcept;
    ~SecurityRules();

    // Whether `auth` may read `path` as `tree` holds it at `nowMs`. With
    // `reads`, it receives the locations the granting rule read: a write to
    // none of them, nor above them, cannot take the grant back.
    bool canRead(const Path& path, const RequestAuth& auth, std::int64_t nowMs, const ValueTree& tree,
                 std::vector<Path>* reads = nullptr) const;

    // Whether `auth` may make this write (disjoint updates in stored form, as
    // one): each updated location granted, and every node it changes valid.
    bool canWrite(const std::vector<Update>& updates, const RequestAuth& auth, std::int64_t nowMs,
                  const ValueTree& tree) const;

    struct Location;

private:
    explicit SecurityRules(std::unique_ptr<Location> root);

    std::unique_ptr<Location> m_root;
};

} // namespace quorvel::db
