/*
 * Checks how a room's speed is limited, applied to elapsed time and stepped by the room_speed
 * functions, then how RoomSpeedControl writes it and reads it back from typed text. Each slot runs
 * literal cases through one function, so the slots share no state and can run in any order. Where
 * rounding to hundredths is the point, speeds are compared with == and not with Qt's fuzzy
 * comparison.
 */
#include "data/models/room_speed.h"
#include "presentation/screens/room/room_speed_control.h"

#include <QTest>

#include <limits>

using namespace quorvel;
using namespace std::chrono_literals;

class TestRoomSpeed : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void speedsAreKeptWithinTheRange()
    {
        // Kept speeds run from 0.5 to 2.0 in hundredths: 1.333 gives 1.33 and 0.755 goes up to
        // 0.76. The exact == asks for the very double the literal names.
        const struct {
            double given;
            double kept;
        } cases[] = {
            {0.5, 0.5},  {1.0, 1.0},  {1.5, 1.5}, {2.0, 2.0},    {0.1, 0.5},       {0.0, 0.5},
            {-1.0, 0.5}, {2.01, 2.0}, {9.0, 2.0}, {1.333, 1.33}, {1.4999999, 1.5}, {0.755, 0.76},
        };
        for (const auto& c : cases)
            QVERIFY2(room_speed::normalized(c.given) == c.kept, qPrintable(QString::number(c.given)));
        // NaN fails every ordered comparison, so a plain clamp could let it through. Like
        // infinity, it falls back to 1.0 and not to a limit.
        QCOMPARE(room_speed::normalized(std::numeric_limits<double>::quiet_NaN()), 1.0);
        QCOMPARE(room_speed::normalized(std::numeric_limits<double>::infinity()), 1.0);
    }

    void aPlayingRoomMovesAtItsSpeed()
    {
        // Results are rounded to whole microseconds: 333 * 1.5 = 499.5 becomes 500. Negative time
        // scales the same way, and speed 1.0 returns the count unchanged.
        const struct {
            std::chrono::microseconds elapsed;
            double speed;
            std::chrono::microseconds moved;
        } cases[] = {
            {2s, 0.5, 1s},       {2s, 1.0, 2s},         {2s, 1.5, 3s},
            {2s, 2.0, 4s},       {-400ms, 1.5, -600ms}, {1'000'001us, 1.0, 1'000'001us},
            {333us, 1.5, 500us}, {1h, 2.0, 2h},
        };
        for (const auto& c : cases)
            QCOMPARE(room_speed::mediaTime(c.elapsed, c.speed), c.moved);
    }

    // The keys step through 0.5, 0.75, ... 2; a free value goes to the next
    // step on the side asked for.
    void stepsFollowTheGrid()
    {
        // From a free value the first step only reaches the grid: 1.3 goes up to 1.5 or down to
        // 1.25. Zero steps leave 1.33 where it is, and 1.0 by -8 stops at the limit 0.5.
        const struct {
            double from;
            int steps;
            double to;
        } cases[] = {
            {1.0, 1, 1.25},  {1.0, -1, 0.75}, {1.5, 1, 1.75}, {1.5, -1, 1.25}, {0.5, -1, 0.5},
            {0.75, -1, 0.5}, {2.0, 1, 2.0},   {1.75, 1, 2.0}, {1.3, 1, 1.5},   {1.3, -1, 1.25},
            {1.0, 2, 1.5},   {1.0, -8, 0.5},  {1.0, 0, 1.0},  {1.33, 0, 1.33}, {0.6, -1, 0.5},
        };
        for (const auto& c : cases)
            QVERIFY2(
                room_speed::stepped(c.from, c.steps) == c.to,
                qPrintable(
                    QStringLiteral("%1 by %2: %3").arg(c.from).arg(c.steps).arg(room_speed::stepped(c.from, c.steps))));
    }

    // French texts: a decimal comma, no trailing zeros.
    void speedsAreWrittenInFrench()
    {
        const struct {
            double speed;
            const char16_t* label;
        } cases[] = {
            {0.5, u"×0,5"}, {0.75, u"×0,75"}, {1.0, u"×1"},     {1.25, u"×1,25"},
            {1.5, u"×1,5"}, {2.0, u"×2"},     {1.33, u"×1,33"}, {1.1, u"×1,1"},
        };
        for (const auto& c : cases)
            QCOMPARE(RoomSpeedControl::label(c.speed), QString::fromUtf16(c.label));
    }

    void typedSpeedsAreReadInEitherNotation()
    {
        // Input out of range is refused here, not pulled to the limit as normalized() does: 2,5
        // and 0,4 give an empty optional. Hundredths are still rounded, and a leading ×, a
        // trailing x and outer spaces are dropped.
        const struct {
            const char16_t* typed;
            std::optional<double> speed;
        } cases[] = {
            {u"1,5", 1.5}, {u"1.5", 1.5}, {u" 1,3 ", 1.3},  {u"×1,25", 1.25}, {u"0,8x", 0.8},
            {u"2", 2.0},   {u"0,5", 0.5}, {u"1,333", 1.33}, {u"2,5", {}},     {u"0,4", {}},
            {u"", {}},     {u"vite", {}}, {u"1,5,2", {}},   {u"-1", {}},      {u",5", {}},
        };
        for (const auto& c : cases)
            QVERIFY2(RoomSpeedControl::parseTyped(QString::fromUtf16(c.typed)) == c.speed,
                     qPrintable(QString::fromUtf16(c.typed)));
    }
};

QTEST_GUILESS_MAIN(TestRoomSpeed)
#include "test_room_speed.moc"
