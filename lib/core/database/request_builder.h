#pragma once

#include "core/database/database_query.h"
#include "core/database/http_exchange.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QObject;

namespace quorvel {

class ServerTrust;

// Where every request of one database client is made: the database's URL with
// its `auth`, the check of the server's certificate (by the system's
// authorities, or against the pin), the redirects, the time limit, and what of
// it may be logged (never the key or a token). Requests go out on one
// long-lived manager; only event streams get managers of their own.
class RequestBuilder {
public:
    enum class Redirects {
        // Up to 5, never to a less safe scheme.
        Follow,
        // A redirect is an answer like any other.
        None,
    };

    RequestBuilder(QString databaseUrl, QString certificatePin, std::chrono::milliseconds timeLimit);
    // Aborts the requests still under way: whoever awaits them gets the error.
    ~RequestBuilder();
    RequestBuilder(const RequestBuilder&) = delete;
    RequestBuilder& operator=(const RequestBuilder&) = delete;

    // Later requests go to `databaseUrl`, its certificate checked against
    // `certificatePin` (empty: the system's authorities).
    void setServer(QString databaseUrl, QString certificatePin);

    // "{databaseUrl}/{path}.json?auth={auth}", each segment percent-encoded,
    // then the query's parameters; throws std::invalid_argument for a path
    // the database forbids, before anything is sent.
    QUrl _uri(const QString& path, const QString& auth, const std::optional<DatabaseQuery>& query = {}) const;
    // A request to the database. Throws as _uri does.
    QNetworkRequest databaseRequest(const QString& path, const QString& auth, Redirects redirects,
                                    const std::optional<DatabaseQuery>& query = {}) const;
    // The event stream of a location, or of a query's window of it: a GET
    // that follows redirects and whose body is read as it comes. Throws as
    // _uri does.
    QNetworkRequest streamRequest(const QString& path, const QString& auth,
                                  const std::optional<DatabaseQuery>& query = {}) const;
    // A POST to a sign-in service, with the key as its `key` parameter. Its
    // body carries a secret, so it is never redirected. A hosted project's
    // service is judged by the system's authorities; one the database server
    // serves itself (`databaseServer`, quorvel-db's) is trusted as the
    // database is, by its pin when it has one.
    QNetworkRequest serviceRequest(const QString& url, const QString& apiKey, const QByteArray& contentType,
                                   bool databaseServer) const;

    // Sends the request and reads its whole answer within the time limit;
    // throws as exchange() does.
    QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, QByteArray body = {});

    // A manager for one event stream, owned by `parent`, that checks the
    // server's certificate as every request does. A stream holds its
    // connection for as long as it lasts, and Qt opens at most six per host
    // and manager: streams on the requests' manager would leave the requests
    // waiting behind them.
    QNetworkAccessManager* streamNetwork(QObject* parent) const;

    // The text with every `auth` and `key` value left out, fit for the log.
    static QString loggable(const QString& text);
    // A 401 whose error says the token has expired (rather than that the
    // rules refuse the request).
    static bool saysTokenExpired(const QByteArray& body);

private:
    QString m_databaseUrl;
    QString m_pin;
    const std::chrono::milliseconds m_timeLimit;
    // Long-lived, and deleted from the event loop even so: QCoro 0.8 can
    // touch a manager right after one of its replies was awaited.
    std::unique_ptr<QNetworkAccessManager, DeleteLater> m_network;
    // The manager's child.
    ServerTrust* m_trust;
};

} // namespace quorvel
