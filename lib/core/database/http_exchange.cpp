/*
 * Carries one HTTP request to a single outcome: a response of whatever status, or an exception
 * that tells a refused certificate, a time-out and a lost connection apart. exchange() waits for
 * the reply under its own timer, then sorts the finished reply with the helpers. ServerTrust's
 * verdict travels on the reply itself.
 */
#include "core/database/http_exchange.h"

#include "core/database/server_trust.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <string>

namespace quorvel {

void DeleteLater::operator()(QObject* object) const
{
    object->deleteLater();
}

namespace {

// A coroutine resumes inside the reply's finished signal, where deleting the
// reply itself is unsafe.
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

} // namespace

std::optional<QString> transportError(const QNetworkReply& reply)
{
    if (const auto refused = ServerTrust::refusalOf(reply))
        return refused->cause;
    // Qt reports an HTTP error status as an error of its own too; those codes
    // start at ContentAccessDenied. Below it are the connection's failures.
    const auto error = reply.error();
    // The status alone does not settle it: a server closing halfway through a 200 body gives
    // RemoteHostClosedError, below ContentAccessDenied, so it is a failure; a 404 gives
    // ContentNotFoundError with a status, so it is not.
    if (error == QNetworkReply::NoError || (error >= QNetworkReply::ContentAccessDenied &&
                                            reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()))
        return std::nullopt;
    return reply.errorString();
}

bool gotNoAnswer(const QNetworkReply& reply)
{
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    // Cancelled requests and failed TLS handshakes land here, so without a time-out or a recorded
    // refusal exchange() throws them as plain std::runtime_error.
    default:
        return false;
    }
}

QCoro::Task<HttpResponse> exchange(QNetworkAccessManager& network, QNetworkRequest request, QByteArray method,
                                   QByteArray body, std::chrono::milliseconds timeLimit)
{
    // A total deadline: the manager's transfer timeout only limits inactivity.
    bool timedOut = false;
    ReplyPtr reply(method == "GET"    ? network.get(request)
                   : method == "PUT"  ? network.put(request, body)
                   : method == "POST" ? network.post(request, body)
                                      : network.sendCustomRequest(request, method, body));
    auto* deadline = new QTimer(reply.get());
    deadline->setSingleShot(true);
    // The flag is set before abort(), which emits finished and can resume the coroutine at once;
    // the check after the wait must already see it.
    QObject::connect(deadline, &QTimer::timeout, reply.get(), [&timedOut, replyPtr = reply.get()] {
        timedOut = true;
        replyPtr->abort();
    });
    deadline->start(timeLimit);

    co_await reply.get();
    // The reply, and the timer it owns, are deleted only after this frame is gone; a timer left
    // running could write to a dead timedOut.
    deadline->stop();

    // Tested first, because the abort leaves OperationCanceledError, which would otherwise surface
    // as a plain runtime_error.
    if (timedOut)
        throw TimeoutError("Request timeout after " + std::to_string(timeLimit.count()) + " ms");
    if (const auto refused = ServerTrust::refusalOf(*reply))
        throw CertificateError(refused->cause, refused->refusal);
    if (const auto error = transportError(*reply)) {
        if (gotNoAnswer(*reply))
            throw ConnectionError(error->toStdString());
        throw std::runtime_error(error->toStdString());
    }
    co_return HttpResponse{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                           reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->rawHeader("ETag")};
}

} // namespace quorvel
