/*
 * Checks the arithmetic that brings a guest's playback back in step with the room's. A gap becomes
 * either a speed slightly off the room's or, when it is too large, a seek. Two more functions
 * handle heartbeats: one tells from the sequence numbers whether states were missed, and its
 * answer lowers the gap beyond which the other lets a heartbeat jump. Everything they need is
 * passed in, so the rows can be read, added or moved on their own.
 */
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
        // The speed is the room's minus the gap in seconds, held within 5 % of the room's speed:
        // 13 ms ahead gives 1 - 0.013 = 0.987, and 30 ms at 1.5 gives 1.47. At 1.5 the limit is
        // 0.075, so 1500 ms gives 1.425. Exactly 2000 ms is still closed by speed; 2001 ms is a
        // jump.
        const struct {
            const char* name;
            // Positive when the guest is ahead and must slow down, negative when it is behind.
            std::chrono::microseconds gap;
            // Differs from the room's speed while a correction is under way, and that changes the
            // threshold: a correction does not start at 12 ms, but one already running goes on at
            // 8 ms and ends at 4 ms. Without the two limits the speed would flicker around one of
            // them.
            double currentSpeed;
            double roomSpeed;
            // A seek carries a speed as well: the room's, so that a correction under way ends with
            // the jump.
            PlaybackCorrection expected;
        } cases[] = {
            {"in step", 0ms, 1.0, 1.0, {Kind::speed, 1.0}},
            {"within the deadband, ahead", 12ms, 1.0, 1.0, {Kind::speed, 1.0}},
            {"within the deadband, behind", -12ms, 1.0, 1.0, {Kind::speed, 1.0}},
            {"ahead: slower", 13ms, 1.0, 1.0, {Kind::speed, 0.987}},
            {"behind: faster", -13ms, 1.0, 1.0, {Kind::speed, 1.013}},
            {"far ahead: no slower than 5 %", 1500ms, 1.0, 1.0, {Kind::speed, 0.95}},
            {"far behind: no faster than 5 %", -2000ms, 1.0, 1.0, {Kind::speed, 1.05}},
            {"under way: goes on inside the deadband", 8ms, 0.99, 1.0, {Kind::speed, 0.992}},
            {"under way: ends once settled", 4ms, 0.99, 1.0, {Kind::speed, 1.0}},
            {"under way: ends when it overshot", -6ms, 0.99, 1.0, {Kind::speed, 1.0}},
            {"beyond 2 s ahead: a jump", 2001ms, 1.0, 1.0, {Kind::seek, 1.0}},
            {"beyond 2 s behind: a jump, even under way", -2500ms, 1.05, 1.0, {Kind::seek, 1.0}},
            // At the room's speed: the same share of it, around it; the
            // gap closed over the same wall-clock time.
            {"at 1.5: in step", 0ms, 1.5, 1.5, {Kind::speed, 1.5}},
            {"at 1.5: within the deadband", 12ms, 1.5, 1.5, {Kind::speed, 1.5}},
            {"at 1.5: ahead, slower", 30ms, 1.5, 1.5, {Kind::speed, 1.47}},
            {"at 1.5: far ahead, no slower than 5 % of it", 1500ms, 1.5, 1.5, {Kind::speed, 1.425}},
            {"at 1.5: far behind, no faster than 5 % of it", -2000ms, 1.5, 1.5, {Kind::speed, 1.575}},
            {"at 1.5: under way, goes on", 8ms, 1.49, 1.5, {Kind::speed, 1.492}},
            {"at 1.5: under way, ends once settled", 4ms, 1.49, 1.5, {Kind::speed, 1.5}},
            {"at 1.5: under way, ends when it overshot", -6ms, 1.49, 1.5, {Kind::speed, 1.5}},
            {"at 2: behind, faster", -13ms, 2.0, 2.0, {Kind::speed, 2.013}},
            {"at 2: beyond 2 s, a jump at the room's speed", 2001ms, 2.0, 2.0, {Kind::seek, 2.0}},
            {"at 0.5: ahead, slower", 13ms, 0.5, 0.5, {Kind::speed, 0.487}},
            {"at 0.5: far ahead, no slower than 5 % of it", 100ms, 0.5, 0.5, {Kind::speed, 0.475}},
            {"at 0.5: far behind, no faster than 5 % of it", -100ms, 0.5, 0.5, {Kind::speed, 0.525}},
            {"the room went to 1.5: taken at once", 0ms, 1.0, 1.5, {Kind::speed, 1.5}},
            {"the room went back to 1: taken at once", 3ms, 1.5, 1.0, {Kind::speed, 1.0}},
        };
        for (const auto& c : cases) {
            const PlaybackCorrection correction = correctionFor(c.gap, c.currentSpeed, c.roomSpeed);
            QVERIFY2(correction.kind == c.expected.kind, c.name);
            // Speeds such as 1 - 0.013 have no exact binary form, so they are compared with a
            // tolerance.
            QVERIFY2(qAbs(correction.speed - c.expected.speed) < 1e-9,
                     qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(c.name)).arg(correction.speed)));
        }
    }

    // A guest that missed the room's states (its link dropped through a pause
    // and a play) is off by what it missed, which is no drift: the next
    // heartbeat jumps unless the speed closes the gap within 3 s.
    void aHeartbeatAfterMissedStatesJumpsSooner()
    {
        // Sets the number and the command type; the other fields keep their defaults.
        const auto numbered = [](std::int64_t sequence) {
            return SyncStateModel{.sequenceNumber = sequence, .commandType = SyncCommandType::heartbeat};
        };
        const struct {
            const char* name;
            // Empty for a guest that has heard nothing yet: without an earlier number there is no
            // hole to find.
            std::optional<SyncStateModel> lastHeard;
            std::int64_t sequence;
            bool followsUnheard;
        } cases[] = {
            {"the first state heard", std::nullopt, 40, false},
            {"the next one", numbered(40), 41, false},
            {"the same number (a command beside a heartbeat)", numbered(41), 41, false},
            {"an older one", numbered(41), 39, false},
            {"one missed", numbered(40), 42, true},
            {"many missed", numbered(40), 400, true},
        };
        // A hole means a number more than one above the last: 42 after 40 is one, while 41 after
        // 40, a repeat or an older number is not.
        for (const auto& c : cases)
            QVERIFY2(followsUnheardStates(c.lastHeard, numbered(c.sequence)) == c.followsUnheard, c.name);

        // After missed states the limit is 5 % of the room's speed times the time allowed, capped
        // at the usual 2000 ms: at 0.5 that is 0.025 * 3000 = 75 ms, and for 5 min at normal speed
        // 15000 ms, cut to 2000.
        const struct {
            bool followsUnheard;
            double roomSpeed;
            // The longest time a change of speed may take to close the gap; it plays no part when
            // no state was missed.
            std::chrono::milliseconds catchUpWithin;
            std::chrono::milliseconds seekBeyond;
        } limits[] = {
            {false, 1.0, 3s, 2000ms},
            // 5 % of 3 s.
            {true, 1.0, 3s, 150ms},
            // 5 % of the room's speed.
            {true, 0.5, 3s, 75ms},
            {true, 1.5, 3s, 225ms},
            {true, 2.0, 3s, 300ms},
            {false, 2.0, 3s, 2000ms},
            // Never later than a drift would be.
            {true, 1.0, 5min, 2000ms},
        };
        for (const auto& c : limits)
            QCOMPARE(heartbeatSeekBeyond(c.followsUnheard, c.roomSpeed, {.catchUpWithin = c.catchUpWithin}),
                     c.seekBeyond);
    }
};

QTEST_GUILESS_MAIN(TestPlaybackCorrection)
#include "test_playback_correction.moc"
