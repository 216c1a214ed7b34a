#pragma once

#include "config/database_server.h"
#include "core/database/anonymous_session.h"
#include "core/database/connection_health.h"
#include "core/database/database_watch.h"
#include "core/database/http_exchange.h"
#include "core/database/request_builder.h"
#include "core/database/server_trust.h"
#include "core/errors/request_failure.h"
#include "core/errors/result.h"
#include "core/utils/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

// A value read together with its ETag, the token a conditional write names.
struct TaggedValue {
    // Nothing when the location holds nothing.
    std::optional<Json> value;
    QByteArray etag;

    bool operator==(const TaggedValue&) const = default;
};

// What a conditional PUT came to.
struct ConditionalWrite {
    enum class Outcome {
        Written,
        // The location no longer matched the ETag; nothing was written.
        PreconditionFailed,
        Failed,
    };

    Outcome outcome = Outcome::Failed;
    // Written: the value stored, server values resolved. PreconditionFailed:
    // the location's current value.
    std::optional<Json> currentValue;
    // Written: the ETag of the value written. PreconditionFailed: the
    // location's current ETag.
    QByteArray etag;
    // Failed: why, when it is something a person can act on.
    std::optional<RequestFailure> failure;
    // Failed with an answer: its HTTP status (0: no answer came) and the
    // database's "error" text, when it gave one.
    int status = 0;
    QString refusal;
};

// Where the client sends its requests, and its time limits.
struct FirebaseRestSettings {
    DatabaseServer server;
    // From the start of a request to the end of its response body.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(6);
    // For the event stream's response to begin.
    std::chrono::milliseconds streamConnectTimeout = std::chrono::seconds(10);
    // An open stream that receives nothing for this long, not even a
    // keep-alive, is taken for dead, from a server whose keep-alive period is
    // not known (see streamSilenceLimitFor).
    std::chrono::milliseconds streamSilenceLimit = std::chrono::seconds(60);
    // The wait before a broken stream is tried again; it doubles after each
    // failed try, up to the longest.
    std::chrono::milliseconds streamRetryFirst = std::chrono::seconds(1);
    std::chrono::milliseconds streamRetryLongest = std::chrono::seconds(30);
    // When an unanswering database counts as lost, and how often an outage
    // is summed up in the log.
    ConnectionHealth::Periods health;

    // What requests carry as `auth`. By default a hosted database, or a
    // server that says to sign in (DatabaseServer::signIn), gets an anonymous
    // user's ID token, obtained with the key, and any other server the key
    // itself.
    enum class Credential { ByDatabaseUrl, ApiKey, AnonymousUser };
    Credential credential = Credential::ByDatabaseUrl;
    // The hosted project's sign-up and token refresh services; a quorvel-db
    // that signs users in serves them under its own URL instead.
    QString identityToolkitUrl = QStringLiteral("https://identitytoolkit.googleapis.com/v1");
    QString secureTokenUrl = QStringLiteral("https://securetoken.googleapis.com/v1");
    // The settings file that keeps the anonymous user's refresh token; empty
    // for the user's own settings.
    QString settingsFile;
    // The wall clock ID token lifetimes are counted on.
    AnonymousSession::Clock clock = &std::chrono::system_clock::now;
};

// The client of the Realtime Database's REST interface: one-shot reads and
// writes, conditional reads and writes, and live watches. Operations never
// throw: failures are logged (never with the API key or a token) and turn into
// no value or false; while the database does not answer, its health tells the
// outage in a few lines instead. With an ID token as `auth`, a request refused because the
// token expired is sent once more with a renewed one.
class FirebaseRestService {
public:
    // The ETag of an absent location: putIfMatch with it writes only when the
    // location holds nothing.
    static constexpr char absentValueETag[] = "null_etag";

    explicit FirebaseRestService(FirebaseRestSettings settings);
    ~FirebaseRestService();
    FirebaseRestService(const FirebaseRestService&) = delete;
    FirebaseRestService& operator=(const FirebaseRestService&) = delete;

    DatabaseServer server() const { return m_settings.server; }
    // Whether the server answers, from every request and stream made here.
    ConnectionHealth& health() { return m_health; }
    // Later requests, and watches as they next connect, go to `server`.
    void setServer(DatabaseServer server);

    // The location's value; nothing when it holds nothing or the read failed.
    QCoro::Task<std::optional<Json>> get(QString path);
    // As get, but a failed read is a Failure whose NetworkException carries
    // its cause when one is known.
    QCoro::Task<Result<std::optional<Json>>> read(QString path);
    // Replaces the location's value. True on success.
    QCoro::Task<bool> put(QString path, Json value);
    // As put, but a failed write is a Failure whose NetworkException carries
    // its cause when one is known.
    QCoro::Task<Result<void>> write(QString path, Json value);
    // Replaces the location's value and gives what the database stored, its
    // server values ({".sv": "timestamp"}) resolved; nothing when it failed.
    QCoro::Task<std::optional<Json>> putResolved(QString path, Json value);
    // Replaces only the given top-level children. True on success.
    QCoro::Task<bool> patch(QString path, Json value);
    // As patch, but a failed write is a Failure whose NetworkException
    // carries its cause when one is known.
    QCoro::Task<Result<void>> update(QString path, Json value);

    // The value with its ETag; nothing when the read failed (an absent
    // location gives no value and absentValueETag).
    QCoro::Task<std::optional<TaggedValue>> getWithETag(QString path);
    // Writes only if the location still has `etag`.
    QCoro::Task<ConditionalWrite> putIfMatch(QString path, Json value, QByteArray etag);

    // Starts watching at once; values produced before anyone listens are lost.
    // `interval` is the polling period while no stream can be had. With
    // `children`, the watch keeps only those children of the location.
    WatchSubscription watch(QString path, std::chrono::microseconds interval = std::chrono::milliseconds(800),
                            std::vector<std::string> children = {});
    // As watch, for the query's window of the location's children only: the
    // stream and the polls ask the database for the window, and the watch
    // keeps no more than it even from a server that sends more.
    WatchSubscription watchQuery(QString path, DatabaseQuery query, std::chrono::microseconds interval);

    // What the next request carries as `auth`: the key, or the anonymous
    // user's ID token, signing in first when needed. Throws SignInError.
    QCoro::Task<QString> authValue();
    // Whom the database's rules take our writes for (`auth.uid`): the
    // anonymous user, signed in first when needed; nobody with the key,
    // which is above the rules. A failed sign-in is a Failure whose
    // NetworkException carries its cause.
    QCoro::Task<Result<std::optional<QString>>> signedInUid();
    // The uid our writes for `userId` go by: the signed-in user's; with the
    // key, the user id stands in for it, so that the records are the same.
    static QString rulesUid(const std::optional<QString>& signedIn, const QString& userId)
    {
        return signedIn.value_or(userId);
    }
    const FirebaseRestSettings& settings() const { return m_settings; }

    // What watches build on.

    // The `auth` of the next request if it is at hand without waiting.
    std::optional<QString> readyAuthValue() const;
    // An ID token other than `rejected`; throws SignInError.
    QCoro::Task<QString> renewedAuthValue(QString rejected);
    // True when requests carry an anonymous user's ID token, which expires,
    // rather than the key.
    bool usesIdToken() const { return m_session != nullptr; }
    RequestBuilder& requests() { return m_requests; }

    // What a read came to.
    struct ReadOutcome {
        // Nothing when the read failed.
        std::optional<TaggedValue> read;
        // False when no answer came at all (connection failure, time-out),
        // which tells nothing about the location.
        bool answered = true;
        // The location still had the ETag the read named; no value came.
        bool unchanged = false;
        // Why the read failed, when known.
        std::optional<RequestFailure> failure;
    };
    // The locations read at once (with `query`, its window of each), each
    // with the ETag it was last read with (empty: none): a location that
    // still has it answers without its value (`unchanged`). Failures are
    // logged.
    QCoro::Task<std::vector<ReadOutcome>> readEach(std::vector<QString> paths, std::vector<QByteArray> etags,
                                                   std::optional<DatabaseQuery> query = {});

private:
    struct HttpRequest {
        QByteArray method;
        QString path;
        std::optional<Json> body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        std::optional<DatabaseQuery> query;
    };

    static std::optional<Json> storedValue(const HttpResponse& response);

    // The cause of a refusal the database answered with: the key itself
    // refused, when it is what requests carry as `auth`.
    std::optional<RequestFailure> _refusalOf(const HttpResponse& response) const;

    // Logs the exception being handled under `message`, without credentials,
    // unless it is a request without answer, which the health has counted.
    static void _logFailure(const QString& message);

    // Sends within the time limit, once more after a token that expired.
    // Throws for a refused path, an encoding, sign-in or connection failure
    // and the time-out; any other HTTP status is a response.
    QCoro::Task<HttpResponse> _send(HttpRequest request);
    QCoro::Task<HttpResponse> _sendWith(const HttpRequest& request, QByteArray body, QString auth);
    // With `unlessETag`, a location that still has it answers without its
    // value (`unchanged`).
    QCoro::Task<ReadOutcome> _read(QString path, bool withETag, QByteArray unlessETag = {},
                                   std::optional<DatabaseQuery> query = {});
    QCoro::Task<ConditionalWrite> _write(QByteArray method, QString path, Json value,
                                         std::optional<QByteArray> ifMatch);

    FirebaseRestSettings m_settings;
    ConnectionHealth m_health;
    RequestBuilder m_requests;
    // For a hosted database only; it sends through m_requests.
    std::unique_ptr<AnonymousSession> m_session;
};

} // namespace quorvel
