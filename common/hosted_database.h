#pragma once

#include <array>
#include <string_view>

namespace quorvel {

// The hosted service serves databases under either of these domains,
// depending on the database's region.
inline constexpr std::array<std::string_view, 2> hostedDatabaseDomains = {"firebaseio.com", "firebasedatabase.app"};

// True for a host name under one of those domains (any letter case). Such a
// database is only ever reached over https.
bool isHostedDatabaseHost(std::string_view host);

} // namespace quorvel
