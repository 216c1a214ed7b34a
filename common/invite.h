#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// An invite is one text that carries all a friend needs to reach a database,
// and a room on it:
//
//   quorvel://HOST[:PORT][/CODE][?key=KEY][&tls=system|&tls=sha256:PIN][&signin=anonymous]
//
// HOST is a DNS name, an IPv4 address or a bracketed IPv6 address. The
// database is reached over https when HOST is a hosted database's or when
// `tls` is given, over plain http otherwise. With `tls=system` the server's
// certificate must be one the system trusts; with `tls=sha256:PIN` it must be
// exactly the certificate whose DER form has that SHA-256, and no other; PORT defaults to 443 over https
// and to quorvel-db's 8914 over http. CODE is a room code. KEY, percent-encoded,
// is the database's access key. With `signin=anonymous`, KEY is no database
// credential but the key to sign in with: the reader signs up as an anonymous
// user on the database's own host (/v1/accounts:signUp) and sends that user's
// ID token as `auth`; it needs a KEY. Anything else (another parameter or value, a
// repeated one, a longer path, user info, a fragment) is refused, never
// ignored: a parameter a newer version adds may change how the key travels,
// and an older one must not send the key where the inviter did not mean it to.
namespace quorvel::invite {

inline constexpr std::string_view scheme = "quorvel";
inline constexpr std::uint16_t plainDefaultPort = 8914;
inline constexpr std::uint16_t tlsDefaultPort = 443;
inline constexpr std::string_view roomCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t roomCodeLength = 6;
inline constexpr std::size_t maxTextBytes = 2048;

struct Invite {
    // A name in lower case, IPv4, or IPv6 without its brackets.
    std::string host;
    std::uint16_t port = plainDefaultPort;
    // https: verified with the system's trust, or against `pin`.
    bool tls = false;
    // Empty: the database asks for no key.
    std::string key;
    // Empty: no room yet (a server's invite).
    std::string code;
    // The SHA-256 of the server's certificate, 64 lower-case hexadecimal
    // digits; empty: the system's trust decides.
    std::string pin;
    // The key signs an anonymous user in, whose ID token requests carry.
    bool signIn = false;

    // http(s)://HOST[:PORT], the port left out when it is the URL scheme's
    // own (80 or 443).
    std::string databaseUrl() const;
    // HOST, bracketed when IPv6, with ":PORT" when asked for.
    std::string authority(bool withPort) const;

    bool operator==(const Invite&) const = default;
};

// Why a text is no invite.
enum class Problem {
    // Not quorvel://, or too long.
    NotAnInvite,
    Host,
    Port,
    // A path that is not one room code.
    Code,
    Key,
    // A parameter or value this version does not know, repeated, or malformed.
    Parameter,
};

// A certificate's SHA-256 as people copy it (upper or lower case, with or
// without the colons `openssl x509 -fingerprint -sha256` puts between the
// bytes) as 64 lower-case hexadecimal digits; nothing when it is not one.
std::optional<std::string> normalizedPin(std::string_view text);

// Surrounding white space is ignored; the scheme and the code may be in any
// letter case.
std::variant<Invite, Problem> parse(std::string_view text);

// The invite's text, naming its port unless it is https on 443; nothing when
// a field could not be read back (a host, code or key that parse refuses,
// plain http to a hosted database, or a sign-in without a key).
std::optional<std::string> format(const Invite& invite);

} // namespace quorvel::invite
