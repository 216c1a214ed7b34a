/*
 * Replays scripted seeks and restarts against SeekTime and checks the delay it then expects a seek
 * to take. Instants are built from plain numbers and handed in, so no player runs and nothing
 * waits. A restart is timed against the seek sent just before it, and the answer is the median of
 * those timings, or zero while there are none.
 */
#include "core/services/seek_time.h"

#include <QTest>

#include <vector>

using namespace quorvel;
using namespace std::chrono;
using namespace std::chrono_literals;

class TestSeekTime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void expectsTheMedianOfTheSeeksItCouldTime()
    {
        // Each step, from an instant counted in milliseconds: a seek sent
        // (true) or the player restarting (false).
        struct Step {
            int atMs;
            bool seek;
        };
        // In the outlier case the timings are 30, 40, 35, 600 and 32 ms: sorted, the middle one is
        // 35, where a mean would give about 147. In the last case four seeks take 500 ms and three
        // take 10: the median of all seven would be 500, but the last five are 500, 500, 10, 10,
        // 10, which gives 10.
        const struct {
            const char* name;
            std::vector<Step> steps;
            milliseconds expected;
        } cases[] = {
            {"nothing timed yet", {}, 0ms},
            {"the file's opening, without a seek", {{0, false}}, 0ms},
            {"one seek", {{0, true}, {40, false}}, 40ms},
            {"a seek overtaken by another: neither timed", {{0, true}, {10, true}, {60, false}}, 0ms},
            {"a seek longer than a second: not a measure", {{0, true}, {1500, false}}, 0ms},
            {"an outlier among five",
             {{0, true},
              {30, false},
              {100, true},
              {140, false},
              {200, true},
              {235, false},
              {300, true},
              {900, false},
              {1000, true},
              {1032, false}},
             35ms},
            {"only the last five count",
             {{0, true},
              {500, false},
              {1000, true},
              {1500, false},
              {2000, true},
              {2500, false},
              {3000, true},
              {3500, false},
              {4000, true},
              {4010, false},
              {5000, true},
              {5010, false},
              {6000, true},
              {6010, false}},
             10ms},
        };
        for (const auto& c : cases) {
            // A fresh object for each case, so that timings from one case cannot weigh on the
            // next.
            SeekTime seekTime;
            for (const Step& step : c.steps) {
                const SeekTime::Clock::time_point at{milliseconds(step.atMs)};
                if (step.seek)
                    seekTime.seekSent(at);
                else
                    seekTime.restarted(at);
            }
            QVERIFY2(
                seekTime.expected() == c.expected,
                qPrintable(QStringLiteral("%1: %2 µs").arg(QLatin1String(c.name)).arg(seekTime.expected().count())));
        }
    }
};

QTEST_GUILESS_MAIN(TestSeekTime)
#include "test_seek_time.moc"
