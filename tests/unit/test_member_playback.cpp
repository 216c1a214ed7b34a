/*
 * Checks how a member's playback turns into a presence record, a paced write and a line on screen.
 * Flags from the player become a state, which is written into a JSON patch beside the offset and
 * round trip, and records of that shape are read back into a map by member. Another function
 * decides how long a changed record waits before it is written, and the status functions turn a
 * record into French words, offset text and colours. Times are passed in as arguments, so no test
 * waits on a clock, and the slots share no state.
 */
#include "data/services/presence/member_playback.h"
#include "data/services/presence/member_playback_reporter.h"
#include "presentation/widgets/member_status.h"

#include "core/constants/app_theme.h"

#include <QTest>

using namespace quorvel;
using namespace std::chrono;
using namespace std::chrono_literals;
using State = MemberPlayerState;

class TestMemberPlayback : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows fix an order of precedence: a player not yet opened is loading whatever the other
    // flags say, then buffering wins over playing. With neither, everPlayed tells a pause from a
    // player that is ready but has not started.
    void theStateComesFromThePlayersReports()
    {
        const struct {
            bool opened, buffering, playing, everPlayed;
            State state;
        } cases[] = {
            {false, false, false, false, State::loading}, {false, true, true, true, State::loading},
            {true, false, false, false, State::ready},    {true, true, true, true, State::buffering},
            {true, true, false, false, State::buffering}, {true, false, true, true, State::playing},
            {true, false, false, true, State::paused},
        };
        for (const auto& c : cases) {
            const State state = playerStateOf(c.opened, c.buffering, c.playing, c.everPlayed);
            QVERIFY2(state == c.state, playerStateText(c.state));
            // The text form must read back to the same state, since it is what other members
            // receive.
            QCOMPARE(playerStateFrom(Json(playerStateText(state))), std::optional(state));
        }
        // An unknown word or a value that is no string gives an empty optional, not an exception.
        QVERIFY(!playerStateFrom(Json("rewinding")));
        QVERIFY(!playerStateFrom(Json(3)));
    }

    // What a write sets is only its own members: the stamp beside them is
    // the presence's, and a member without a state (an older client) is left
    // out of what the room reads.
    void theRecordsAreReadBesideTheStamps()
    {
        const MemberPlayback mine{.state = State::playing, .offsetMs = -140, .roundTripMs = 38};
        // The whole object is compared, so a stray member in the patch fails too. pauseOnStall was
        // not set above, yet it is written as false.
        QVERIFY(mine.toPatch() ==
                (Json{{"playerState", "playing"}, {"offsetMs", -140}, {"roundTripMs", 38}, {"pauseOnStall", false}}));
        // An unknown round trip is left out of the patch rather than written as null or 0.
        QVERIFY(!MemberPlayback{.state = State::ready}.toPatch().contains("roundTripMs"));

        // Two of the five records survive. "older" has no state, the state of "odd" is a number
        // and "junk" is no object, so they are dropped whole. In "b" the state is good, so the
        // rest is mended: 12.7 becomes 12 and "yes" falls back to the default.
        const Json records = {
            {"a",
             {{"lastSeen", 1},
              {"playerState", "buffering"},
              {"offsetMs", 250},
              {"roundTripMs", 12},
              {"pauseOnStall", true}}},
            {"older", {{"lastSeen", 2}}},
            {"odd", {{"lastSeen", 3}, {"playerState", 5}, {"offsetMs", "x"}}},
            {"b", {{"playerState", "paused"}, {"offsetMs", 12.7}, {"pauseOnStall", "yes"}}},
            {"junk", 4},
        };
        const RoomPlayback read = roomPlaybackFrom(&records);
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.value(QStringLiteral("a")), (MemberPlayback{State::buffering, 250, 12, true}));
        QCOMPARE(read.value(QStringLiteral("b")), (MemberPlayback{State::paused, 12, std::nullopt}));
        // A null pointer stands for no records at all and gives an empty room.
        QVERIFY(roomPlaybackFrom(nullptr).isEmpty());
    }

    void writesArePaced()
    {
        const MemberPlayback playing{.state = State::playing, .offsetMs = 40, .roundTripMs = 30};
        const auto with = [&](std::int64_t offset, std::optional<std::int64_t> roundTrip = 30) {
            MemberPlayback changed = playing;
            changed.offsetMs = offset;
            changed.roundTripMs = roundTrip;
            return changed;
        };
        // The period is 2 s and the dead band 20 ms. From 40, an offset of 55 is 15 ms away and
        // needs no write; 300 is 260 ms away and, 500 ms after the last write, waits the remaining
        // 1500 ms. A changed state or stall setting skips the wait.
        const struct {
            const char* name;
            std::optional<MemberPlayback> written;
            MemberPlayback wanted;
            milliseconds sinceWrite;
            // Empty means there is nothing to write, while 0ms means write now; the two must not
            // be mixed up.
            std::optional<milliseconds> delay;
        } cases[] = {
            {"the first at once", std::nullopt, playing, 0ms, 0ms},
            {"a new state at once", MemberPlayback{.state = State::paused}, playing, 10ms, 0ms},
            {"the same: nothing", playing, playing, 5s, std::nullopt},
            {"an offset within the dead band: nothing", playing, with(55), 5s, std::nullopt},
            {"a new offset waits out the period", playing, with(300), 500ms, 1500ms},
            {"a new offset after the period: at once", playing, with(300), 2500ms, 0ms},
            {"a new round trip waits out the period", playing, with(40, 90), 1s, 1s},
            {"a first round trip waits out the period", with(40, std::nullopt), playing, 1s, 1s},
            {"the host's stall setting at once", playing, MemberPlayback{playing.state, 40, 30, true}, 10ms, 0ms},
        };
        for (const auto& c : cases)
            QVERIFY2(playbackWriteDelay(c.written, c.wanted, c.sinceWrite, 2s, 20) == c.delay, c.name);
    }

    void theStripShowsStatesAndOffsets()
    {
        // An offset is shown from 101 ms on, in either direction, and 100 ms still counts as in
        // step. The host gets none even at 4000 ms. The minus expected is the typographic sign,
        // not the ASCII hyphen.
        const struct {
            std::optional<MemberPlayback> playback;
            bool isHost;
            const char* word;
            const char* offset;
        } cases[] = {
            {MemberPlayback{.state = State::loading}, false, "chargement", ""},
            {MemberPlayback{.state = State::ready}, false, "prêt", ""},
            {MemberPlayback{.state = State::buffering, .offsetMs = -900}, false, "mise en mémoire", "−900 ms"},
            {MemberPlayback{.state = State::playing, .offsetMs = 100}, false, "lecture", ""},
            {MemberPlayback{.state = State::playing, .offsetMs = 101}, false, "lecture", "+101 ms"},
            {MemberPlayback{.state = State::playing, .offsetMs = 4000}, true, "lecture", ""},
            {MemberPlayback{.state = State::paused}, false, "pause", ""},
            {std::nullopt, false, "", ""},
        };
        for (const auto& c : cases) {
            const MemberStatus status = member_status::status(c.playback, c.isHost, std::nullopt);
            QCOMPARE(status.word, QString::fromUtf8(c.word));
            QCOMPARE(status.offsetText, QString::fromUtf8(c.offset));
        }

        // The colour goes by the size of the offset, not its sign: green up to 100 ms, amber up to
        // 1000 ms, red beyond.
        const struct {
            std::int64_t offset;
            QRgb color;
        } colours[] = {{0, palette::green},     {-100, palette::green}, {101, palette::amber},
                       {-1000, palette::amber}, {1001, palette::red},   {-5000, palette::red}};
        for (const auto& c : colours)
            QCOMPARE(member_status::offsetColor(c.offset), QColor::fromRgba(c.color));
    }

    void theTooltipTellsLastSeenAndRoundTrip()
    {
        // Seconds are whole, so 3400 ms reads as 3 s, and 61 s is not turned into minutes. A part
        // that is absent takes its line break with it.
        QCOMPARE(member_status::detail(3400ms, 42), QStringLiteral("Vu il y a 3 s\nAller-retour 42 ms"));
        QCOMPARE(member_status::detail(std::nullopt, 42), QStringLiteral("Aller-retour 42 ms"));
        QCOMPARE(member_status::detail(61s, std::nullopt), QStringLiteral("Vu il y a 61 s"));
        QCOMPARE(MemberStatusRules::tooltip(QStringLiteral("Léo (hôte)"), QStringLiteral("Vu il y a 3 s")),
                 QStringLiteral("Léo (hôte)\nVu il y a 3 s"));
        QCOMPARE(MemberStatusRules::tooltip(QStringLiteral("Léo"), QString()), QStringLiteral("Léo"));
    }

    void theHealthBadgeIsTheP95OfTheLastMinute()
    {
        // A fixed instant, so that the ages below are exact whatever the machine's clock says.
        const auto start = steady_clock::time_point(1h);
        member_status::OffsetHistory history;
        QVERIFY(!history.p95(start));
        QCOMPARE(member_status::health(std::nullopt).text, QString());

        // 100 samples of sizes 1..100, signs mixed: the 95th is 95.
        for (int i = 1; i <= 100; ++i)
            history.add(start + milliseconds(i * 100), i % 2 ? i : -i);
        // The sizes are ranked without their signs: with the signs kept, the 95th smallest value
        // would be 89.
        QCOMPARE(history.p95(start + 10s), std::optional<std::int64_t>(95));
        // One large outlier among many small ones stays out of the p95.
        history.add(start + 10s, 5000);
        // With 101 samples the rank is 95.95, rounded up to 96, and the sample of that rank has
        // size 96.
        QCOMPARE(history.p95(start + 10s), std::optional<std::int64_t>(96));
        // A minute on, the old ones have gone: only the outlier is left.
        QCOMPARE(history.p95(start + 70s), std::optional<std::int64_t>(5000));
        // The window's edge: at 70 s a sample from 10 s is exactly a minute old and still counts,
        // while at 71 s nothing is left and the result is empty again, as before the first sample.
        QVERIFY(!history.p95(start + 71s));

        const SyncHealth health = member_status::health(42);
        QCOMPARE(health.text, QStringLiteral("p95 42 ms"));
        QCOMPARE(health.color, QColor::fromRgba(palette::green));
        QCOMPARE(member_status::health(1500).color, QColor::fromRgba(palette::red));
    }
};

QTEST_APPLESS_MAIN(TestMemberPlayback)
#include "test_member_playback.moc"
