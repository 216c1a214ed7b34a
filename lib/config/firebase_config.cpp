#include "config/firebase_config.h"

#include <array>

namespace quorvel {

namespace {
constexpr std::string_view placeholder = "VOTRE";
// The hosted service serves databases under either of these domains,
// depending on the database's region.
constexpr std::array<std::string_view, 2> hostedDomains = {"firebaseio.com", "firebasedatabase.app"};
} // namespace

bool FirebaseConfig::isConfigured()
{
    return isConfigured(apiKey, realtimeDatabaseUrl);
}

bool FirebaseConfig::isConfigured(std::string_view key, std::string_view databaseUrl)
{
    bool hosted = false;
    for (auto domain : hostedDomains)
        hosted = hosted || databaseUrl.find(domain) != std::string_view::npos;
    return !key.starts_with(placeholder) && hosted && databaseUrl.find(placeholder) == std::string_view::npos;
}

} // namespace quorvel
