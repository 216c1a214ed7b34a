#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace quorvel {

// Whether one database server answers, as every request's outcome and every
// stream's bytes tell it. Any response counts, whatever its status, and so
// does a keep-alive; a request that gets none (a time-out, a connection that
// fails or is refused) starts an outage, which the first answer ends.
//
// An outage is told in a few lines rather than one per failed request: its
// first failure as it happened, a summary at most once a period while it
// lasts, and its end with its length and what it cost. Whoever sends
// requests reports to it and leaves a failure without answer unlogged.
class ConnectionHealth : public QObject {
    Q_OBJECT

public:
    struct Periods {
        // Without any answer for this long during an outage, the connection
        // is taken as lost: long enough that a short hiccup shows nothing.
        std::chrono::milliseconds lostAfter = std::chrono::seconds(5);
        // At most one summary line this often while an outage lasts.
        std::chrono::milliseconds summaryEvery = std::chrono::minutes(1);
    };

    explicit ConnectionHealth(Periods periods, QObject* parent = nullptr);

    // A response came, or bytes of a stream.
    void answered();
    // `what` ("GET rooms/x") got no answer, for the reason `how`.
    void unanswered(const QString& what, const QString& how);
    // A watch opened its stream again because of an outage, as it began or
    // ended; counted for the line that ends it.
    void noteStreamReopened() { ++m_reopenedStreams; }

    bool inOutage() const { return m_outage.has_value(); }
    // In an outage that has lasted lostAfter since the last answer.
    bool isLost() const { return m_lost; }

Q_SIGNALS:
    // The first failure of an outage: the streams to the server are most
    // likely dead too, though they may not notice for minutes.
    void outageStarted();
    // The first answer after an outage; the count of reopened streams is
    // taken for the log once its listeners, told from the event loop, have
    // reopened theirs.
    void outageEnded();
    void lostChanged();

private:
    struct Outage {
        QElapsedTimer since;
        int failures = 0;
        // Failures since the last summary line.
        int failuresSinceSummary = 0;
    };

    void _setLost(bool lost);
    void _summarise();

    const Periods m_periods;
    QElapsedTimer m_sinceAnswer;
    std::optional<Outage> m_outage;
    bool m_lost = false;
    int m_reopenedStreams = 0;
    QTimer m_lostTimer;
    QTimer m_summaryTimer;
};

} // namespace quorvel
