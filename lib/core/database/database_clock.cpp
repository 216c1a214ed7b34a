#include "core/database/database_clock.h"

#include "core/database/firebase_rest_service.h"
#include "core/utils/app_logger.h"
#include "data/models/database_paths.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace quorvel {

using namespace std::chrono;

DatabaseClock::DatabaseClock(FirebaseRestService& rest, WallClock wallClock, DatabaseClockSettings settings,
                             QObject* parent)
    : QObject(parent), m_rest(rest), m_wallClock(std::move(wallClock)), m_settings(settings)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        QCoro::connect(probe(), this, [this] {
            // The first probes follow each other; then one per period.
            m_timer.start(--m_startProbesLeft > 0 ? milliseconds(0) : m_settings.probePeriod);
            if (!m_settled) {
                m_settled = true;
                Q_EMIT settled();
            }
        });
    });
}

void DatabaseClock::start(const QString& userId)
{
    m_userId = userId;
    m_startProbesLeft = m_settings.probesOnStart;
    m_settled = !m_samples.empty();
    m_timer.start(m_startProbesLeft > 0 ? milliseconds(0) : m_settings.probePeriod);
}

void DatabaseClock::stop()
{
    m_timer.stop();
    m_userId.clear();
}

QCoro::Task<> DatabaseClock::probe()
{
    if (m_userId.isEmpty())
        co_return;
    const QPointer<DatabaseClock> self(this);
    // A failed sign-in is logged; the next period tries again.
    const Result<std::optional<QString>> signedIn = co_await m_rest.signedInUid();
    if (!self || signedIn.isFailure())
        co_return;
    // GCC 12 cannot keep a braced JSON literal inside a co_await.
    const Json serverTime = {{".sv", "timestamp"}};
    const Instant sent = m_wallClock();
    const auto started = steady_clock::now();
    const std::optional<Json> stamp = co_await m_rest.putResolved(
        paths::clockProbe(FirebaseRestService::rulesUid(signedIn.data(), m_userId)), serverTime);
    const auto answered = steady_clock::now();
    const auto roundTrip = duration_cast<microseconds>(answered - started);
    if (!self || !stamp || !stamp->is_number_integer() || roundTrip > m_settings.longestRoundTrip)
        co_return;
    // The stamp was taken between the sending and the answer, and is cut
    // down to a whole millisecond.
    const Instant database{milliseconds(stamp->get<std::int64_t>())};
    const Sample sample{database - (sent + roundTrip), database + milliseconds(1) - sent, answered};
    if (const std::optional<Bounds> known = bounds();
        known && (sample.lowest > known->highest || sample.highest < known->lowest)) {
        // A clock was set, or the database is another one: what the earlier
        // probes said no longer holds.
        AppLogger::info(QStringLiteral("Horloge de la base : une mesure contredit les précédentes, qui sont oubliées"));
        m_samples.clear();
    }
    m_samples.push_back(sample);
    m_lastRoundTrip = roundTrip;
    while (m_samples.size() > m_settings.samplesKept)
        m_samples.pop_front();
}

std::optional<DatabaseClock::Bounds> DatabaseClock::bounds(bool widened) const
{
    if (m_samples.empty())
        return std::nullopt;
    const auto now = steady_clock::now();
    Bounds together{microseconds::min(), microseconds::max()};
    for (const Sample& sample : m_samples) {
        const auto drift =
            widened ? microseconds(std::llround(double(duration_cast<microseconds>(now - sample.takenAt).count()) *
                                                m_settings.driftPpm / 1e6))
                    : microseconds::zero();
        together.lowest = std::max(together.lowest, sample.lowest - drift);
        together.highest = std::min(together.highest, sample.highest + drift);
    }
    // Widened, never empty: a probe that disagrees with the others replaces them.
    return together;
}

Instant DatabaseClock::now() const
{
    return m_wallClock() + offset().value_or(microseconds::zero());
}

std::optional<microseconds> DatabaseClock::offset() const
{
    const std::optional<Bounds> known = bounds();
    if (!known)
        return std::nullopt;
    // The drift allowed is no evidence of drift. Probes of different ages
    // widen by different amounts, which moves the middle of what they allow
    // by half the difference: minutes after the probes that pinned it, two
    // members' estimates were 19 ms apart on one machine. While the probes
    // still agree as they were taken, the middle of that is the estimate;
    // only clocks that did drift apart need the widened bounds.
    const std::optional<Bounds> taken = bounds(false);
    const Bounds& used = taken->lowest <= taken->highest ? *taken : *known;
    return used.lowest + (used.highest - used.lowest) / 2;
}

std::optional<microseconds> DatabaseClock::uncertainty() const
{
    const std::optional<Bounds> known = bounds();
    return known ? std::optional((known->highest - known->lowest) / 2) : std::nullopt;
}

} // namespace quorvel
