#pragma once

#include <QString>

namespace quorvel {

// Which database requests go to, the key they carry, and the certificate pin
// its https connections are checked against.
struct DatabaseServer {
    // Scheme and host, maybe a port; no trailing slash.
    QString databaseUrl;
    // Empty: the database asks for none.
    QString apiKey;
    // With https: the SHA-256 of the one certificate the database may
    // present (64 lower-case hexadecimal digits); empty: the system's
    // authorities decide.
    QString certificatePin;
    // The key signs an anonymous user in on the database's own server, and
    // requests carry that user's ID token rather than the key.
    bool signIn = false;

    bool operator==(const DatabaseServer&) const = default;
};

} // namespace quorvel
