#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QObject;
class QNetworkReply;
class QNetworkRequest;

namespace quorvel {

// Deletes from the event loop, for network objects that may still be inside
// one of their own signals, or that QCoro 0.8 may touch right after a reply
// was awaited.
struct DeleteLater {
    void operator()(QObject* object) const;
};

// A whole HTTP response, whatever its status.
struct HttpResponse {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QByteArray etag;
};

// A request that got no answer from the server (see gotNoAnswer).
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request whose answer did not come within its time limit.
class TimeoutError : public ConnectionError {
public:
    using ConnectionError::ConnectionError;
};

// The text of a failure of the connection itself (not an HTTP status), or
// nothing; for a refused certificate, the cause.
std::optional<QString> transportError(const QNetworkReply& reply);
// True when the reply failed without any answer from the server: the
// connection was refused, reset or timed out, or the host not found; the
// network, not the server or the request, is then to blame.
bool gotNoAnswer(const QNetworkReply& reply);

// Sends the request and reads its whole response within `timeLimit`, counted
// from the start of the request to the end of the body. Throws for a
// connection failure (ConnectionError; CertificateError for a refused
// certificate) and the time-out (TimeoutError); any HTTP status is a
// response.
QCoro::Task<HttpResponse> exchange(QNetworkAccessManager& network, QNetworkRequest request, QByteArray method,
                                   QByteArray body, std::chrono::milliseconds timeLimit);

} // namespace quorvel
