/*
 * Carries out reads and writes against the database over HTTP and turns what goes wrong into
 * outcomes instead of exceptions. The public operations go through _read or _write, which describe
 * the request and pass it to _send; that gets the `auth` value and lets _sendWith exchange the
 * request and tell m_health whether an answer came. Exceptions travel back up to _read and _write,
 * which log them and keep their cause. Whether m_session exists decides between ID token and key
 * throughout, so it must be rebuilt whenever the server settings change.
 */
#include "core/database/firebase_rest_service.h"

#include "core/database/database_url.h"
#include "core/errors/app_exception.h"
#include "core/utils/app_logger.h"

#include <QStringDecoder>

#include <stdexcept>

namespace quorvel {

namespace {

// An explicit credential setting wins over the server's own: with ApiKey this is false even for a
// hosted database or a server that says to sign in.
bool usesAnonymousUser(const FirebaseRestSettings& settings)
{
    using Credential = FirebaseRestSettings::Credential;
    return settings.credential == Credential::AnonymousUser ||
           (settings.credential == Credential::ByDatabaseUrl &&
            (settings.server.signIn || isHostedDatabase(settings.server.databaseUrl)));
}

// A null result is meaningful: the rest of the class takes it as "requests carry the key". A
// hosted database keeps the configured service URLs even when its signIn flag is set.
std::unique_ptr<AnonymousSession> sessionFor(const FirebaseRestSettings& settings, RequestBuilder& requests)
{
    if (!usesAnonymousUser(settings))
        return nullptr;
    // quorvel-db serves both services under its own address, as the hosted
    // ones name their paths.
    const bool ownServer = settings.server.signIn && !isHostedDatabase(settings.server.databaseUrl);
    const QString ownServices = settings.server.databaseUrl + u"/v1";
    return std::make_unique<AnonymousSession>(
        AnonymousSession::Settings{.apiKey = settings.server.apiKey,
                                   .identityToolkitUrl = ownServer ? ownServices : settings.identityToolkitUrl,
                                   .secureTokenUrl = ownServer ? ownServices : settings.secureTokenUrl,
                                   .ownServer = ownServer,
                                   .settingsFile = settings.settingsFile,
                                   .clock = settings.clock},
        requests);
}

// The body as text in the character set its Content-Type names (the database
// names UTF-8, which is also the default), trimmed; nothing for "null".
std::optional<Json> decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    QByteArray charset = "UTF-8";
    // "application/json; charset=utf-8" splits into two parts, and the second leaves "utf-8". The
    // parameter's name is matched in any letter case; if it occurs twice, the last one counts.
    for (const QByteArray& parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (trimmed.toLower().startsWith("charset="))
            charset = trimmed.sliced(8).trimmed();
    }
    // Stateless: the body is whole, so a character cut at its end is an error.
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    // A character set Qt does not know leaves the decoder invalid; the body is then tried as
    // UTF-8.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object, and the conversion to QString does the decoding. hasError()
    // therefore has to be asked after this line.
    const QString text = QString(decoder.decode(body)).trimmed();
    if (decoder.hasError())
        throw std::runtime_error("Response body is not valid " + charset.toStdString());
    // An empty body must be caught here, since the parser would throw on it. Malformed JSON does
    // throw below, so callers run this function inside a try block.
    if (text.isEmpty() || text == u"null")
        return std::nullopt;
    return Json::parse(text.toStdString());
}

Result<void> writeResult(const ConditionalWrite& written, const QString& request)
{
    // PreconditionFailed counts as a failure here too, though one without a cause.
    if (written.outcome == ConditionalWrite::Outcome::Written)
        return Success<void>{};
    return Failure::of(NetworkException(request, written.failure));
}

// What a failure to exchange a request says a person can act on; nothing for
// a request that never went out (a forbidden path, a value JSON cannot hold).
std::optional<RequestFailure> failureOf(const std::exception_ptr& error)
{
    using Cause = RequestFailure::Cause;
    // Rethrowing lets the handlers sort the exception by type. They are tried in order, so the
    // specific ones must stay ahead of std::runtime_error, which would also take any type derived
    // from it.
    try {
        std::rethrow_exception(error);
    } catch (const SignInError& e) {
        if (e.refusal == SignInRefusal::AnonymousSignInDisabled)
            return RequestFailure{.cause = Cause::SignInDisabled};
        if (e.refusal == SignInRefusal::ApiKeyRejected)
            return RequestFailure{.cause = Cause::KeyRefused, .atSignIn = true};
        return RequestFailure{.cause = Cause::Unreachable};
    } catch (const CertificateError& e) {
        return RequestFailure{.cause = Cause::CertificateRefused, .certificate = e.refusal};
    } catch (const TimeoutError&) {
        return RequestFailure{.cause = Cause::Timeout};
    } catch (const std::runtime_error&) {
        return RequestFailure{.cause = Cause::Unreachable};
    } catch (...) {
        return std::nullopt;
    }
}

// The "error" member a refusing database answers with; empty without one.
QString errorText(const HttpResponse& response)
{
    try {
        const std::optional<Json> body = decodeBody(response.body, response.contentType);
        // contains() has to come first: operator[] on a const object requires that the key exists.
        if (body && body->is_object() && body->contains("error") && (*body)["error"].is_string())
            return QString::fromStdString((*body)["error"].get<std::string>());
    } catch (...) {
        // An unreadable refusal says nothing more than its status.
    }
    return {};
}

} // namespace

// The write stands whatever its answer's body holds; only a caller that reads
// the stored value back needs it, and then an unreadable one is none.
std::optional<Json> FirebaseRestService::storedValue(const HttpResponse& response)
{
    try {
        return decodeBody(response.body, response.contentType);
    } catch (...) {
        return std::nullopt;
    }
}

// Members are built in the order the class declares them, and each uses earlier ones. The
// parameter is moved from first, so everything after reads m_settings instead. m_session refers to
// m_requests, and being declared last it is also destroyed first.
FirebaseRestService::FirebaseRestService(FirebaseRestSettings settings)
    : m_settings(std::move(settings)), m_health(m_settings.health),
      m_requests(m_settings.server.databaseUrl, m_settings.server.certificatePin, m_settings.requestTimeout),
      m_session(sessionFor(m_settings, m_requests))
{}

FirebaseRestService::~FirebaseRestService() = default;

void FirebaseRestService::setServer(DatabaseServer server)
{
    // The settings are replaced first because both steps below read them. The new session may be
    // null, which switches later requests from an ID token to the key.
    m_settings.server = std::move(server);
    m_requests.setServer(m_settings.server.databaseUrl, m_settings.server.certificatePin);
    // Another server or key is another sign-in, or none.
    m_session = sessionFor(m_settings, m_requests);
}

QCoro::Task<std::optional<Json>> FirebaseRestService::get(QString path)
{
    auto outcome = co_await _read(std::move(path), false);
    // Two levels of "nothing" merge here: no read at all, and a read that found an empty location.
    // Callers that must tell them apart use read() or getWithETag().
    co_return outcome.read ? std::move(outcome.read->value) : std::nullopt;
}

QCoro::Task<Result<std::optional<Json>>> FirebaseRestService::read(QString path)
{
    // The path is copied, not moved, because the failure message below still needs it.
    ReadOutcome outcome = co_await _read(path, false);
    if (outcome.read)
        co_return Success<std::optional<Json>>{std::move(outcome.read->value)};
    co_return Failure::of(NetworkException(u"GET " % path, outcome.failure));
}

QCoro::Task<bool> FirebaseRestService::put(QString path, Json value)
{
    const auto write = co_await _write("PUT", std::move(path), std::move(value), std::nullopt);
    co_return write.outcome == ConditionalWrite::Outcome::Written;
}

QCoro::Task<Result<void>> FirebaseRestService::write(QString path, Json value)
{
    const ConditionalWrite written = co_await _write("PUT", path, std::move(value), std::nullopt);
    co_return writeResult(written, u"PUT " % path);
}

QCoro::Task<Result<void>> FirebaseRestService::update(QString path, Json value)
{
    const ConditionalWrite written = co_await _write("PATCH", path, std::move(value), std::nullopt);
    co_return writeResult(written, u"PATCH " % path);
}

QCoro::Task<std::optional<Json>> FirebaseRestService::putResolved(QString path, Json value)
{
    auto write = co_await _write("PUT", std::move(path), std::move(value), std::nullopt);
    // A write that landed also gives nothing when the stored value is null or the answer's body
    // cannot be read, so an empty result does not prove that the database is unchanged.
    co_return write.outcome == ConditionalWrite::Outcome::Written ? std::move(write.currentValue) : std::nullopt;
}

QCoro::Task<bool> FirebaseRestService::patch(QString path, Json value)
{
    const auto write = co_await _write("PATCH", std::move(path), std::move(value), std::nullopt);
    co_return write.outcome == ConditionalWrite::Outcome::Written;
}

QCoro::Task<std::optional<TaggedValue>> FirebaseRestService::getWithETag(QString path)
{
    co_return (co_await _read(std::move(path), true)).read;
}

QCoro::Task<ConditionalWrite> FirebaseRestService::putIfMatch(QString path, Json value, QByteArray etag)
{
    // When the ETag no longer matches, the outcome brings the current value and ETag along, so a
    // caller can work out its change anew and try again without another read.
    co_return co_await _write("PUT", std::move(path), std::move(value), std::move(etag));
}

WatchSubscription FirebaseRestService::watch(QString path, std::chrono::microseconds interval,
                                             std::vector<std::string> children)
{
    return DatabaseWatch::open(*this, std::move(path), interval, std::move(children), std::nullopt);
}

WatchSubscription FirebaseRestService::watchQuery(QString path, DatabaseQuery query, std::chrono::microseconds interval)
{
    return DatabaseWatch::open(*this, std::move(path), interval, {}, query);
}

void FirebaseRestService::_logFailure(const QString& message)
{
    try {
        // Rethrows the exception the caller is handling, so this may only be called from within a
        // catch block; anywhere else the program would terminate.
        throw;
    } catch (const ConnectionError&) {
        return;
    } catch (...) {
    }
    // The inner handler has ended by now, so current_exception() is again the exception the caller
    // is handling. The text goes through loggable() because it may contain the credentials a
    // request carried.
    AppLogger::error(message, RequestBuilder::loggable(exceptionText(std::current_exception())));
}

QCoro::Task<QString> FirebaseRestService::authValue()
{
    if (!m_session)
        co_return QString(m_settings.server.apiKey); // a copy: GCC 12 would move the member out
    co_return co_await m_session->idToken();
}

QCoro::Task<Result<std::optional<QString>>> FirebaseRestService::signedInUid()
{
    if (!m_session)
        co_return Success<std::optional<QString>>{std::nullopt};
    try {
        // The token itself is not wanted: awaiting it makes sure the sign-in is done before uid()
        // is read below.
        co_await m_session->idToken();
    } catch (...) {
        const auto error = std::current_exception();
        _logFailure(QStringLiteral("signIn"));
        co_return Failure::of(NetworkException(exceptionText(error), failureOf(error)));
    }
    co_return Success<std::optional<QString>>{m_session->uid()};
}

std::optional<QString> FirebaseRestService::readyAuthValue() const
{
    // The key is at hand at any time; a session answers only with a token it holds and still
    // counts as fresh.
    return m_session ? m_session->freshIdToken() : std::optional(m_settings.server.apiKey);
}

QCoro::Task<QString> FirebaseRestService::renewedAuthValue(QString rejected)
{
    // Needs a session, so callers check m_session or usesIdToken() first.
    co_return co_await m_session->renewedAfter(std::move(rejected));
}

QCoro::Task<HttpResponse> FirebaseRestService::_send(HttpRequest request)
{
    // A path the database forbids goes no further, not even to a sign-in.
    m_requests._uri(request.path, QString());
    QByteArray body;
    // Encoding comes before the sign-in, so a value JSON cannot hold throws without any network
    // traffic. The bytes are kept for a possible second send.
    if (request.body)
        body = QByteArray::fromStdString(encodeJson(*request.body));
    QString auth = co_await authValue();
    HttpResponse response = co_await _sendWith(request, body, auth);
    // The database refused the request, so it changed nothing: sent once more
    // with a renewed token, a write still lands once.
    if (response.status == 401 && m_session && RequestBuilder::saysTokenExpired(response.body)) {
        // The refused token is named so that the session gives a different one. There is no loop:
        // if the second answer is a 401 as well, it is returned as it is.
        auth = co_await renewedAuthValue(auth);
        response = co_await _sendWith(request, body, auth);
    }
    co_return response;
}

// The request is taken by reference across a suspension. That holds because _send awaits this task
// at once and keeps the request in its own frame until then; a caller that let the task outlive
// its request would leave the reference dangling.
QCoro::Task<HttpResponse> FirebaseRestService::_sendWith(const HttpRequest& request, QByteArray body, QString auth)
{
    // Writes follow no redirect: Qt may send one twice after a 307.
    QNetworkRequest networkRequest = m_requests.databaseRequest(
        request.path, auth,
        request.method == "GET" ? RequestBuilder::Redirects::Follow : RequestBuilder::Redirects::None, request.query);
    if (request.body)
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    try {
        HttpResponse response = co_await m_requests.send(std::move(networkRequest), request.method, std::move(body));
        // Any HTTP status counts as an answer, a 401 or 500 too: health is about reaching the
        // server, not about what it says.
        m_health.answered();
        co_return response;
    } catch (const ConnectionError& error) {
        // Counted here, once for each send, which is why _logFailure can pass over a
        // ConnectionError. It is thrown on so that _read or _write can record the cause.
        m_health.unanswered(QString::fromLatin1(request.method) % u' ' % request.path, QString::fromUtf8(error.what()));
        throw;
    }
}

std::optional<RequestFailure> FirebaseRestService::_refusalOf(const HttpResponse& response) const
{
    // With an ID token, a refusal is the rules' (an expired token was renewed
    // already): the key got the application signed in.
    if (response.status == 401 && !m_session)
        return RequestFailure{.cause = RequestFailure::Cause::KeyRefused};
    return std::nullopt;
}

QCoro::Task<FirebaseRestService::ReadOutcome>
FirebaseRestService::_read(QString path, bool withETag, QByteArray unlessETag, std::optional<DatabaseQuery> query)
{
    // The path is copied into the request because the log messages below use it after the request
    // has been moved away.
    HttpRequest request{"GET", path, std::nullopt, {}, query};
    if (withETag)
        request.headers.append(std::pair<QByteArray, QByteArray>("X-Firebase-ETag", "true"));
    if (!unlessETag.isEmpty())
        request.headers.append(std::pair<QByteArray, QByteArray>("if-none-match", unlessETag));
    std::optional<HttpResponse> response;
    try {
        response = co_await _send(std::move(request));
    } catch (...) {
        _logFailure(u"GET " % path);
        // This is the one outcome with `answered` false. It covers whatever _send throws, so a
        // failed sign-in or a forbidden path ends here as well as a lost connection.
        co_return ReadOutcome{.read = std::nullopt, .answered = false, .failure = failureOf(std::current_exception())};
    }
    // A 304 means "unchanged" only if this read named an ETag; otherwise it falls to the next test
    // as an unexpected status.
    if (response->status == 304 && !unlessETag.isEmpty())
        co_return ReadOutcome{.read = std::nullopt, .unchanged = true};
    // A refusal or an unexpected status reads as no value, silently.
    if (response->status != 200)
        co_return ReadOutcome{.read = std::nullopt, .failure = _refusalOf(*response)};
    try {
        // A body of "null" still makes a successful read: `read` is set, and the value inside it
        // is empty.
        co_return ReadOutcome{TaggedValue{decodeBody(response->body, response->contentType), response->etag}};
    } catch (...) {
        _logFailure(u"GET " % path);
    }
    // The server did answer but its body was unreadable, so `answered` stays true and no cause is
    // given.
    co_return ReadOutcome{};
}

QCoro::Task<std::vector<FirebaseRestService::ReadOutcome>>
FirebaseRestService::readEach(std::vector<QString> paths, std::vector<QByteArray> etags,
                              std::optional<DatabaseQuery> query)
{
    // Tasks start at once: every read is under way before the first is awaited.
    std::vector<QCoro::Task<ReadOutcome>> reads;
    // Needs an ETag entry for each path, an empty one where none is known, since both lists are
    // indexed together.
    for (std::size_t index = 0; index < paths.size(); ++index)
        reads.push_back(_read(paths[index], true, etags[index], query));
    std::vector<ReadOutcome> outcomes;
    // Awaiting in the order of the paths keeps outcomes[i] the result of paths[i], whichever read
    // finishes first. A failed read is an outcome and not an exception, so it does not cut the
    // others short.
    for (auto& read : reads)
        outcomes.push_back(co_await std::move(read));
    co_return outcomes;
}

QCoro::Task<ConditionalWrite> FirebaseRestService::_write(QByteArray method, QString path, Json value,
                                                          std::optional<QByteArray> ifMatch)
{
    HttpRequest request{method, path, std::move(value), {}, std::nullopt};
    // The first header asks for the ETag in the answer, the second makes the write conditional.
    // Without `ifMatch` neither is sent, and the write replaces whatever is there.
    if (ifMatch)
        request.headers = {{"X-Firebase-ETag", "true"}, {"if-match", *ifMatch}};
    const QString label = QString::fromLatin1(method) % u' ' % path;
    try {
        const HttpResponse response = co_await _send(std::move(request));
        // Only 200 counts as written; any other status, even another 2xx, ends as a failure below.
        if (response.status == 200)
            co_return ConditionalWrite{ConditionalWrite::Outcome::Written, storedValue(response), response.etag};
        // Losing to another writer is an expected result of a conditional write, so it returns
        // before the error log.
        if (ifMatch && response.status == 412) {
            co_return ConditionalWrite{ConditionalWrite::Outcome::PreconditionFailed,
                                       decodeBody(response.body, response.contentType), response.etag};
        }
        // Unlike a refused read, which stays silent, a refused write is logged with its status,
        // since the change the caller asked for did not happen.
        AppLogger::error(label % u" → " % QString::number(response.status));
        co_return ConditionalWrite{
            .failure = _refusalOf(response), .status = response.status, .refusal = errorText(response)};
    } catch (...) {
        _logFailure(label);
        co_return ConditionalWrite{.failure = failureOf(std::current_exception())};
    }
}

} // namespace quorvel
