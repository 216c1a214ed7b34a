#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel::db {

// What a signed ID token says of its user.
struct IdTokenClaims {
    std::string uid;
    std::string provider;
    std::chrono::system_clock::time_point issuedAt;
    std::chrono::system_clock::time_point expiresAt;

    bool operator==(const IdTokenClaims&) const = default;
};

// Why a text is not a token to take.
enum class IdTokenRefusal {
    // Not a token this server signed: malformed, another algorithm, a
    // signature that does not match, claims missing.
    Invalid,
    // Signed here, but past its expiry.
    Expired,
};

// Signs and checks the ID tokens of the users this server signs in: JWTs
// (RFC 7519) under HMAC-SHA256 with a secret only this server holds. Nobody
// else needs to check them, so a shared-key MAC is enough, and it keeps
// tokens short.
class IdTokenSigner {
public:
    explicit IdTokenSigner(std::string secret);

    std::string sign(const IdTokenClaims& claims) const;
    // Whole seconds: a token's times are, and `now` is compared with them.
    std::variant<IdTokenClaims, IdTokenRefusal> verify(std::string_view token,
                                                       std::chrono::system_clock::time_point now) const;

private:
    std::string mac(std::string_view signedPart) const;

    std::string m_secret;
};

// Base64url without padding, as JWTs and random tokens are written.
std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);

} // namespace quorvel::db
