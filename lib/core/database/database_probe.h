#pragma once

#include "core/database/firebase_rest_service.h"

#include <QCoroTask>

#include <optional>

namespace quorvel {

// What a database answered to one read made with a key.
enum class DatabaseProbeResult {
    Reachable,
    // The database answered, and refused the key.
    KeyRefused,
    // A hosted database whose project does not let users sign in anonymously;
    // only the hosted sign-in can tell.
    SignInDisabled,
    // No answer, or not the answer of a database.
    Unreachable,
    // The server's certificate was refused, so the key was not sent.
    CertificateRefused,
};

// What a probe found.
struct DatabaseProbe {
    DatabaseProbeResult result = DatabaseProbeResult::Unreachable;
    // Why, with CertificateRefused.
    std::optional<CertificateRefusal> certificate;

    bool operator==(const DatabaseProbe&) const = default;
};

// Reads a location every client may read (a room code's entry) from `server`,
// with its key, or with an anonymous user signed in with it where the
// database wants one; `client` gives the rest (time limit, sign-in services,
// where a refresh token is kept). An https server's certificate is checked as
// requests check it, against the server's pin when it has one. Never logs the
// key.
QCoro::Task<DatabaseProbe> probeDatabase(DatabaseServer server, FirebaseRestSettings client = {});

// What the server dialog says of it.
QString probeResultText(const DatabaseProbe& probe);

} // namespace quorvel
