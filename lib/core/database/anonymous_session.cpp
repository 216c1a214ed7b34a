/*
 * Supplies the database with an ID token, obtained by exchanging a stored refresh token or by
 * signing up a new anonymous user, and hands the cached one out until shortly before it expires.
 * idToken and renewedAfter fall back on _renewed, which starts one _exchange and lets concurrent
 * callers wait on the same Completion. _exchange tries _refresh first and _signUp second; both
 * give their answer to _accept, which updates the tokens, the expiry and the settings. A failure
 * reaches the waiters through the Completion, and a refusal also makes further requests fail at
 * once for a while.
 */
#include "core/database/anonymous_session.h"

#include "core/database/server_trust.h"
#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "core/utils/json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <algorithm>

namespace quorvel {

namespace {

// What the sign-in services say when they refuse: a message that starts with
// an upper-case code ("OPERATION_NOT_ALLOWED", "INVALID_REFRESH_TOKEN : ..."),
// or a sentence for a bad key, with reasons in the details.
struct ServiceError {
    int status = 0;
    QString message;
    QStringList reasons;

    // Takes what stands before the first " : ", so "TOKEN_EXPIRED : x" gives TOKEN_EXPIRED; a
    // message without that separator comes back whole.
    QString code() const { return message.section(QStringLiteral(" : "), 0, 0).trimmed(); }
    std::string text() const
    {
        const QString text =
            u"HTTP " % QString::number(status) % (message.isEmpty() ? QString() : u' ' % message.left(200));
        return text.toStdString();
    }
};

// A body that is not JSON is parsed without throwing and is then no object, so the error carries
// the status alone.
ServiceError serviceError(const HttpResponse& response)
{
    ServiceError error{response.status, {}, {}};
    const Json body = Json::parse(response.body.toStdString(), nullptr, false);
    const auto found = body.is_object() ? body.find("error") : body.end();
    if (found == body.end() || !found->is_object())
        return error;
    if (const auto message = found->find("message"); message != found->end() && message->is_string())
        error.message = QString::fromStdString(message->get<std::string>());
    // Both lists are read, and entries of another shape are skipped: the reasons only help
    // refusalOf to recognise a rejected key.
    for (const char* list : {"details", "errors"}) {
        const auto entries = found->find(list);
        if (entries == found->end() || !entries->is_array())
            continue;
        for (const Json& entry : *entries) {
            if (entry.is_object() && entry.contains("reason") && entry["reason"].is_string())
                error.reasons.append(QString::fromStdString(entry["reason"].get<std::string>()));
        }
    }
    return error;
}

// Nothing means that the failure is not known to be lasting: _exchange then starts no pause, and
// the next request may try again.
std::optional<SignInRefusal> refusalOf(const ServiceError& error)
{
    const QString code = error.code();
    if (code == u"OPERATION_NOT_ALLOWED" || code == u"ADMIN_ONLY_OPERATION")
        return SignInRefusal::AnonymousSignInDisabled;
    const bool keyReason =
        std::ranges::any_of(error.reasons, [](const QString& r) { return r.startsWith(u"API_KEY_"); });
    if (code.startsWith(u"API_KEY_") || keyReason || error.message.contains(u"API key not valid"))
        return SignInRefusal::ApiKeyRejected;
    return std::nullopt;
}

// The service no longer takes this refresh token: its user is gone, disabled
// or of another project. Only a new user can go on.
bool refreshTokenUnusable(const ServiceError& error)
{
    static const QStringList codes = {
        QStringLiteral("INVALID_REFRESH_TOKEN"),   QStringLiteral("TOKEN_EXPIRED"),
        QStringLiteral("USER_NOT_FOUND"),          QStringLiteral("USER_DISABLED"),
        QStringLiteral("PROJECT_NUMBER_MISMATCH"),
    };
    // Both must match. One of these codes under another status leaves the stored token in place.
    return error.status == 400 && codes.contains(error.code());
}

// A missing member and one that is not text both read as empty, which the callers test for.
QString textMember(const Json& answer, const char* name)
{
    const auto found = answer.find(name);
    return found != answer.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// The services give lifetimes in seconds as a decimal text.
std::optional<std::chrono::seconds> lifetimeMember(const Json& answer, const char* name)
{
    const auto found = answer.find(name);
    if (found == answer.end())
        return std::nullopt;
    // "3600" gives 3600 seconds. Text that is no number converts to 0 and is turned away below,
    // together with zero and negative lifetimes.
    qint64 seconds = 0;
    if (found->is_string())
        seconds = QString::fromStdString(found->get<std::string>()).toLongLong();
    else if (found->is_number_integer())
        seconds = found->get<qint64>();
    if (seconds <= 0)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

std::unique_ptr<QSettings> openSettings(const QString& file)
{
    return file.isEmpty() ? std::make_unique<QSettings>() : std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// The settings file holds a secret from now on: it is made readable by the
// user only, before the secret is written (a rewrite keeps the permissions).
void keepPrivate(const QSettings& settings)
{
#ifdef Q_OS_WIN
    // There the user's own settings are in the registry, under the user's key.
    if (settings.format() == QSettings::NativeFormat)
        return;
#endif
    QFile file(settings.fileName());
    // Permissions can only be set on a file that exists, so an empty one is created first, with
    // its directory, which open would not make.
    if (!file.exists()) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.close();
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

// The key and the file name come from m_settings, as the parameter has been moved from by then;
// this relies on m_settings being declared before m_refreshToken.
AnonymousSession::AnonymousSession(Settings settings, RequestBuilder& requests)
    : m_settings(std::move(settings)), m_requests(requests),
      m_refreshToken(openSettings(m_settings.settingsFile)->value(settingsKey(m_settings.apiKey)).toString())
{}

AnonymousSession::~AnonymousSession() = default;

QString AnonymousSession::settingsKey(const QString& apiKey)
{
    // One user per project, and the project is known by its key; the key
    // itself is no name to write in clear.
    const QByteArray digest = QCryptographicHash::hash(apiKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return u"auth/refreshTokens/" % QString::fromLatin1(digest);
}

std::optional<QString> AnonymousSession::freshIdToken() const
{
    // The limit itself counts as stale; _accept has already taken the margin off it.
    if (m_idToken.isEmpty() || m_settings.clock() >= m_freshUntil)
        return std::nullopt;
    return m_idToken;
}

QCoro::Task<QString> AnonymousSession::idToken()
{
    if (const std::optional<QString> token = freshIdToken())
        co_return *token;
    co_return co_await _renewed();
}

// The token is taken by value because the coroutine may still run when the caller's string is
// gone.
QCoro::Task<QString> AnonymousSession::renewedAfter(QString rejected)
{
    // Another request refused with the same token has renewed it already.
    if (!m_idToken.isEmpty() && m_idToken != rejected)
        co_return co_await idToken();
    // Reached when the rejected token is still the current one: it is renewed even if the clock
    // calls it fresh.
    co_return co_await _renewed();
}

QCoro::Task<QString> AnonymousSession::_renewed()
{
    // With a pause of 30 s, a call 29 s after the refusal throws the stored text without a
    // request; one at 30 s asks the service again.
    if (m_refusal && m_settings.clock() - m_refusedAt < m_settings.refusalPause)
        throw SignInError(m_refusalText, m_refusal);
    // A renewal still under way is joined rather than doubled, which keeps simultaneous first
    // requests from each signing up a user. A settled one is over and gets replaced.
    if (!m_renewal || m_renewal->isSettled()) {
        m_renewal = Completion();
        startDetached(_exchange(*m_renewal), QStringLiteral("Connexion anonyme"));
    }
    // Held locally because m_renewal may be replaced by a later renewal before this waiter
    // resumes.
    const Completion renewal = *m_renewal;
    co_await renewal;
    // A copy: GCC 12 moves a member named by co_return out of the object.
    co_return QString(m_idToken);
}

QCoro::Task<> AnonymousSession::_exchange(Completion done)
{
    try {
        // Only a missing refresh token, or false from _refresh, leads to a sign-up. An exception
        // skips it, so a service that is briefly unreachable does not cost the user their
        // identity.
        bool refreshed = false;
        if (!m_refreshToken.isEmpty())
            refreshed = co_await _refresh();
        if (!refreshed)
            co_await _signUp();
        // The refusal is updated before `done` is settled, here and in the handler below, so that
        // a resumed waiter finds it current.
        m_refusal.reset();
        done.complete();
    } catch (const SignInError& error) {
        if (error.refusal) {
            m_refusal = error.refusal;
            m_refusalText = error.what();
            m_refusedAt = m_settings.clock();
        }
        done.fail(std::current_exception());
    } catch (...) {
        // Other exceptions, such as a CertificateError, must settle `done` too: later calls would
        // otherwise join a renewal that never ends.
        done.fail(std::current_exception());
    }
}

QCoro::Task<bool> AnonymousSession::_refresh()
{
    const QString url = m_settings.secureTokenUrl % u"/token";
    const QByteArray contentType = "application/x-www-form-urlencoded";
    // The token is encoded because it stands in a form: "a+b" is sent as "a%2Bb", where a bare
    // plus would be read as a space.
    const QByteArray form = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(m_refreshToken);
    const HttpResponse response = co_await _post(url, contentType, form);
    if (response.status == 200) {
        // This service names its members in snake case.
        const Json answer = Json::parse(response.body.toStdString(), nullptr, false);
        const auto lifetime = answer.is_object() ? lifetimeMember(answer, "expires_in") : std::nullopt;
        // An unreadable answer throws instead of returning false, since the service did not refuse
        // the token and false would lead to a new user.
        if (!lifetime || textMember(answer, "id_token").isEmpty())
            throw SignInError("Réponse de renouvellement illisible");
        _accept(textMember(answer, "id_token"), textMember(answer, "refresh_token"), textMember(answer, "user_id"),
                *lifetime);
        AppLogger::info(QStringLiteral("Jeton d'accès renouvelé"));
        co_return true;
    }
    const ServiceError error = serviceError(response);
    // Checked first: a rejected key says nothing against the refresh token, which stays stored.
    if (const auto refusal = refusalOf(error))
        throw SignInError("Renouvellement refusé: " + error.text(), refusal);
    if (!refreshTokenUnusable(error))
        throw SignInError("Renouvellement impossible: " + error.text());
    AppLogger::warning(u"Jeton de rafraîchissement refusé (" % error.code() % u"), nouvel utilisateur anonyme");
    // Dropped from memory and from the settings, so that if the sign-up that follows fails, the
    // next attempt goes straight to signing up.
    m_refreshToken.clear();
    _storeRefreshToken({});
    co_return false;
}

QCoro::Task<> AnonymousSession::_signUp()
{
    const QString url = m_settings.identityToolkitUrl % u"/accounts:signUp";
    const QByteArray contentType = "application/json";
    const QByteArray request = R"({"returnSecureToken":true})";
    const HttpResponse response = co_await _post(url, contentType, request);
    if (response.status != 200) {
        const ServiceError error = serviceError(response);
        const auto refusal = refusalOf(error);
        throw SignInError((refusal ? "Connexion anonyme refusée: " : "Connexion anonyme impossible: ") + error.text(),
                          refusal);
    }
    const Json answer = Json::parse(response.body.toStdString(), nullptr, false);
    const auto lifetime = answer.is_object() ? lifetimeMember(answer, "expiresIn") : std::nullopt;
    // The refresh token is required here, while a renewal may leave it out: a new user has no
    // earlier one to keep.
    if (!lifetime || textMember(answer, "idToken").isEmpty() || textMember(answer, "refreshToken").isEmpty())
        throw SignInError("Réponse de connexion illisible");
    _accept(textMember(answer, "idToken"), textMember(answer, "refreshToken"), textMember(answer, "localId"),
            *lifetime);
    AppLogger::info(QStringLiteral("Connexion anonyme établie"));
}

QCoro::Task<HttpResponse> AnonymousSession::_post(QString url, QByteArray contentType, QByteArray body)
{
    QNetworkRequest request = m_requests.serviceRequest(url, m_settings.apiKey, contentType, m_settings.ownServer);
    try {
        // Awaited inside the try so that a failure while sending is caught here. The callers judge
        // the HTTP status themselves.
        co_return co_await m_requests.send(std::move(request), "POST", std::move(body));
    } catch (const std::exception& error) {
        // The database's own server, refused for its certificate: the person
        // is told that, not that the sign-in service is down.
        if (m_settings.ownServer && dynamic_cast<const CertificateError*>(&error))
            throw;
        throw SignInError("Service de connexion injoignable: " +
                          RequestBuilder::loggable(QString::fromUtf8(error.what())).toStdString());
    }
}

void AnonymousSession::_accept(const QString& idToken, const QString& refreshToken, const QString& uid,
                               std::chrono::seconds lifetime)
{
    m_idToken = idToken;
    if (!uid.isEmpty())
        m_uid = uid;
    // With a margin of 5 minutes, a token of 3600 s is fresh for 3300 s; one of 120 s gets a
    // margin of 60 s and is fresh for 60 s.
    const auto margin = std::min<std::chrono::milliseconds>(m_settings.refreshMargin, lifetime / 2);
    m_freshUntil = m_settings.clock() + lifetime - margin;
    // An unchanged token is not written again, and an empty one leaves the stored token as it is.
    if (!refreshToken.isEmpty() && refreshToken != m_refreshToken) {
        m_refreshToken = refreshToken;
        _storeRefreshToken(refreshToken);
    }
}

void AnonymousSession::_storeRefreshToken(const QString& token)
{
    const auto settings = openSettings(m_settings.settingsFile);
    if (token.isEmpty()) {
        settings->remove(settingsKey(m_settings.apiKey));
        return;
    }
    keepPrivate(*settings);
    settings->setValue(settingsKey(m_settings.apiKey), token);
    // Written now rather than on destruction, so that the status tells how this write went. A
    // failure is only logged, as m_refreshToken still serves the current run.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        AppLogger::warning(u"Jeton de rafraîchissement non enregistré dans " % settings->fileName());
}

} // namespace quorvel
