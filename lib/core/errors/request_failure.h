#pragma once

#include <QString>

namespace quorvel {

// Why the certificate an https database presented was refused. The request
// never went out: the key travels in its URL.
enum class CertificateRefusal {
    // A pin names the certificate to expect, and this is another one.
    NotThePinnedOne,
    // Out of its dates (expired, or not yet valid).
    Expired,
    // No authority the system trusts vouches for it, or it names another host.
    Unverified,
};

// What kept a database request from its answer, as far as a person can act
// on it. Carried by the failures the services return, so that a screen picks
// its message from the failure itself.
struct RequestFailure {
    enum class Cause {
        // The key is not the one the database, or the hosted project's
        // sign-in service, takes.
        KeyRefused,
        // The hosted project does not let users sign in anonymously.
        SignInDisabled,
        CertificateRefused,
        // No answer: the server or the sign-in service could not be reached.
        Unreachable,
        // The answer did not come within the time limit.
        Timeout,
    };

    Cause cause = Cause::Unreachable;
    // KeyRefused: by the hosted project's sign-in service, not the database.
    bool atSignIn = false;
    // CertificateRefused: why.
    CertificateRefusal certificate = CertificateRefusal::Unverified;

    bool operator==(const RequestFailure&) const = default;
};

// What a database that refuses the key is said to do, in French.
QString keyRefusalText();

} // namespace quorvel
