#include "data/services/database_clock.h"

#include "core/services/firebase_rest_service.h"
#include "core/utils/app_logger.h"
#include "data/models/database_paths.h"

#include <QPointer>

#include <algorithm>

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
    m_path = paths::clockProbe(userId);
    m_startProbesLeft = m_settings.probesOnStart;
    m_settled = !m_samples.empty();
    m_timer.start(m_startProbesLeft > 0 ? milliseconds(0) : m_settings.probePeriod);
}

void DatabaseClock::stop()
{
    m_timer.stop();
    m_path.clear();
}

QCoro::Task<> DatabaseClock::probe()
{
    if (m_path.isEmpty())
        co_return;
    const QPointer<DatabaseClock> self(this);
    // GCC 12 cannot keep a braced JSON literal inside a co_await.
    const Json serverTime = {{".sv", "timestamp"}};
    const Instant sent = m_wallClock();
    const auto started = steady_clock::now();
    const std::optional<Json> stamp = co_await m_rest.putResolved(m_path, serverTime);
    const auto roundTrip = duration_cast<microseconds>(steady_clock::now() - started);
    if (!self || !stamp || !stamp->is_number_integer() || roundTrip > m_settings.longestRoundTrip)
        co_return;
    // The stamp was taken somewhere within the round trip: its middle is the
    // best guess, half of it the most the guess can be off by.
    const Instant database{milliseconds(stamp->get<std::int64_t>())};
    m_samples.push_back({database - (sent + roundTrip / 2), roundTrip});
    while (m_samples.size() > m_settings.samplesKept)
        m_samples.pop_front();
}

const DatabaseClock::Sample* DatabaseClock::best() const
{
    const auto fastest = std::min_element(m_samples.begin(), m_samples.end(),
                                          [](const Sample& a, const Sample& b) { return a.roundTrip < b.roundTrip; });
    return fastest == m_samples.end() ? nullptr : &*fastest;
}

Instant DatabaseClock::now() const
{
    const Sample* sample = best();
    return m_wallClock() + (sample ? sample->offset : microseconds::zero());
}

std::optional<microseconds> DatabaseClock::offset() const
{
    const Sample* sample = best();
    return sample ? std::optional(sample->offset) : std::nullopt;
}

std::optional<microseconds> DatabaseClock::uncertainty() const
{
    const Sample* sample = best();
    // The stamp is in whole milliseconds, cut down: up to one more off.
    return sample ? std::optional(sample->roundTrip / 2 + microseconds(milliseconds(1))) : std::nullopt;
}

} // namespace quorvel
