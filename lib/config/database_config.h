#pragma once

#include "common/invite.h"
#include "config/database_server.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>
#include <variant>

namespace quorvel {

// The database this run talks to. The build's values (FirebaseConfig) are the
// defaults; the user's saved choice overrides them, the environment overrides
// that, and the command line overrides the environment. The key never comes
// from the command line itself, where other users could read it, except
// inside an invite, which names its own server. A certificate pin comes only
// with the server it was given for: an invite's, or the saved choice's.
struct DatabaseConfig {
    // Where the database URL came from.
    enum class Origin { CommandLine, Invite, Environment, SavedSettings, Build };

    DatabaseServer server;
    QString projectId;
    Origin urlOrigin = Origin::Build;

    // Where each value may come from at start-up.
    struct Sources {
        std::optional<QString> urlOption;
        std::optional<QString> apiKeyFile;
        // An invite given on the command line: its server and key.
        std::optional<invite::Invite> invite;
        QProcessEnvironment environment;
        // The database chosen in the application, kept in the user's settings.
        std::optional<DatabaseServer> saved;
    };

    static DatabaseConfig buildDefaults();
    // The effective configuration, or the French reason it cannot be made (an
    // unreadable or empty key file, a URL that is not http(s)://host).
    // A key goes only to the server it was given with: the saved key with the
    // saved URL, an invite's key (or none) with the invite's server; so does
    // a pin.
    static std::variant<DatabaseConfig, QString> resolve(const Sources& sources);

    // The URL without a trailing slash, or nothing when it is not an http(s)
    // URL of a host with nothing but a port.
    static std::optional<QString> baseUrl(const QString& text);

    // The build-time test of FirebaseConfig, on these values.
    bool isConfigured() const;

    // The start-up line that says which database this is and where its URL
    // came from; never the key.
    QString originLine() const { return originLine(server.databaseUrl, urlOrigin); }
    static QString originLine(const QString& databaseUrl, Origin origin);
};

} // namespace quorvel
