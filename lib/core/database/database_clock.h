#pragma once

#include "data/models/date_time.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace quorvel {

class FirebaseRestService;

// How often the database's clock is probed, and which probes count.
struct DatabaseClockSettings {
    std::chrono::milliseconds probePeriod = std::chrono::seconds(30);
    // Each probe narrows the estimate: through a slow, uneven link, a few
    // more at the start bring it within a few milliseconds at once.
    int probesOnStart = 8;
    // Slower probes say too little to be kept.
    std::chrono::milliseconds longestRoundTrip = std::chrono::seconds(1);
    std::size_t samplesKept = 16;
    // How far two clocks may run apart, in millionths: a quartz clock with
    // no time service drifts by up to about 50 ppm, and both ends may.
    double driftPpm = 100;
};

// The database's clock as this machine sees it: what is compared between
// machines (when a state was published, how far a playing room has gone
// since) is read on it, so that a local clock seconds off does not move the
// picture. Estimated from probe writes of the database's timestamp: the
// stamp is taken between the request's sending and its answer, so each probe
// bounds the offset within its round trip. The estimate is the middle of
// what all the last probes allow together, which a probe slowed on the way
// out and one slowed on the way back narrow from both sides: as they were
// taken while they agree, each widened by the drift since once they no
// longer do. The uncertainty always counts that drift.
class DatabaseClock : public QObject {
    Q_OBJECT

public:
    using WallClock = std::function<Instant()>;

    explicit DatabaseClock(FirebaseRestService& rest, WallClock wallClock = &currentInstant,
                           DatabaseClockSettings settings = {}, QObject* parent = nullptr);

    // Probes at once, a few times, then every period, under the probe
    // location of the signed-in user (the rules let each write only its own),
    // or of `userId` when the key is used.
    void start(const QString& userId);
    void stop();
    // Drops what the probes said: the database is another one now.
    void forget() { m_samples.clear(); }

    // The database's time now: the local clock until a probe has answered.
    Instant now() const;
    // Whether the first probe since start has ended, answered or not: what is
    // read on the clock before then may be read on a local clock seconds off.
    bool hasSettled() const { return m_settled; }
    // Database time minus local time, and the most it may be off by; nothing
    // before a probe has answered.
    std::optional<std::chrono::microseconds> offset() const;
    std::optional<std::chrono::microseconds> uncertainty() const;
    // The round trip of the last probe kept; nothing before one was.
    std::optional<std::chrono::microseconds> lastRoundTrip() const { return m_lastRoundTrip; }

    // One probe; kept when its round trip is short enough.
    QCoro::Task<> probe();

Q_SIGNALS:
    void settled();

private:
    // Database time minus local time lay within [lowest, highest] when the
    // probe was taken.
    struct Sample {
        std::chrono::microseconds lowest;
        std::chrono::microseconds highest;
        std::chrono::steady_clock::time_point takenAt;
    };
    struct Bounds {
        std::chrono::microseconds lowest;
        std::chrono::microseconds highest;
    };
    // What the kept samples allow together now, each widened by the drift
    // since it was taken, or as taken (`widened` false: then possibly empty,
    // lowest above highest, when the clocks did drift); none without samples.
    std::optional<Bounds> bounds(bool widened = true) const;

    FirebaseRestService& m_rest;
    const WallClock m_wallClock;
    const DatabaseClockSettings m_settings;
    QString m_userId;
    std::deque<Sample> m_samples;
    std::optional<std::chrono::microseconds> m_lastRoundTrip;
    QTimer m_timer;
    int m_startProbesLeft = 0;
    bool m_settled = false;
};

} // namespace quorvel
