#pragma once

#include "value_tree.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel::db {

// A read of some of a location's children, chosen by key: orderBy="$key"
// with startAt / endAt / equalTo (keys) and limitToFirst / limitToLast.
struct KeyQuery {
    std::optional<std::string> startAt;
    std::optional<std::string> endAt;
    std::optional<std::size_t> limitToFirst;
    std::optional<std::size_t> limitToLast;

    // One text per distinct query, so that watchers can share a window.
    std::string canonical() const;
};

// The query of a request's filter parameters (orderBy, startAt, endAt,
// equalTo, limitToFirst, limitToLast; values already percent-decoded, as
// JSON), none when it has none, or the text of the 400 reply. `location` is
// the request's path, which the reply to an unindexed order names.
std::variant<std::optional<KeyQuery>, std::string> parseKeyQuery(const std::map<std::string, std::string>& filters,
                                                                 const Path& location);

// The children of `stored` that `query` selects, in stored form: an object,
// or null when none (a leaf has no children).
Json window(const Json* stored, const KeyQuery& query);

} // namespace quorvel::db
