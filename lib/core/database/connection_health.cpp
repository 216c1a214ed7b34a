/*
 * Turns reports of answered and unanswered requests into outage signals, a lost state and a few
 * log lines. The first unanswered call opens an outage and starts both timers, further ones only
 * count, and the next answered call closes it and stops them. The lost state follows only if the
 * outage outlives its timer.
 */
#include "core/database/connection_health.h"

#include "core/database/request_builder.h"
#include "core/utils/app_logger.h"

#include <algorithm>

namespace quorvel {

namespace {

QString seconds(qint64 milliseconds)
{
    return QString::number(milliseconds / 1000.0, 'f', 1) % u" s";
}

} // namespace

ConnectionHealth::ConnectionHealth(Periods periods, QObject* parent) : QObject(parent), m_periods(periods)
{
    m_sinceAnswer.start();
    m_lostTimer.setSingleShot(true);
    connect(&m_lostTimer, &QTimer::timeout, this, [this] { _setLost(true); });
    connect(&m_summaryTimer, &QTimer::timeout, this, &ConnectionHealth::_summarise);
}

void ConnectionHealth::answered()
{
    m_sinceAnswer.start();
    if (!m_outage)
        return;
    const Outage outage = *m_outage;
    // Cleared before the signal, so that a listener asking inOutage is told no.
    m_outage.reset();
    m_lostTimer.stop();
    m_summaryTimer.stop();
    Q_EMIT outageEnded();
    // After the watches, which hear of the end from the event loop too.
    QMetaObject::invokeMethod(
        this,
        [this, failures = outage.failures, lasted = outage.since.elapsed()] {
            // The duration was captured when the answer came, but the stream count is read only
            // now.
            AppLogger::info(u"Base de données de nouveau joignable après " % seconds(lasted) % u" : " %
                            QString::number(failures) % u" requête(s) sans réponse, " %
                            QString::number(m_reopenedStreams) % u" flux rouvert(s)");
        },
        Qt::QueuedConnection);
    _setLost(false);
}

void ConnectionHealth::unanswered(const QString& what, const QString& how)
{
    if (m_outage) {
        ++m_outage->failures;
        ++m_outage->failuresSinceSummary;
        return;
    }
    m_outage.emplace();
    m_outage->since.start();
    m_outage->failures = 1;
    // Reset before outageStarted is emitted, so that streams its listeners reopen are counted.
    m_reopenedStreams = 0;
    // In the form every failed request had before: what, then how.
    AppLogger::error(what, RequestBuilder::loggable(how));
    // Counted from the last answer, not the first failure: with 5 s allowed and an answer 2 s ago,
    // 3 s remain; after 8 s of silence, 0.
    m_lostTimer.start(std::max<qint64>(0, m_periods.lostAfter.count() - m_sinceAnswer.elapsed()));
    m_summaryTimer.start(m_periods.summaryEvery);
    Q_EMIT outageStarted();
}

void ConnectionHealth::_summarise()
{
    if (!m_outage)
        return;
    AppLogger::warning(u"Base de données toujours injoignable depuis " % seconds(m_outage->since.elapsed()) % u" : " %
                       QString::number(m_outage->failuresSinceSummary) % u" requête(s) sans réponse de plus");
    m_outage->failuresSinceSummary = 0;
}

void ConnectionHealth::_setLost(bool lost)
{
    if (m_lost == lost)
        return;
    m_lost = lost;
    Q_EMIT lostChanged();
}

} // namespace quorvel
