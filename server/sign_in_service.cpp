#include "sign_in_service.h"

#include "credentials.h"
#include "log.h"
#include "party.h"

#include "common/database_path.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace quorvel::db {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view signUpPath = "/v1/accounts:signUp";
constexpr std::string_view refreshPath = "/v1/token";
constexpr const char* anonymousProvider = "anonymous";

std::string_view toStd(boost::beast::string_view text)
{
    return {text.data(), text.size()};
}

// name=value pairs of a query or a form body, each value percent-decoded;
// '+' is a space in a form. Undecodable values are left out.
std::map<std::string, std::string, std::less<>> formFields(std::string_view text)
{
    std::map<std::string, std::string, std::less<>> fields;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        const auto equals = pair.find('=');
        std::string raw(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        std::replace(raw.begin(), raw.end(), '+', ' ');
        if (auto value = dbpath::percentDecode(raw))
            fields.emplace(pair.substr(0, equals), std::move(*value));
    }
    return fields;
}

SignInService::Response answer(const SignInService::Request& request, http::status status,
                               const nlohmann::ordered_json& body)
{
    SignInService::Response response{status, request.version()};
    response.set(http::field::content_type, "application/json; charset=UTF-8");
    response.set(http::field::cache_control, "no-cache, no-store, max-age=0, must-revalidate");
    response.keep_alive(request.keep_alive());
    response.body() = body.dump(2);
    response.prepare_payload();
    return response;
}

// The hosted service's error body: a code and an upper-case message, and for
// a bad key the sentence and reason its clients look for.
SignInService::Response refusal(const SignInService::Request& request, http::status status, std::string message,
                                std::string state = "INVALID_ARGUMENT", std::string reason = {})
{
    const char* kind = reason.empty() ? "invalid" : "badRequest";
    nlohmann::ordered_json error = {{"code", int(status)},
                                    {"message", message},
                                    {"errors", {{{"message", message}, {"domain", "global"}, {"reason", kind}}}},
                                    {"status", std::move(state)}};
    if (!reason.empty()) {
        error["details"] = nlohmann::ordered_json::array({{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                                                           {"reason", reason},
                                                           {"domain", "googleapis.com"}}});
    }
    return answer(request, status, {{"error", std::move(error)}});
}

SignInService::Response badKey(const SignInService::Request& request)
{
    return refusal(request, http::status::bad_request, "API key not valid. Please pass a valid API key.",
                   "INVALID_ARGUMENT", "API_KEY_INVALID");
}

std::string_view pathOf(const SignInService::Request& request)
{
    const std::string_view target = toStd(request.target());
    return target.substr(0, target.find('?'));
}

std::string loadSecret(const std::string& dataFile)
{
    std::string error;
    auto secret = loadOrMakePartyKey(SignInService::secretFileFor(dataFile), error);
    if (!secret)
        throw std::runtime_error(error);
    return *secret;
}

} // namespace

std::string SignInService::secretFileFor(const std::string& dataFile)
{
    return std::filesystem::path(dataFile).replace_extension(".id-token.key").string();
}

SignInService::SignInService(boost::asio::io_context& loop, const std::string& dataFile, Settings settings)
    : m_settings(std::move(settings)), m_tokens(loadSecret(dataFile)), m_accounts(AccountStore::fileFor(dataFile)),
      m_limit(m_settings.signUpsPerAddressPerHour, m_settings.signUpsPerHour),
      m_refusedSignUps(loop, "sign-ups refused: too many per hour")
{
    logInfo("anonymous sign-in served, " + std::to_string(m_accounts.size()) + " accounts");
}

bool SignInService::serves(const Request& request)
{
    const std::string_view path = pathOf(request);
    return path == signUpPath || path == refreshPath;
}

SignInService::Response SignInService::handle(const Request& request, const boost::asio::ip::address& peer)
{
    if (request.method() != http::verb::post)
        return refusal(request, http::status::not_found, "Not Found", "NOT_FOUND");
    const std::string_view target = toStd(request.target());
    const auto question = target.find('?');
    const auto query =
        formFields(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
    const auto key = query.find("key");
    if (key == query.end() || !sameSecret(key->second, m_settings.key))
        return badKey(request);
    return pathOf(request) == signUpPath ? signUp(request, peer) : refresh(request);
}

IdTokenClaims SignInService::claimsFor(const std::string& uid) const
{
    // Whole seconds, as the token carries them.
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    return {uid, anonymousProvider, now, now + m_settings.tokenLifetime};
}

SignInService::Response SignInService::signUp(const Request& request, const boost::asio::ip::address& peer)
{
    if (!m_limit.allow(peer)) {
        m_refusedSignUps.occurred("from " + peer.to_string());
        return refusal(request, http::status::bad_request, "TOO_MANY_ATTEMPTS_TRY_LATER");
    }
    AccountStore::Account account;
    try {
        account = m_accounts.create();
    } catch (const std::runtime_error& error) {
        logError(error.what());
        return refusal(request, http::status::service_unavailable, "INTERNAL_ERROR", "UNAVAILABLE");
    }
    return answer(request, http::status::ok,
                  {{"kind", "identitytoolkit#SignupNewUserResponse"},
                   {"idToken", m_tokens.sign(claimsFor(account.uid))},
                   {"refreshToken", account.refreshToken},
                   {"expiresIn", std::to_string(m_settings.tokenLifetime.count())},
                   {"localId", account.uid}});
}

SignInService::Response SignInService::refresh(const Request& request)
{
    const auto form = formFields(request.body());
    const auto grant = form.find("grant_type");
    if (grant == form.end() || grant->second != "refresh_token")
        return refusal(request, http::status::bad_request, "INVALID_GRANT_TYPE");
    const auto token = form.find("refresh_token");
    if (token == form.end() || token->second.empty())
        return refusal(request, http::status::bad_request, "MISSING_REFRESH_TOKEN");
    const auto uid = m_accounts.uidOf(token->second);
    if (!uid)
        return refusal(request, http::status::bad_request, "INVALID_REFRESH_TOKEN");
    const std::string idToken = m_tokens.sign(claimsFor(*uid));
    // The refresh token stays the same: the user keeps it for good.
    return answer(request, http::status::ok,
                  {{"access_token", idToken},
                   {"expires_in", std::to_string(m_settings.tokenLifetime.count())},
                   {"token_type", "Bearer"},
                   {"refresh_token", token->second},
                   {"id_token", idToken},
                   {"user_id", *uid}});
}

} // namespace quorvel::db
