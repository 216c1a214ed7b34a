#include "core/database/database_watch.h"

#include "core/database/database_url.h"
#include "core/database/firebase_rest_service.h"
#include "core/database/http_exchange.h"
#include "core/database/request_builder.h"
#include "core/errors/app_exception.h"
#include "core/utils/app_logger.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>

namespace quorvel {

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An `auth` value, or the text of the failure to get one.
struct AuthAttempt {
    std::optional<QString> auth;
    QString failure;
};

QCoro::Task<AuthAttempt> attempt(QCoro::Task<QString> auth)
{
    try {
        // Named first: GCC 12 miscompiles an await inside a braced initialiser.
        QString value = co_await std::move(auth);
        co_return AuthAttempt{std::move(value), {}};
    } catch (...) {
        co_return AuthAttempt{std::nullopt, exceptionText(std::current_exception())};
    }
}

} // namespace

WatchSubscription DatabaseWatch::open(FirebaseRestService& service, QString path, std::chrono::microseconds interval,
                                      std::vector<std::string> children, std::optional<DatabaseQuery> query)
{
    // Ending is immediate; deletion waits for the event loop, since the last
    // handle may go inside one of the watch's own signals.
    return WatchSubscription(new DatabaseWatch(service, std::move(path), interval, std::move(children), query),
                             [](DatabaseWatch* watch) {
                                 watch->_end();
                                 watch->deleteLater();
                             });
}

DatabaseWatch::DatabaseWatch(FirebaseRestService& service, QString path, std::chrono::microseconds interval,
                             std::vector<std::string> children, std::optional<DatabaseQuery> query)
    : m_service(service), m_path(std::move(path)), m_interval(interval), m_children(children), m_query(query),
      m_value(query ? WatchedValue(*query) : WatchedValue(std::move(children))),
      m_retryDelay(service.settings().streamRetryFirst)
{
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this,
            [this] { _failStream(QStringLiteral("SSE connect timeout"), true); });
    m_silenceTimer.setSingleShot(true);
    connect(&m_silenceTimer, &QTimer::timeout, this,
            [this] { _failStream(u"SSE silent for " % QString::number(m_silenceLimit.count()) % u" ms", true); });
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &DatabaseWatch::_poll);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &DatabaseWatch::_startSse);
    // Queued: the health hears of a failure or an answer inside some watch's
    // or request's own handling, which must finish before streams change.
    ConnectionHealth& health = m_service.health();
    connect(&health, &ConnectionHealth::outageStarted, this, &DatabaseWatch::_onOutageStarted, Qt::QueuedConnection);
    connect(&health, &ConnectionHealth::outageEnded, this, &DatabaseWatch::_onOutageEnded, Qt::QueuedConnection);
    _startSse();
}

DatabaseWatch::~DatabaseWatch()
{
    _end();
}

void DatabaseWatch::_startSse()
{
    try {
        m_service.requests()._uri(m_path, QString());
    } catch (...) {
        // Nothing can be read at a path the database forbids, so the watch
        // stays silent rather than polling it for ever.
        AppLogger::error(u"GET " % m_path, RequestBuilder::loggable(exceptionText(std::current_exception())));
        m_state = State::Ended;
        return;
    }
    if (const std::optional<QString> auth = m_service.readyAuthValue())
        _openStream(*auth);
    else
        _openStreamWhenSignedIn(m_service.authValue());
}

void DatabaseWatch::_openStreamWhenSignedIn(QCoro::Task<QString> auth)
{
    QCoro::connect(attempt(std::move(auth)), this, [this](const AuthAttempt& attempt) {
        if (m_state == State::Ended)
            return;
        if (attempt.auth)
            _openStream(*attempt.auth);
        else
            _failStream(attempt.failure);
    });
}

void DatabaseWatch::_openStream(const QString& auth)
{
    // An earlier attempt still under way is given up for this one.
    _closeStream();
    m_streamAuth = auth;
    const QNetworkRequest request = m_service.requests().streamRequest(m_path, auth, m_query);
    m_buffer = EventStreamBuffer();
    m_network = m_service.requests().streamNetwork(this);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DatabaseWatch::_onStreamHeaders);
    connect(m_reply, &QNetworkReply::readyRead, this, &DatabaseWatch::_onStreamData);
    connect(m_reply, &QNetworkReply::finished, this, &DatabaseWatch::_onStreamFinished);
    m_connectTimer.start(m_service.settings().streamConnectTimeout);
}

void DatabaseWatch::_onStreamHeaders()
{
    if (m_state == State::Streaming)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect being followed is not yet the response.
    if (!status.isValid() || isRedirect(status.toInt()))
        return;
    m_service.health().answered();
    if (status.toInt() != 200) {
        // Whether a refused ID token has expired, the refusal's body says:
        // it is read once whole.
        if (status.toInt() != 401 || !m_service.usesIdToken())
            _failStream(u"SSE HTTP " % QString::number(status.toInt()));
        return;
    }
    m_connectTimer.stop();
    const bool wasPolling = m_state == State::Polling;
    m_pollTimer.stop();
    m_state = State::Streaming;
    m_streamingSince.start();
    std::optional<std::chrono::milliseconds> keepAlive = keepAlivePeriodOf(m_reply->rawHeader(keepAlivePeriodHeader));
    if (!keepAlive && isHostedDatabase(m_service.server().databaseUrl))
        keepAlive = hostedKeepAlivePeriod;
    m_silenceLimit = streamSilenceLimitFor(keepAlive, m_service.settings().streamSilenceLimit);
    m_silenceTimer.start(m_silenceLimit);
    if (!m_reconnectTold) {
        AppLogger::info(u"SSE connecté: " % m_path);
        if (wasPolling)
            AppLogger::info(u"Polling arrêté, retour au flux: " % m_path);
    }
    m_reconnectTold = false;
}

void DatabaseWatch::_onStreamData()
{
    _onStreamHeaders();
    if (m_state != State::Streaming)
        return;
    const QByteArray bytes = m_reply->readAll();
    // The stream's end comes here too, with nothing: only bytes are an answer.
    if (!bytes.isEmpty()) {
        m_service.health().answered();
        m_silenceTimer.start(m_silenceLimit);
    }

    std::vector<QString> blocks;
    try {
        blocks = m_buffer.feed(bytes);
    } catch (const std::exception& error) {
        _failStream(QString::fromUtf8(error.what()));
        return;
    }
    for (const QString& block : blocks) {
        if (m_service.usesIdToken() && revokesCredential(block)) {
            _renewCredential();
            return;
        }
        if (const auto event = parseEventBlock(block)) {
            m_rejectedAuth.clear();
            if (m_value.apply(*event))
                _deliver();
        }
    }
}

void DatabaseWatch::_onStreamFinished()
{
    // Handles the response's head, if not done yet, and its last bytes.
    _onStreamData();
    if (!m_reply)
        return;
    if (const auto error = transportError(*m_reply)) {
        _failStream(*error, gotNoAnswer(*m_reply));
    } else if (m_state != State::Streaming) {
        // A refusal, or a redirect that could not be followed.
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 401 && RequestBuilder::saysTokenExpired(m_reply->readAll()))
            _renewCredential();
        else
            _failStream(u"SSE HTTP " % QString::number(status));
    } else {
        // The server may end a stream on its own (cancel, expired credential,
        // restart); falling back to polling keeps the watch alive.
        _failStream(QStringLiteral("SSE stream ended by the server"));
    }
}

void DatabaseWatch::_renewCredential()
{
    // Refused again before the stream delivered anything: renewing is no cure.
    if (!m_rejectedAuth.isEmpty()) {
        _failStream(QStringLiteral("SSE: jeton refusé après renouvellement"));
        return;
    }
    // The stream starts over with the whole value, so nothing written
    // meanwhile is missed.
    AppLogger::info(u"SSE: jeton expiré, reconnexion: " % m_path);
    m_rejectedAuth = m_streamAuth;
    _closeStream();
    if (m_state == State::Streaming)
        m_state = State::Connecting;
    _openStreamWhenSignedIn(m_service.renewedAuthValue(m_rejectedAuth));
}

void DatabaseWatch::_failStream(const QString& error, bool unanswered)
{
    m_rejectedAuth.clear();
    m_reconnectTold = false;
    // A stream that served a good while was no flapping one: the next tries
    // start from the shortest wait again.
    const FirebaseRestSettings& settings = m_service.settings();
    if (m_state == State::Streaming &&
        std::chrono::milliseconds(m_streamingSince.elapsed()) >= settings.streamRetryLongest)
        m_retryDelay = settings.streamRetryFirst;
    _closeStream();
    if (m_state == State::Ended)
        return;
    // Only the failure that leaves the stream is worth a warning; the tries
    // made while polling fail quietly, and so does everything while the
    // server is known not to answer: the health tells that outage.
    if (m_state != State::Polling) {
        const bool quiet = m_service.health().inOutage();
        if (!quiet)
            AppLogger::warning(u"SSE échoué, bascule polling: " % RequestBuilder::loggable(error));
        _startPolling(quiet);
    }
    _scheduleRetry();
    if (unanswered)
        m_service.health().unanswered(u"SSE " % m_path, error);
}

void DatabaseWatch::_onOutageStarted()
{
    // A stream being opened is new already; a polling watch tries its own.
    if (m_state != State::Streaming)
        return;
    m_retryDelay = m_service.settings().streamRetryFirst;
    m_service.health().noteStreamReopened();
    m_reconnectTold = true;
    _closeStream();
    m_state = State::Connecting;
    _startSse();
}

void DatabaseWatch::_onOutageEnded()
{
    if (m_state == State::Ended || m_state == State::Streaming)
        return;
    // An attempt begun while nothing answered may wait on a dead connection:
    // a new one, now. Its first event is the whole location, read again, so
    // the watch needs no read of its own.
    m_retryTimer.stop();
    m_retryDelay = m_service.settings().streamRetryFirst;
    m_service.health().noteStreamReopened();
    m_reconnectTold = true;
    _closeStream();
    _startSse();
}

void DatabaseWatch::_scheduleRetry()
{
    // Jittered, so that clients cut off together do not all come back in the
    // same instant.
    const auto longest = m_service.settings().streamRetryLongest;
    const qint64 half = m_retryDelay.count() / 2;
    m_retryTimer.start(std::chrono::milliseconds(half + QRandomGenerator::global()->bounded(half + 1)));
    m_retryDelay = std::min(m_retryDelay * 2, longest);
}

void DatabaseWatch::_closeStream()
{
    m_connectTimer.stop();
    m_silenceTimer.stop();
    if (m_reply) {
        // Disconnected first, so the abort's own signals come back to nobody;
        // aborted from the event loop, since this may run inside one of the
        // reply's signals, where Qt does not allow an abort.
        m_reply->disconnect(this);
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
        m_reply = nullptr;
    }
    if (m_network) {
        // The stream's client may be inside one of its reply's signals.
        m_network->deleteLater();
        m_network = nullptr;
    }
}

void DatabaseWatch::_startPolling(bool quiet)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(m_interval);
    if (!quiet)
        AppLogger::info(u"Polling démarré: " % m_path % u" (" % QString::number(milliseconds.count()) % u"ms)");
    m_state = State::Polling;
    // What the stream delivered since an earlier poll is not known by ETag.
    m_pollETags.assign(_polledPaths().size(), QByteArray());
    _poll();
}

std::vector<QString> DatabaseWatch::_polledPaths() const
{
    if (m_children.empty())
        return {m_path};
    std::vector<QString> paths;
    for (const std::string& child : m_children)
        paths.push_back(m_path % u'/' % QString::fromStdString(child));
    return paths;
}

void DatabaseWatch::_poll()
{
    if (m_state != State::Polling)
        return;
    // The reads log their own failures. A refused read gives no value, as an
    // absent location does; one that got no answer at all tells nothing, so
    // the listeners keep what they have rather than see the location emptied
    // for as long as the network is down.
    QCoro::connect(m_service.readEach(_polledPaths(), m_pollETags, m_query), this,
                   [this](std::vector<FirebaseRestService::ReadOutcome> outcomes) {
                       // A stream opened while the reads were under way is the newer source.
                       if (m_state != State::Polling)
                           return;
                       bool changed = false;
                       for (std::size_t index = 0; index < outcomes.size(); ++index) {
                           FirebaseRestService::ReadOutcome& outcome = outcomes[index];
                           if (!outcome.answered || outcome.unchanged)
                               continue;
                           m_pollETags[index] = outcome.read ? outcome.read->etag : QByteArray();
                           DatabaseEvent event{DatabaseEvent::Kind::Put, {}, nullptr};
                           if (!m_children.empty())
                               event.path.push_back(m_children[index]);
                           if (outcome.read && outcome.read->value)
                               event.data = std::move(*outcome.read->value);
                           changed = m_value.apply(event) || changed;
                       }
                       if (changed)
                           _deliver();
                       m_pollTimer.start(std::chrono::duration_cast<std::chrono::milliseconds>(m_interval));
                   });
}

void DatabaseWatch::_deliver()
{
    // Listeners get the value on a later turn of the event loop, after the
    // event that changed it has been fully handled. The snapshot is taken
    // only then: a burst of events costs one delivery, and no copy of the
    // value is held in the queue while the next event changes it.
    if (m_deliveryPending)
        return;
    m_deliveryPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_deliveryPending = false;
            if (m_state != State::Ended)
                Q_EMIT valueReceived(m_value.snapshot());
        },
        Qt::QueuedConnection);
}

void DatabaseWatch::_end()
{
    m_state = State::Ended;
    m_pollTimer.stop();
    m_retryTimer.stop();
    _closeStream();
}

} // namespace quorvel
