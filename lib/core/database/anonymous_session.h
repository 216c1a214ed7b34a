#pragma once

#include "core/database/http_exchange.h"
#include "core/database/request_builder.h"
#include "core/utils/completion.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvel {

// Why the sign-in service turned the application away for good: only a change
// to the project's settings, or to the key, lets it in.
enum class SignInRefusal {
    // The project does not allow anonymous sign-in.
    AnonymousSignInDisabled,
    // The Web API key is not the project's, or is restricted away from the
    // sign-in service.
    ApiKeyRejected,
};

// A sign-in or a token refresh that failed; `refusal` says when the service
// refused it for good rather than failed for now.
class SignInError : public std::runtime_error {
public:
    explicit SignInError(const std::string& text, std::optional<SignInRefusal> refusal = std::nullopt)
        : std::runtime_error(text), refusal(refusal)
    {}

    std::optional<SignInRefusal> refusal;
};

// The anonymous user a hosted database's project knows this application by;
// its ID token is what the database takes as `auth`. Signs up once with the
// Web API key, keeps the refresh token in the user's settings so that the next
// run is the same user, and renews the ID token before it expires or when the
// database says it has. Neither token nor key is ever logged. Lives as long as
// the database client that holds it, and sends through the client's requests.
class AnonymousSession {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Settings {
        QString apiKey;
        // Base URLs of the sign-up and the token refresh services.
        QString identityToolkitUrl;
        QString secureTokenUrl;
        // The services are the database server's own: trusted as it is.
        bool ownServer = false;
        // The settings file that keeps the refresh token; empty for the
        // user's own settings.
        QString settingsFile;
        // A token is renewed this long before it expires, or halfway through
        // its life when that is shorter.
        std::chrono::milliseconds refreshMargin = std::chrono::minutes(5);
        // After a refusal, requests fail at once for this long rather than
        // ask the service again.
        std::chrono::milliseconds refusalPause = std::chrono::seconds(30);
        // The wall clock token lifetimes are counted on: it goes on while the
        // machine sleeps, as the tokens' own clock does.
        Clock clock = &std::chrono::system_clock::now;
    };

    AnonymousSession(Settings settings, RequestBuilder& requests);
    ~AnonymousSession();
    AnonymousSession(const AnonymousSession&) = delete;
    AnonymousSession& operator=(const AnonymousSession&) = delete;

    // A token the database should accept now: the current one while it is
    // fresh, otherwise one obtained first. Throws SignInError.
    QCoro::Task<QString> idToken();
    // The current token if it is still fresh, without waiting.
    std::optional<QString> freshIdToken() const;
    // A token other than `rejected`, which the database refused as expired or
    // revoked: renewed once, however many requests were refused with it.
    // Throws SignInError.
    QCoro::Task<QString> renewedAfter(QString rejected);
    // The signed-in user's id (the rules' `auth.uid`), once signed in.
    const QString& uid() const { return m_uid; }

    // Where the refresh token is kept in the settings.
    static QString settingsKey(const QString& apiKey);

private:
    QCoro::Task<QString> _renewed();
    // Signs in with the stored refresh token, or as a new user when there is
    // none or the service no longer takes it. Settles `done`; never throws.
    QCoro::Task<> _exchange(Completion done);
    // False when the service refused the refresh token itself.
    QCoro::Task<bool> _refresh();
    QCoro::Task<> _signUp();
    QCoro::Task<HttpResponse> _post(QString url, QByteArray contentType, QByteArray body);
    void _accept(const QString& idToken, const QString& refreshToken, const QString& uid,
                 std::chrono::seconds lifetime);
    void _storeRefreshToken(const QString& token);

    Settings m_settings;
    RequestBuilder& m_requests;
    QString m_idToken;
    QString m_refreshToken;
    QString m_uid;
    std::chrono::system_clock::time_point m_freshUntil;
    // The sign-in under way, which every request that needs a token waits for.
    std::optional<Completion> m_renewal;
    std::optional<SignInRefusal> m_refusal;
    std::string m_refusalText;
    std::chrono::system_clock::time_point m_refusedAt;
};

} // namespace quorvel
