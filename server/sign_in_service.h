#pragma once

#include <utility> // before Asio: its awaitable header needs it with GCC 12

#include "account_store.h"
#include "episode_log.h"
#include "id_token.h"
#include "sign_up_limit.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <string>

namespace quorvel::db {

// The anonymous sign-up and token refresh services, with the paths, request
// and answer shapes of the hosted sign-in service, served beside the
// database: POST /v1/accounts:signUp?key=KEY and POST /v1/token?key=KEY. The
// sign-up key is the server's access key; the ID tokens it hands out are
// what database requests then carry as `auth`.
class SignInService {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    struct Settings {
        std::string key;
        std::chrono::seconds tokenLifetime{3600};
        std::size_t signUpsPerAddressPerHour = 100;
        std::size_t signUpsPerHour = 1000;
    };

    // The signing secret kept beside the data file
    // (quorvel-db.sqlite3 → quorvel-db.id-token.key).
    static std::string secretFileFor(const std::string& dataFile);

    // Loads or makes the signing secret and opens the accounts. Throws
    // std::runtime_error.
    SignInService(boost::asio::io_context& loop, const std::string& dataFile, Settings settings);

    // Whether the request is for this service rather than the database.
    static bool serves(const Request& request);

    Response handle(const Request& request, const boost::asio::ip::address& peer);

    const IdTokenSigner& tokens() const { return m_tokens; }

private:
    Response signUp(const Request& request, const boost::asio::ip::address& peer);
    Response refresh(const Request& request);
    IdTokenClaims claimsFor(const std::string& uid) const;

    Settings m_settings;
    IdTokenSigner m_tokens;
    AccountStore m_accounts;
    SignUpLimit m_limit;
    EpisodeLog m_refusedSignUps;
};

} // namespace quorvel::db
