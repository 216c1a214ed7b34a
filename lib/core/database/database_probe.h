#pragma once

#include "core/database/firebase_rest_service.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quorvel {

// A namespace of its own so that QML reads the results by name
// (DatabaseProbe.KeyRefused).
namespace databaseProbe {
Q_NAMESPACE
QML_NAMED_ELEMENT(DatabaseProbe)

// What a database answered to one read made with a key.
enum class Result {
    // The database answered, and refuses a read without the key.
    Reachable,
    // The database answered a read without any key: it takes every key.
    Open,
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
Q_ENUM_NS(Result)

} // namespace databaseProbe

using DatabaseProbeResult = databaseProbe::Result;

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
