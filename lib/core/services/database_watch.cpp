#include "core/services/database_watch.h"

#include "core/services/database_url.h"
#include "core/services/firebase_rest_service.h"
#include "core/utils/app_logger.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace quorvel {

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

DatabaseWatch::DatabaseWatch(FirebaseRestService& service, QString path, std::chrono::microseconds interval)
    : m_service(service), m_path(std::move(path)), m_interval(interval)
{
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] { _failStream(QStringLiteral("SSE connect timeout")); });
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &DatabaseWatch::_poll);
    _startSse();
}

DatabaseWatch::~DatabaseWatch()
{
    _end();
}

void DatabaseWatch::_startSse()
{
    QUrl url;
    try {
        url = m_service._uri(m_path);
    } catch (...) {
        // Nothing can be read at a path the database forbids, so the watch
        // stays silent rather than polling it for ever.
        FirebaseRestService::_logFailure(u"GET " % m_path);
        m_active = false;
        return;
    }

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    FirebaseRestService::_setRedirects(request, true);

    m_network = new QNetworkAccessManager(this);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DatabaseWatch::_onStreamHeaders);
    connect(m_reply, &QNetworkReply::readyRead, this, &DatabaseWatch::_onStreamData);
    connect(m_reply, &QNetworkReply::finished, this, &DatabaseWatch::_onStreamFinished);
    m_connectTimer.start(m_service.m_settings.streamConnectTimeout);
}

void DatabaseWatch::_onStreamHeaders()
{
    if (m_streaming)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect being followed is not yet the response.
    if (!status.isValid() || isRedirect(status.toInt()))
        return;
    if (status.toInt() != 200) {
        _failStream(u"SSE HTTP " % QString::number(status.toInt()));
        return;
    }
    m_connectTimer.stop();
    m_streaming = true;
    AppLogger::info(u"SSE connecté: " % m_path);
}

void DatabaseWatch::_onStreamData()
{
    _onStreamHeaders();
    if (!m_streaming)
        return;

    std::vector<QString> blocks;
    try {
        blocks = m_buffer.feed(m_reply->readAll());
    } catch (const std::exception& error) {
        _failStream(QString::fromUtf8(error.what()));
        return;
    }
    for (const QString& block : blocks) {
        if (const auto event = parseEventBlock(block)) {
            m_value.apply(*event);
            _deliver(m_value.value());
        }
    }
}

void DatabaseWatch::_onStreamFinished()
{
    // Handles the response's head, if not done yet, and its last bytes.
    _onStreamData();
    if (!m_reply)
        return;
    if (const auto error = FirebaseRestService::_transportError(*m_reply)) {
        _failStream(*error);
    } else if (!m_streaming) {
        // A redirect that could not be followed.
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _failStream(u"SSE HTTP " % QString::number(status));
    } else {
        // The server may end a stream on its own (cancel, expired credential,
        // restart); falling back to polling keeps the watch alive.
        _failStream(QStringLiteral("SSE stream ended by the server"));
    }
}

void DatabaseWatch::_failStream(const QString& error)
{
    _closeStream();
    if (!m_active)
        return;
    AppLogger::warning(u"SSE échoué, bascule polling: " % withoutAuthValue(error));
    _startPolling();
}

void DatabaseWatch::_closeStream()
{
    m_connectTimer.stop();
    m_streaming = false;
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

void DatabaseWatch::_startPolling()
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(m_interval);
    AppLogger::info(u"Polling démarré: " % m_path % u" (" % QString::number(milliseconds.count()) % u"ms)");
    _poll();
}

void DatabaseWatch::_poll()
{
    if (!m_active)
        return;
    // `get` logs its own failures and gives no value for them.
    QCoro::connect(m_service.get(m_path), this, [this](std::optional<Json> value) {
        _deliver(std::move(value));
        if (m_active)
            m_pollTimer.start(std::chrono::duration_cast<std::chrono::milliseconds>(m_interval));
    });
}

void DatabaseWatch::_deliver(std::optional<Json> value)
{
    // Each listener gets its own snapshot on a later turn of the event loop,
    // after the event that produced it has been fully handled.
    QMetaObject::invokeMethod(
        this,
        [this, value = std::move(value)] {
            if (m_active)
                Q_EMIT valueReceived(value);
        },
        Qt::QueuedConnection);
}

void DatabaseWatch::_end()
{
    m_active = false;
    m_pollTimer.stop();
    _closeStream();
}

} // namespace quorvel
