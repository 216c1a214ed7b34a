/*
 * Compares secrets, and turns a request's `auth` text into the identity it acts as or the text of
 * a refusal. Having a token signer or not decides which kind of credential is accepted.
 */
#include "credentials.h"

namespace quorvel::db {

bool sameSecret(std::string_view a, std::string_view b)
{
    // The loop covers only the bytes of `a`, so without this start value "ab" would match "abc".
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return difference == 0;
}

Credentials::Credentials(std::optional<std::string> accessKey, const IdTokenSigner* tokens)
    : m_accessKey(std::move(accessKey)), m_tokens(tokens)
{}

std::variant<RequestAuth, std::string_view> Credentials::resolve(const std::optional<std::string>& auth,
                                                                 std::chrono::system_clock::time_point now) const
{
    if (!m_tokens) {
        if (!m_accessKey)
            return RequestAuth{};
        if (auth && sameSecret(*auth, *m_accessKey))
            return RequestAuth{.admin = true};
        return "Permission denied";
    }
    // With sign-in, no `auth` means an anonymous request, not a refusal; only a token that fails
    // to verify is refused.
    if (!auth)
        return RequestAuth{};
    const auto verified = m_tokens->verify(*auth, now);
    if (const auto* refused = std::get_if<IdTokenRefusal>(&verified))
        return *refused == IdTokenRefusal::Expired ? "Auth token is expired" : "Could not parse auth token.";
    const auto& claims = std::get<IdTokenClaims>(verified);
    return RequestAuth{.uid = claims.uid, .provider = claims.provider, .expiresAt = claims.expiresAt};
}

} // namespace quorvel::db
