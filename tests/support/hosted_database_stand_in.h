/*
 * Serves sign-up, token refresh and database requests from one loopback server. Signing up or
 * refreshing issues an ID token into a shared table; a database request is looked up there by its
 * `auth` value, then sent on to the real database with that value swapped for the access key, and
 * the answer is relayed back. The setters shape requests that arrive later, while expiring the
 * tokens also cuts streams already open. All of it runs on Qt signals, so an event loop must be
 * turning while a client waits.
 */
#pragma once

#include "scripted_http_server.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

#include <optional>
#include <utility>

// A hosted database's project on loopback: the anonymous sign-up and the
// token refresh services, and the database itself, which takes only the ID
// tokens the stand-in issued and has not expired, and passes what it takes on
// to a quorvel-db under that server's access key. The key that the sign-in
// services accept is `apiKey`.
class HostedDatabaseStandIn {
public:
    HostedDatabaseStandIn(QUrl database, QByteArray accessKey, QString apiKey)
        : m_database(std::move(database)), m_accessKey(std::move(accessKey)), m_apiKey(std::move(apiKey))
    {
        // A route with a single responder is never used up, so each handler serves every request
        // to its path. The lambdas capture `this`, which cannot move because ScriptedHttpServer is
        // neither copyable nor movable.
        m_server.route("/identitytoolkit/v1/accounts:signUp",
                       {[this](QTcpSocket& socket, const RecordedRequest& request) { signUp(socket, request); }});
        m_server.route("/securetoken/v1/token",
                       {[this](QTcpSocket& socket, const RecordedRequest& request) { refresh(socket, request); }});
        m_server.routeOthers([this](QTcpSocket& socket, const RecordedRequest& request) { serve(socket, request); });
    }

    QString databaseUrl() const { return m_server.baseUrl(); }
    QString identityToolkitUrl() const { return m_server.baseUrl() + QStringLiteral("/identitytoolkit/v1"); }
    QString secureTokenUrl() const { return m_server.baseUrl() + QStringLiteral("/securetoken/v1"); }

    // The lifetime given with each new ID token, in seconds.
    void setLifetime(int seconds) { m_lifetime = seconds; }
    // Sign-ups are answered with this status and body instead of a user.
    void refuseSignUps(int status, QByteArray body) { m_signUpRefusal = {status, std::move(body)}; }
    void acceptSignUps() { m_signUpRefusal.reset(); }
    // The refresh service forgets every refresh token it gave.
    void forgetRefreshTokens() { m_users.clear(); }
    // The database refuses requests at this path as its rules would.
    void denyPath(const QByteArray& path) { m_deniedPaths.append(path); }
    // Each ID token expires as soon as it is issued.
    void expireOnIssue(bool expire) { m_expireOnIssue = expire; }

    // Every ID token issued so far expires: requests that carry one get 401,
    // and each stream opened with one is told so and ends.
    void expireTokens()
    {
        // Tokens are marked false and kept, so that serve() can still tell an expired token from
        // one it never issued.
        for (auto token = m_idTokens.begin(); token != m_idTokens.end(); ++token)
            token.value() = false;
        for (const Stream& stream : std::as_const(m_streams)) {
            if (stream.socket) {
                // The blank line ends the event for the client's parser, and disconnectFromHost()
                // sends what is still buffered before it closes.
                stream.socket->write("event: auth_revoked\ndata: credential is no longer valid\n\n");
                stream.socket->disconnectFromHost();
            }
            // Either end may be gone by now, in which case its QPointer is null and is skipped.
            if (stream.upstream)
                stream.upstream->abort();
        }
        m_streams.clear();
    }

    // Counts refused sign-ups as well, since the server records a request before it is answered.
    int signUps() const { return int(m_server.requests("/identitytoolkit/v1/accounts:signUp").size()); }
    QList<RecordedRequest> refreshes() const { return m_server.requests("/securetoken/v1/token"); }
    // Requests to the database, in order, with the `auth` each carried.
    QList<RecordedRequest> databaseRequests(const QByteArray& path) const { return m_server.requests(path); }
    static QString authOf(const RecordedRequest& request)
    {
        // For "/a.json?auth=id-1-x" the part after '?' gives "id-1-x". Without a '?' indexOf()
        // returns -1, so the whole target is parsed as a query; a plain path then has no `auth`
        // item and the result is empty.
        return QUrlQuery(QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)))
            .queryItemValue(QStringLiteral("auth"), QUrl::FullyDecoded);
    }
    // How many database requests were refused for an expired token.
    int expiredRefusals() const { return m_expiredRefusals; }
    // Every token handed out: none of them may ever be logged.
    QStringList issuedSecrets() const { return m_secrets; }
    QString lastIdToken() const { return m_lastIdToken; }

private:
    // Both ends of one relayed event stream. Neither is owned here: each can be deleted on its own
    // when its connection ends.
    struct Stream {
        QPointer<QTcpSocket> socket;
        QPointer<QNetworkReply> upstream;
    };

    static QByteArray keyOf(const RecordedRequest& request)
    {
        return QUrlQuery(QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)))
            .queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded)
            .toUtf8();
    }

    // True means the 400 has already been written and the connection is closing, so the caller
    // must return without answering again.
    bool refusesKey(QTcpSocket& socket, const RecordedRequest& request)
    {
        if (keyOf(request) == m_apiKey.toUtf8())
            return false;
        ScriptedHttpServer::json(
            400, R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.",)"
                 R"("status":"INVALID_ARGUMENT","details":[{"reason":"API_KEY_INVALID"}]}})")(socket, request);
        return true;
    }

    QString issue(const QString& prefix)
    {
        // The running number covers both kinds of token, so no two are equal even if the random
        // part repeats: the first sign-up gives "rt-0-…" and then "id-1-…". Base 36 keeps to
        // digits and letters, which need no escaping in JSON or in a query.
        const QString token = prefix % QString::number(m_secrets.size()) % u"-" %
                              QString::number(QRandomGenerator::global()->generate64(), 36);
        m_secrets.append(token);
        return token;
    }

    QString issueIdToken()
    {
        m_lastIdToken = issue(QStringLiteral("id-"));
        // With m_expireOnIssue set the token is stored as already expired, yet the client receives
        // it with the usual lifetime and learns of it only from the database's 401.
        m_idTokens.insert(m_lastIdToken, !m_expireOnIssue);
        return m_lastIdToken;
    }

    void signUp(QTcpSocket& socket, const RecordedRequest& request)
    {
        if (refusesKey(socket, request))
            return;
        // The key is checked first, so a wrong key gets its own 400 even while sign-ups are being
        // refused.
        if (m_signUpRefusal) {
            ScriptedHttpServer::json(m_signUpRefusal->first, m_signUpRefusal->second)(socket, request);
            return;
        }
        const QString user = QStringLiteral("user-") + QString::number(m_userCount++);
        const QString refreshToken = issue(QStringLiteral("rt-"));
        m_users.insert(refreshToken, user);
        const QString body = u"{\"kind\":\"identitytoolkit#SignupNewUserResponse\",\"idToken\":\"" % issueIdToken() %
                             u"\",\"refreshToken\":\"" % refreshToken % u"\",\"expiresIn\":\"" %
                             QString::number(m_lifetime) % u"\",\"localId\":\"" % user % u"\"}";
        ScriptedHttpServer::json(200, body.toUtf8())(socket, request);
    }

    void refresh(QTcpSocket& socket, const RecordedRequest& request)
    {
        if (refusesKey(socket, request))
            return;
        const QUrlQuery form(QString::fromUtf8(request.body));
        const QString refreshToken = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
        if (form.queryItemValue(QStringLiteral("grant_type")) != u"refresh_token" || !m_users.contains(refreshToken)) {
            ScriptedHttpServer::json(
                400, R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN","status":"INVALID_ARGUMENT"}})")(
                socket, request);
            return;
        }
        // The refresh token stays the same and can be used again. Earlier ID tokens also remain
        // valid, as nothing here touches their entries.
        const QString idToken = issueIdToken();
        const QString body = u"{\"access_token\":\"" % idToken % u"\",\"expires_in\":\"" % QString::number(m_lifetime) %
                             u"\",\"token_type\":\"Bearer\",\"refresh_token\":\"" % refreshToken %
                             u"\",\"id_token\":\"" % idToken % u"\",\"user_id\":\"" % m_users.value(refreshToken) %
                             u"\",\"project_id\":\"1234\"}";
        ScriptedHttpServer::json(200, body.toUtf8())(socket, request);
    }

    void serve(QTcpSocket& socket, const RecordedRequest& request)
    {
        const QString auth = authOf(request);
        // The order of the three checks decides which 401 body is sent: an expired token on a
        // denied path is reported and counted as expired, not as denied.
        if (!m_idTokens.contains(auth)) {
            ScriptedHttpServer::json(401, "{\n  \"error\" : \"Could not parse auth token.\"\n}\n")(socket, request);
            return;
        }
        if (!m_idTokens.value(auth)) {
            ++m_expiredRefusals;
            ScriptedHttpServer::json(401, "{\n  \"error\" : \"Auth token is expired\"\n}\n")(socket, request);
            return;
        }
        // Compares the whole path without its query, so denying a path does not deny the paths
        // below it.
        if (m_deniedPaths.contains(request.path())) {
            ScriptedHttpServer::json(401, "{\n  \"error\" : \"Permission denied\"\n}\n")(socket, request);
            return;
        }

        // The request path brings its own leading slash, so m_database is expected to end without
        // one.
        QUrl upstreamUrl(m_database.toString() + QString::fromUtf8(request.path()));
        QUrlQuery query(QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)));
        // The client's token must not reach the upstream server, which knows only the access key:
        // "auth=id-1-x&a=b" becomes "a=b&auth=" followed by that key.
        query.removeAllQueryItems(QStringLiteral("auth"));
        query.addQueryItem(QStringLiteral("auth"), QString::fromUtf8(m_accessKey));
        upstreamUrl.setQuery(query);
        QNetworkRequest upstreamRequest(upstreamUrl);
        // Only these headers are passed on. The names are in lower case because that is how the
        // server stores them.
        for (const QByteArray& name : {QByteArray("content-type"), QByteArray("if-match"),
                                       QByteArray("x-firebase-etag"), QByteArray("accept")}) {
            if (request.headers.contains(name))
                upstreamRequest.setRawHeader(name, request.headers.value(name));
        }
        QNetworkReply* upstream = m_network.sendCustomRequest(upstreamRequest, request.method, request.body);
        QPointer<QTcpSocket> client(&socket);
        // A client that leaves ends its upstream request too; otherwise an event stream would stay
        // open with nobody reading it.
        QObject::connect(&socket, &QObject::destroyed, upstream, &QNetworkReply::abort);

        if (ScriptedHttpServer::isStreamRequest(request)) {
            m_streams.append({client, upstream});
            // metaDataChanged can fire more than once, so `started` lets the response head through
            // only the first time.
            QObject::connect(upstream, &QNetworkReply::metaDataChanged, upstream, [client, started = false]() mutable {
                if (client && !std::exchange(started, true))
                    client->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
                                  "Cache-Control: no-cache\r\nConnection: close\r\n\r\n");
            });
            // Bytes are relayed as they arrive, since waiting for the end of a stream would hold
            // back its events.
            QObject::connect(upstream, &QNetworkReply::readyRead, upstream, [client, upstream] {
                if (client)
                    client->write(upstream->readAll());
            });
            QObject::connect(upstream, &QNetworkReply::finished, upstream, [client, upstream] {
                // The head gave no length, so closing the connection is what tells the client that
                // the stream is over.
                if (client)
                    client->disconnectFromHost();
                upstream->deleteLater();
            });
            return;
        }
        // A plain answer is relayed only when complete, because json() writes a Content-Length
        // computed from the whole body.
        QObject::connect(upstream, &QNetworkReply::finished, upstream, [client, upstream] {
            upstream->deleteLater();
            if (!client)
                return;
            const int status = upstream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            QList<QByteArray> headers;
            // The one upstream header that is kept: a client needs the ETag to send a matching
            // if-match later.
            if (upstream->hasRawHeader("ETag"))
                headers.append("ETag: " + upstream->rawHeader("ETag"));
            ScriptedHttpServer::json(status, upstream->readAll(), headers)(*client, {});
        });
    }

    ScriptedHttpServer m_server;
    QNetworkAccessManager m_network;
    QUrl m_database;
    QByteArray m_accessKey;
    QString m_apiKey;
    // Only reported to clients. No timer acts on it: tokens expire through expireTokens() or
    // m_expireOnIssue.
    int m_lifetime = 3600;
    std::optional<std::pair<int, QByteArray>> m_signUpRefusal;
    bool m_expireOnIssue = false;
    QList<QByteArray> m_deniedPaths;
    // Refresh token to user id.
    QHash<QString, QString> m_users;
    int m_userCount = 0;
    // ID token to whether it is still valid.
    QHash<QString, bool> m_idTokens;
    QString m_lastIdToken;
    // Its size numbers the next token, so entries must not be removed.
    QStringList m_secrets;
    // Streams that ended by themselves stay listed with null pointers until expireTokens() clears
    // the list.
    QList<Stream> m_streams;
    int m_expiredRefusals = 0;
};
