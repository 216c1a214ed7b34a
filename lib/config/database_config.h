#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>
#include <variant>

namespace quorvel {

// The database this run talks to. The build's values (FirebaseConfig) are the
// defaults; the environment overrides them, and the command line overrides
// the environment. The key never comes from the command line itself, where
// other users could read it: only from a file the command line names.
struct DatabaseConfig {
    QString realtimeDatabaseUrl;
    QString apiKey;
    QString projectId;

    // Where each value may come from at start-up.
    struct Sources {
        std::optional<QString> urlOption;
        std::optional<QString> apiKeyFile;
        QProcessEnvironment environment;
    };

    static DatabaseConfig buildDefaults();
    // The effective configuration, or the French reason it cannot be made (an
    // unreadable or empty key file, a URL that is not http(s)://host).
    static std::variant<DatabaseConfig, QString> resolve(const Sources& sources);

    // The build-time test of FirebaseConfig, on these values.
    bool isConfigured() const;
};

} // namespace quorvel
