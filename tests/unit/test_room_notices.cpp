/*
 * Checks which short French notices a room shows when its playback or host changes. The rule
 * functions in notice_rules are tested first, as plain comparisons of a record before and a record
 * now. RoomNotices is then driven through playbackChanged and roomChanged to check timing: seeks
 * wait to settle, while pauses and handovers show at once. Small builders make the records, with
 * times counted from a fixed instant so that the expected positions can be worked out by hand.
 */
#include "presentation/screens/room/room_notice_rules.h"
#include "presentation/screens/room/room_notices.h"

#include <QSignalSpy>
#include <QTest>

using namespace quorvel;
using namespace std::chrono;
using notice_rules::Notice;

namespace {

// The local user's id. Changes made by this user, or a handover to them, must give no notice.
const QString self = QStringLiteral("u-self");
const Instant t0 = Instant(seconds(1'800'000'000));

// The time passed as at is an offset from t0. play and pause below forward only the user id, so
// even a record by self carries the name Léa; the "our own" cases therefore depend on the id, not
// on the name.
SyncStateModel record(SyncCommandType command, PlaybackState playback, microseconds position, seconds at,
                      std::int64_t sequence, const QString& by = QStringLiteral("u-lea"),
                      const QString& name = QStringLiteral("Léa"))
{
    return {.roomId = QStringLiteral("r1"),
            .playbackState = playback,
            .position = position,
            .serverTimestamp = t0 + at,
            .updatedByUserId = by,
            .updatedByUserName = name,
            .sequenceNumber = sequence,
            .commandType = command};
}

SyncStateModel play(microseconds position, seconds at, std::int64_t sequence,
                    const QString& by = QStringLiteral("u-lea"))
{
    return record(SyncCommandType::play, PlaybackState::playing, position, at, sequence, by);
}

SyncStateModel pause(microseconds position, seconds at, std::int64_t sequence,
                     const QString& by = QStringLiteral("u-lea"))
{
    return record(SyncCommandType::pause, PlaybackState::paused, position, at, sequence, by);
}

// Works on its own copy, so playingFrom10 and the like can be reused at several speeds.
SyncStateModel atSpeed(SyncStateModel state, double speed)
{
    state.playbackRate = speed;
    return state;
}

// With hostName left empty, the name in a notice has to come from the participants, as for Tom.
// Zoé is not among them, so her case passes hostName instead.
RoomModel roomHostedBy(const QString& hostId, const QString& hostName = QString())
{
    RoomModel room{
        .id = QStringLiteral("r1"), .code = QStringLiteral("K7QX2M"), .hostId = hostId, .hostName = hostName};
    room.participants = {{.id = QStringLiteral("u-lea"), .name = QStringLiteral("Léa")},
                         {.id = QStringLiteral("u-tom"), .name = QStringLiteral("Tom")},
                         {.id = self, .name = QStringLiteral("Moi")}};
    return room;
}

} // namespace

class TestRoomNotices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void playbackNoticeFromTheRecordPair()
    {
        const SyncStateModel pausedAt10 = pause(10s, 0s, 4);
        // Base for most cases: 10 s at t0, so at normal speed the room is at 30 s when 20 s have
        // passed.
        const SyncStateModel playingFrom10 = play(10s, 0s, 4);
        // A seek is judged against where the room had got to, not against the old position. A play
        // at 185 s after 300 s is a step back, since the room was at 310 s by then. At speed 2, 20
        // s take the room from 10 s to 50 s, so a play at 50 s is silent and one at 30 s is a seek
        // back. A gap of 1.4 s is still the same place.
        const struct {
            const char* what;
            std::optional<SyncStateModel> before;
            SyncStateModel now;
            // The second value of a Notice marks a seek. A play after a jump while paused leaves
            // it unset, because the change of state is told instead of the jump.
            std::optional<Notice> notice;
        } cases[] = {
            {"a pause", playingFrom10, pause(30s, 20s, 5), Notice{QStringLiteral("Léa a mis en pause")}},
            {"a play", pausedAt10, play(10s, 5s, 5), Notice{QStringLiteral("Léa a repris la lecture")}},
            {"a play after a seek while paused", pausedAt10, play(200s, 5s, 5),
             Notice{QStringLiteral("Léa a repris la lecture")}},
            // Seeks while playing are plays elsewhere than the room had got to.
            {"forward while playing", playingFrom10, play(751s, 20s, 5),
             Notice{QStringLiteral("Léa a avancé à 12:31"), true}},
            {"back while playing", playingFrom10, play(185s, 300s, 5),
             Notice{QStringLiteral("Léa est revenu à 03:05"), true}},
            {"forward while paused", pausedAt10, pause(3725s, 5s, 5),
             Notice{QStringLiteral("Léa a avancé à 1:02:05"), true}},
            {"a seek command", pausedAt10, record(SyncCommandType::seek, PlaybackState::paused, 0s, 5s, 5),
             Notice{QStringLiteral("Léa est revenu à 00:00"), true}},
            {"a nameless publisher", playingFrom10,
             record(SyncCommandType::pause, PlaybackState::paused, 12s, 2s, 5, QStringLiteral("u-x"), QString()),
             Notice{QStringLiteral("Quelqu'un a mis en pause")}},
            // A play again where the room already is: a resend, not news.
            {"a play where the room is", playingFrom10, play(30s + 1400ms, 20s, 5), std::nullopt},
            {"a pause where the room is", pausedAt10, pause(10s, 30s, 5), std::nullopt},
            {"the first state heard", std::nullopt, pause(30s, 20s, 5), std::nullopt},
            {"our own", playingFrom10, pause(30s, 20s, 5, self), std::nullopt},
            {"the same publication again", pausedAt10, pausedAt10, std::nullopt},
            // A speed: told with the decimal comma; where the room is by now
            // at the speed it had, so a change is no seek.
            {"a faster room", playingFrom10, atSpeed(play(30s, 20s, 5), 1.5),
             Notice{QStringLiteral("Léa : vitesse ×1,5")}},
            {"a slower room while paused", pausedAt10, atSpeed(pause(10s, 20s, 5), 0.75),
             Notice{QStringLiteral("Léa : vitesse ×0,75")}},
            {"back to 1", atSpeed(playingFrom10, 2.0), play(50s, 20s, 5), Notice{QStringLiteral("Léa : vitesse ×1")}},
            {"a free value", playingFrom10, atSpeed(play(30s, 20s, 5), 1.33),
             Notice{QStringLiteral("Léa : vitesse ×1,33")}},
            {"a play where a room at 2 is", atSpeed(playingFrom10, 2.0), atSpeed(play(50s, 20s, 5), 2.0), std::nullopt},
            {"a seek in a room at 2", atSpeed(playingFrom10, 2.0), atSpeed(play(30s, 20s, 5), 2.0),
             Notice{QStringLiteral("Léa est revenu à 00:30"), true}},
            // A pause that also changes the speed (an older client's, at 1)
            // is told as the pause.
            {"a pause back at 1", atSpeed(playingFrom10, 1.5), pause(40s, 20s, 5),
             Notice{QStringLiteral("Léa a mis en pause")}},
            {"our own speed", playingFrom10, atSpeed(play(30s, 20s, 5, self), 1.5), std::nullopt},
            {"a heartbeat that jumped", playingFrom10,
             record(SyncCommandType::heartbeat, PlaybackState::paused, 500s, 20s, 5), std::nullopt},
        };
        // Text and seek mark are compared together, and c.what names the failing case.
        for (const auto& c : cases)
            QVERIFY2(notice_rules::playbackNotice(c.before, c.now, self) == c.notice, c.what);
    }

    void hostNoticeFromTheRoomPair()
    {
        const RoomModel lea = roomHostedBy(QStringLiteral("u-lea"));
        const struct {
            const char* what;
            std::optional<RoomModel> before;
            RoomModel now;
            std::optional<QString> text;
        } cases[] = {
            {"a handover", lea, roomHostedBy(QStringLiteral("u-tom")), QStringLiteral("Tom est maintenant l'hôte")},
            {"to someone not in the list", lea, roomHostedBy(QStringLiteral("u-zoe"), QStringLiteral("Zoé")),
             QStringLiteral("Zoé est maintenant l'hôte")},
            {"the same host", lea, lea, std::nullopt},
            {"the first record", std::nullopt, lea, std::nullopt},
            {"to us", lea, roomHostedBy(self), std::nullopt},
            {"no host", lea, roomHostedBy(QString()), std::nullopt},
        };
        for (const auto& c : cases) {
            const std::optional<Notice> notice = notice_rules::hostNotice(c.before, c.now, self);
            // Checked first so that *c.text below is read only when it holds a value.
            QVERIFY2(notice.has_value() == c.text.has_value(), c.what);
            if (notice) {
                QCOMPARE(notice->text, *c.text);
                QVERIFY(!notice->isSeek);
            }
        }
    }

    void aRunOfSeeksShowsOnceAtItsLastPosition()
    {
        RoomNotices notices;
        notices.setSelfId(self);
        QStringList shown;
        connect(&notices, &RoomNotices::textChanged, this, [&] { shown << notices.text(); });
        SyncStateModel before = play(10s, 0s, 4);
        // Each record is compared with the one before it, and all three share the time 1 s, so
        // every step is a jump forward: 11 to 100, 100 to 200, 200 to 751.
        for (const seconds to : {100s, 200s, 751s}) {
            const SyncStateModel now = play(to, 1s, before.sequenceNumber + 1);
            notices.playbackChanged(before, now);
            before = now;
        }
        // The event loop has not run since the calls, so the seek must still be waiting.
        QVERIFY(notices.text().isEmpty());
        // QTRY_COMPARE runs the event loop until the text matches or its timeout ends; 751 s reads
        // as 12:31.
        QTRY_COMPARE(notices.text(), QStringLiteral("Léa a avancé à 12:31"));
        QCOMPARE(shown.first(), QStringLiteral("Léa a avancé à 12:31"));
        // The notice must also clear by itself, and the full list then proves that 100 s and 200 s
        // were never shown.
        QTRY_COMPARE(notices.text(), QString());
        QCOMPARE(shown, (QStringList{QStringLiteral("Léa a avancé à 12:31"), QString()}));
    }

    void aPauseReplacesTheSeekStillWaiting()
    {
        RoomNotices notices;
        notices.setSelfId(self);
        QStringList shown;
        connect(&notices, &RoomNotices::textChanged, this, [&] { shown << notices.text(); });
        const SyncStateModel seek = play(300s, 1s, 5);
        notices.playbackChanged(play(10s, 0s, 4), seek);
        notices.playbackChanged(seek, pause(301s, 2s, 6));
        // Read without running the event loop: a pause does not wait to settle.
        QCOMPARE(notices.text(), QStringLiteral("Léa a mis en pause"));
        // Waits one and a half times the settling time, long enough for a seek that had not been
        // dropped to appear.
        QTest::qWait(int((RoomNotices::seekSettle * 3 / 2).count()));
        QVERIFY2(!shown.contains(QStringLiteral("Léa a avancé à 05:00")), qPrintable(shown.join(u'|')));
    }

    void aHandoverShowsOnlyAfterTheFirstRecord()
    {
        RoomNotices notices;
        notices.setSelfId(self);
        // roomChanged takes only the new room, so RoomNotices has to keep the previous one itself;
        // the first call just gives it something to compare with.
        notices.roomChanged(roomHostedBy(QStringLiteral("u-lea")));
        QCOMPARE(notices.text(), QString());
        notices.roomChanged(roomHostedBy(QStringLiteral("u-tom")));
        QCOMPARE(notices.text(), QStringLiteral("Tom est maintenant l'hôte"));
    }
};

// A core application is needed here because the waits above run an event loop.
QTEST_GUILESS_MAIN(TestRoomNotices)
#include "test_room_notices.moc"
