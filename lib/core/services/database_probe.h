#pragma once

#include "core/services/firebase_rest_service.h"

#include <QCoroTask>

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
};

// Reads a location every client may read (a room code's entry) from `server`,
// with its key, or with an anonymous user signed in with it where the
// database wants one; `client` gives the rest (time limit, sign-in services,
// where a refresh token is kept). Never logs the key.
QCoro::Task<DatabaseProbeResult> probeDatabase(DatabaseServer server, FirebaseRestSettings client = {});

// The result as the server dialog says it.
QString probeResultText(DatabaseProbeResult result);

} // namespace quorvel
