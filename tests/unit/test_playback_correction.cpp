#include "data/services/sync/playback_correction.h"

#include <QTest>

using namespace quorvel;
using namespace std::chrono_literals;

class TestPlaybackCorrection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gapsAreClosedSmoothlyOrByAJump()
    {
        using Kind = PlaybackCorrection::Kind;
        const struct {
            const char* name;
            std::chrono::microseconds gap;
            double currentSpeed;
            PlaybackCorrection expected;
        } cases[] = {
            {"in step", 0ms, 1.0, {Kind::speed, 1.0}},
            {"within the deadband, ahead", 12ms, 1.0, {Kind::speed, 1.0}},
            {"within the deadband, behind", -12ms, 1.0, {Kind::speed, 1.0}},
            {"ahead: slower", 13ms, 1.0, {Kind::speed, 0.987}},
            {"behind: faster", -13ms, 1.0, {Kind::speed, 1.013}},
            {"far ahead: no slower than 5 %", 1500ms, 1.0, {Kind::speed, 0.95}},
            {"far behind: no faster than 5 %", -2000ms, 1.0, {Kind::speed, 1.05}},
            {"under way: goes on inside the deadband", 8ms, 0.99, {Kind::speed, 0.992}},
            {"under way: ends once settled", 4ms, 0.99, {Kind::speed, 1.0}},
            {"under way: ends when it overshot", -6ms, 0.99, {Kind::speed, 1.0}},
            {"beyond 2 s ahead: a jump", 2001ms, 1.0, {Kind::seek, 1.0}},
            {"beyond 2 s behind: a jump, even under way", -2500ms, 1.05, {Kind::seek, 1.0}},
        };
        for (const auto& c : cases) {
            const PlaybackCorrection correction = correctionFor(c.gap, c.currentSpeed);
            QVERIFY2(correction.kind == c.expected.kind, c.name);
            QVERIFY2(qAbs(correction.speed - c.expected.speed) < 1e-9,
                     qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(c.name)).arg(correction.speed)));
        }
    }
};

QTEST_GUILESS_MAIN(TestPlaybackCorrection)
#include "test_playback_correction.moc"
