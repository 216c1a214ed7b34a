/*
 * Compares host names in lower case and requires a dot before the domain: "x.firebaseio.com"
 * matches, while "xfirebaseio.com" and the bare domain do not.
 */
#include "common/hosted_database.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace quorvel {

bool isHostedDatabaseHost(std::string_view host)
{
    std::string lower(host);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return std::ranges::any_of(hostedDatabaseDomains, [&lower](std::string_view domain) {
        return lower.size() > domain.size() && lower.ends_with(domain) &&
               lower[lower.size() - domain.size() - 1] == '.';
    });
}

} // namespace quorvel
