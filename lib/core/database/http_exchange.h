#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace quorvel {

// A whole HTTP response, whatever its status.
struct HttpResponse {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QByteArray etag;
};

// A request whose answer did not come within its time limit.
class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of a failure of the connection itself (not an HTTP status), or
// nothing; for a refused certificate, the cause.
std::optional<QString> transportError(const QNetworkReply& reply);

// Sends the request and reads its whole response within `timeLimit`, counted
// from the start of the request to the end of the body. Throws for a
// connection failure (CertificateError for a refused certificate) and the
// time-out (TimeoutError); any HTTP status is a response.
QCoro::Task<HttpResponse> exchange(QNetworkAccessManager& network, QNetworkRequest request, QByteArray method,
                                   QByteArray body, std::chrono::milliseconds timeLimit);

} // namespace quorvel
