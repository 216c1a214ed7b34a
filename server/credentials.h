#pragma once

#include "id_token.h"
#include "request_auth.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel::db {

// Constant time, so a network peer learns nothing from reply timing.
bool sameSecret(std::string_view a, std::string_view b);

// Whom a request's `auth` makes it speak for. Without sign-in, the access key
// is the one credential (above the rules), and a server without a key lets
// anyone in. With sign-in (`tokens`), requests carry the ID tokens it
// signed, or nothing; the key then only signs users up, and as `auth` it is
// refused like any other text that is no token, as the hosted database
// refuses its Web API key.
class Credentials {
public:
    Credentials(std::optional<std::string> accessKey, const IdTokenSigner* tokens);

    bool signsIn() const { return m_tokens != nullptr; }

    // The request's auth, or the text of its 401 refusal.
    std::variant<RequestAuth, std::string_view> resolve(const std::optional<std::string>& auth,
                                                        std::chrono::system_clock::time_point now) const;

private:
    std::optional<std::string> m_accessKey;
    const IdTokenSigner* m_tokens;
};

} // namespace quorvel::db
