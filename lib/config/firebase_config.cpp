/*
 * Judges from the text alone whether a key and a database URL are filled in for a hosted database;
 * nothing is contacted.
 */
#include "config/firebase_config.h"

#include "common/hosted_database.h"

namespace quorvel {

namespace {
constexpr std::string_view placeholder = "VOTRE";
} // namespace

bool FirebaseConfig::isPlaceholder(std::string_view value)
{
    return value.starts_with(placeholder);
}

bool FirebaseConfig::isConfigured()
{
    return isConfigured(apiKey, realtimeDatabaseUrl);
}

bool FirebaseConfig::isConfigured(std::string_view key, std::string_view databaseUrl)
{
    bool hosted = false;
    for (auto domain : hostedDatabaseDomains)
        hosted = hosted || databaseUrl.find(domain) != std::string_view::npos;
    // The placeholder counts anywhere in the URL but only at the start of the key; an empty key
    // passes.
    return !isPlaceholder(key) && hosted && databaseUrl.find(placeholder) == std::string_view::npos;
}

} // namespace quorvel
