#pragma once

#include "command_line.h"
#include "credentials.h"
#include "database.h"
#include "request_auth.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>

#include <optional>
#include <variant>

namespace quorvel::db {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Turns REST requests into database reads and writes. Replies follow the
// hosted service: JSON bodies, {"error" : "..."} on failure, writes answered
// once durable.
class RequestHandler {
public:
    // With `tokens`, requests carry the ID tokens of users signed in here
    // (see Credentials).
    RequestHandler(Database& database, const ServerOptions& options, const IdTokenSigner* tokens);

    static bool wantsStream(const Request& request);

    // The reply to a request its head alone refuses (no key, a target that
    // is not served), so that its body need not be read; nothing otherwise.
    std::optional<Response> refuseHead(const Request& head) const;

    // What a stream request watches and for whom, or the error reply to send.
    struct StreamTarget {
        Watch watch;
        RequestAuth auth;
    };
    std::variant<StreamTarget, Response> streamTarget(const Request& request) const;

    boost::asio::awaitable<Response> handle(const Request& request);

private:
    struct Target {
        Path path;
        std::string print;             // "", "silent" or "pretty"
        std::optional<KeyQuery> query; // reads only
        RequestAuth auth;
    };

    std::variant<Target, Response> parseTarget(const Request& request) const;
    Response read(const Request& request, const Target& target) const;
    boost::asio::awaitable<Response> put(const Request& request, const Target& target);
    boost::asio::awaitable<Response> patch(const Request& request, const Target& target);
    boost::asio::awaitable<Response> remove(const Request& request, const Target& target);
    std::optional<Response> checkPrecondition(const Request& request, const Path& path) const;
    bool mayRead(const Target& target) const;
    bool mayWrite(const Target& target, const std::vector<Update>& updates, std::int64_t nowMs) const;
    boost::asio::awaitable<bool> apply(const Path& base, std::vector<Update> updates, bool isPatch);

    Database& m_database;
    const ServerOptions& m_options;
    Credentials m_credentials;
};

// An error reply: `status` with {"error" : "<message>"}.
Response errorResponse(const Request& request, http::status status, std::string_view message);

} // namespace quorvel::db
