#pragma once

#include "core/utils/json.h"

#include <QByteArray>

#include <cstddef>
#include <string_view>

namespace quorvel {

// A read of a location's last children in the order of their keys, as the
// database serves it on GET and on event streams: the window, not the whole
// location. A stream then tells of the window alone, and of a child pushed
// out of it as a deletion.
struct DatabaseQuery {
    // At least 1, as the database requires.
    std::size_t limitToLast = 1;

    // The request's query parameters, percent-encoded as the database decodes
    // them: orderBy=%22%24key%22&limitToLast=N.
    QByteArray parameters() const;
    // Drops from `value` the children outside the window, so that a server
    // that ignores the query, or sends more than it should, costs no more
    // than the window.
    void keepWindow(Json& value) const;

    bool operator==(const DatabaseQuery&) const = default;
};

} // namespace quorvel
