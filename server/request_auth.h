#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quorvel::db {

// Whom a request speaks for, as the rules see it.
struct RequestAuth {
    // The server's access key: like the hosted database's secret, it is
    // above the rules.
    bool admin = false;
    // A signed-in user; none for a request without credentials.
    std::optional<std::string> uid;
    std::string provider;
    // When the user's ID token stops being valid; none for the key or no
    // credentials. A stream opened with it is revoked then.
    std::optional<std::chrono::system_clock::time_point> expiresAt;
};

} // namespace quorvel::db
