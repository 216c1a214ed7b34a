/*
 * Builds the requests of one database client and sends them on a shared manager. A database
 * request takes its URL from _uri, then its redirect policy, then the certificate rules of
 * ServerTrust; a stream request adds headers to that, while a service request has a URL of its
 * own. send() hands the result to exchange(). The URL and pin are read when a request is built, so
 * setServer must come before it.
 */
#include "core/database/request_builder.h"

#include "core/database/database_url.h"
#include "core/database/server_trust.h"
#include "core/utils/json.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <stdexcept>

namespace quorvel {

namespace {

constexpr int maxRedirects = 5;

void setRedirects(QNetworkRequest& request, RequestBuilder::Redirects redirects)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, redirects == RequestBuilder::Redirects::Follow
                                                                       ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                                       : QNetworkRequest::ManualRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
}

} // namespace

// Members are initialized in the order of their declaration: m_pin and m_network must stay
// declared ahead of m_trust, which is built from both.
RequestBuilder::RequestBuilder(QString databaseUrl, QString certificatePin, std::chrono::milliseconds timeLimit)
    : m_databaseUrl(std::move(databaseUrl)), m_pin(std::move(certificatePin)), m_timeLimit(timeLimit),
      m_network(new QNetworkAccessManager()), m_trust(new ServerTrust(*m_network, m_pin))
{}

// The list from findChildren is a copy, so replies may go away while it is walked. The manager
// outlives this body, since members are destroyed after it.
RequestBuilder::~RequestBuilder()
{
    // A coroutine waiting on a reply that is deleted unfinished never resumes,
    // and its frames, and all that awaits them, are never freed. Aborted, each
    // exchange ends now with an error that its callers handle as any other.
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly))
        reply->abort();
}

// A request prepared while the pin was empty carries no mark, so a pin set afterwards does not
// judge it.
void RequestBuilder::setServer(QString databaseUrl, QString certificatePin)
{
    m_databaseUrl = std::move(databaseUrl);
    m_pin = std::move(certificatePin);
    m_trust->setPin(m_pin);
}

QUrl RequestBuilder::_uri(const QString& path, const QString& auth, const std::optional<DatabaseQuery>& query) const
{
    auto url = buildDatabaseUrl(m_databaseUrl, path, auth, query ? query->parameters() : QByteArray());
    if (!url)
        throw std::invalid_argument("Invalid database path");
    return *url;
}

QNetworkRequest RequestBuilder::databaseRequest(const QString& path, const QString& auth, Redirects redirects,
                                                const std::optional<DatabaseQuery>& query) const
{
    QNetworkRequest request(_uri(path, auth, query));
    setRedirects(request, redirects);
    m_trust->prepare(request);
    return request;
}

// Not meant for send(), whose time limit would abort a stream that stays open.
QNetworkRequest RequestBuilder::streamRequest(const QString& path, const QString& auth,
                                              const std::optional<DatabaseQuery>& query) const
{
    QNetworkRequest request = databaseRequest(path, auth, Redirects::Follow, query);
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    return request;
}

QNetworkRequest RequestBuilder::serviceRequest(const QString& url, const QString& apiKey, const QByteArray& contentType,
                                               bool databaseServer) const
{
    // fromEncoded keeps the escapes as they are: a key "a&b" goes out as "?key=a%26b", still one
    // parameter. `url` must not have a query already.
    QNetworkRequest request(QUrl::fromEncoded(url.toUtf8() + "?key=" + QUrl::toPercentEncoding(apiKey)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    setRedirects(request, Redirects::None);
    if (databaseServer)
        m_trust->prepare(request);
    return request;
}

// The arguments are taken by value because the coroutine may outlast the caller's own objects.
QCoro::Task<HttpResponse> RequestBuilder::send(QNetworkRequest request, QByteArray method, QByteArray body)
{
    co_return co_await exchange(*m_network, std::move(request), std::move(method), std::move(body), m_timeLimit);
}

QNetworkAccessManager* RequestBuilder::streamNetwork(QObject* parent) const
{
    auto* network = new QNetworkAccessManager(parent);
    // ServerTrust makes itself the manager's child, so nothing is leaked here. It holds the pin of
    // this moment; a later setServer does not reach it.
    new ServerTrust(*network, m_pin);
    return network;
}

QString RequestBuilder::loggable(const QString& text)
{
    return withoutCredentials(text);
}

// Looks at the body alone, so the caller checks the status. Text that is not JSON is discarded
// without a throw and gives false, as does {"error": "Permission denied"}.
bool RequestBuilder::saysTokenExpired(const QByteArray& body)
{
    // The database answers {"error" : "Auth token is expired"}.
    const Json answer = Json::parse(body.toStdString(), nullptr, false);
    const auto error = answer.is_object() ? answer.find("error") : answer.end();
    return error != answer.end() && error->is_string() &&
           QString::fromStdString(error->get<std::string>()).contains(u"expired", Qt::CaseInsensitive);
}

} // namespace quorvel
