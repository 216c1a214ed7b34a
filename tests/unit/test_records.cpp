/*
 * Checks how rooms, sync states, chat messages and sessions are written to JSON, read back,
 * compared and copied, and how positions are extrapolated from a sync state. Written records are
 * compared as exact text, so the names, order and precision of their members are fixed here.
 * Readers are given missing, null, mistyped and extreme values: some have a default, others must
 * raise RecordFormatError. Equality leaves out some fields, so the round trips compare those one
 * by one. The helpers at the top build instants and sample records that the cases share.
 */
#include "data/models/chat_message_model.h"
#include "data/models/json_fields.h"
#include "data/models/room_model.h"
#include "data/models/sync_state_model.h"
#include "data/models/user_session_model.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <functional>

using namespace quorvel;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Built from whole seconds with the microseconds added afterwards, since QTime stops at
// milliseconds. The instant depends on the machine's time zone, but so do the local texts it is
// compared with.
Instant localInstant(int y, int mo, int d, int h, int mi, int s, int micros = 0)
{
    const QDateTime local(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
    return Instant(seconds(local.toSecsSinceEpoch())) + microseconds(micros);
}

// The same construction in UTC, for texts that carry an offset or a Z.
Instant utcInstant(int y, int mo, int d, int h, int mi, int s, int micros = 0)
{
    const QDateTime utc(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    return Instant(seconds(utc.toSecsSinceEpoch())) + microseconds(micros);
}

// True when `instant` lies in [before, now]: a default of "the current time".
bool isNowSince(Instant instant, Instant before)
{
    // The upper bound is read at the time of this call, after the record was made, so a default
    // taken in between falls inside.
    return instant >= before && instant <= currentInstant();
}

// The name has an accent and a character outside the basic plane, and the microseconds are not a
// whole number of milliseconds: both must survive the round trip.
ParticipantModel participant(const char* id, bool host)
{
    return {.id = QString::fromUtf8(id),
            .name = QStringLiteral("Élodie 🎬"),
            .isHost = host,
            .isReady = true,
            .joinedAt = localInstant(2025, 3, 1, 14, 5, 9, 120417)};
}

// The duration has 999 microseconds beyond its last millisecond, to show what writing drops.
// createdAt is a whole number of milliseconds and joinedAt is not, so both lengths of fraction
// appear in the text.
RoomModel sampleRoom()
{
    return {.id = QStringLiteral("3f2b6c1e-9a7d-4c1b-8e2f-0a1b2c3d4e5f"),
            .code = QStringLiteral("ABC234"),
            .hostId = QStringLiteral("host"),
            .hostName = QStringLiteral("Élodie 🎬"),
            .videoHash = QStringLiteral("0123456789abcdef"),
            .videoDuration = 125'900'999us,
            .participants = {participant("host", true), participant("guest", false)},
            .createdAt = localInstant(2025, 3, 1, 14, 5, 9, 120000),
            .isActive = true};
}

// Passes only if `read` throws RecordFormatError. An exception of another type is not caught here
// and goes on to the test framework.
void expectFormatError(const std::function<void()>& read, const char* what)
{
    try {
        read();
    } catch (const RecordFormatError&) {
        return;
    }
    // QFAIL leaves only this function, so a caller's loop goes on to its next text.
    QFAIL(what);
}

} // namespace

class TestRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesLocalDateTimeWithThreeOrSixFractionDigits()
    {
        // 120'000 microseconds are a whole 120 ms, so three digits are enough. 120'417 need six,
        // and a single microsecond is padded with zeros to .000001.
        QCOMPARE(formatLocalDateTime(localInstant(2025, 3, 1, 14, 5, 9, 120000)),
                 QStringLiteral("2025-03-01T14:05:09.120"));
        QCOMPARE(formatLocalDateTime(localInstant(2025, 3, 1, 14, 5, 9, 120417)),
                 QStringLiteral("2025-03-01T14:05:09.120417"));
        QCOMPARE(formatLocalDateTime(localInstant(1999, 12, 31, 23, 59, 59, 1)),
                 QStringLiteral("1999-12-31T23:59:59.000001"));
    }

    void readsIsoDateTimeForms()
    {
        const struct {
            const char* text;
            // Empty when the text must be refused. Texts without an offset are read in local time,
            // those with an offset or Z in UTC.
            std::optional<Instant> expected;
        } cases[] = {
            {"2025-03-01", localInstant(2025, 3, 1, 0, 0, 0)},
            {"2025-03-01T14:05", localInstant(2025, 3, 1, 14, 5, 0)},
            {"2025-03-01 14:05:09", localInstant(2025, 3, 1, 14, 5, 9)},
            {"2025-03-01T14:05:09.120", localInstant(2025, 3, 1, 14, 5, 9, 120000)},
            {"2025-03-01T14:05:09.120417", localInstant(2025, 3, 1, 14, 5, 9, 120417)},
            {"2025-03-01T14:05:09.1204179", localInstant(2025, 3, 1, 14, 5, 9, 120417)},
            {"2025-03-01T14:05:09,5", localInstant(2025, 3, 1, 14, 5, 9, 500000)},
            {"20250301T140509", localInstant(2025, 3, 1, 14, 5, 9)},
            // Without dashes the year takes the most digits that leave a
            // whole date: 4 to 6, then two each for month and day.
            {"202503-01", localInstant(2025, 3, 1, 0, 0, 0)},
            {"2025-0301T1405", localInstant(2025, 3, 1, 14, 5, 0)},
            {"0202503-01", localInstant(2025, 3, 1, 0, 0, 0)},
            {"+0020250301", localInstant(2025, 3, 1, 0, 0, 0)},
            {"-002025-03-01", localInstant(-2025, 3, 1, 0, 0, 0)},
            {"2025-03-01T14:05:09+05:99", std::nullopt},
            {"2025-03-01T14:05:09 +0530", utcInstant(2025, 3, 1, 8, 35, 9)},
            {"2025-03-01T14:05:09.", std::nullopt},
            {"2025-03-01T14.5", std::nullopt},
            {"2025-03-01T14:05:09Z", utcInstant(2025, 3, 1, 14, 5, 9)},
            {"2025-03-01T14:05:09.5z", utcInstant(2025, 3, 1, 14, 5, 9, 500000)},
            {"2025-03-01T14:05:09+02:00", utcInstant(2025, 3, 1, 12, 5, 9)},
            {"2025-03-01T14:05:09-0130", utcInstant(2025, 3, 1, 15, 35, 9)},
            {"2025-03-01T00:30:00+05", utcInstant(2025, 2, 28, 19, 30, 0)},
            {"yesterday", std::nullopt},
            {"", std::nullopt},
            {"2025-02-30", std::nullopt},
            {"2025-03-01T25:00", std::nullopt},
            {"2025-03-01Z", std::nullopt},
            {"2025-03-01T14:05:09 junk", std::nullopt},
            {"2025-3-1", std::nullopt},
            // Years the text form allows but an instant cannot hold.
            {"+275760-09-12T00:00:00Z", utcInstant(275760, 9, 12, 0, 0, 0)},
            {"+275760-09-14T00:00:00Z", std::nullopt},
            {"+441021-04-03", std::nullopt},
            {"-271822-01-01T00:00:00Z", std::nullopt},
        };
        for (const auto& c : cases) {
            // Digits past the sixth are cut, not rounded: .1204179 gives 120417. A comma works as
            // a decimal point, so ",5" is 500'000 microseconds. An offset is subtracted: 14:05:09
            // at +0530 is 08:35:09 UTC, and 00:30 at +05 falls at 19:30 on the day before.
            const auto parsed = parseIsoDateTime(c.text);
            QVERIFY2(parsed == c.expected, c.text);
        }
        // Another client may write any text; a huge fraction is refused, not
        // matched character by character until the stack runs out.
        QVERIFY(!parseIsoDateTime("2025-03-01T14:05:09." + std::string(300'000, '1')));
        // Eighty digits are far more than an instant can hold, yet still accepted: the refusal
        // above concerns absurd lengths, not mere excess precision.
        QVERIFY(parseIsoDateTime("2025-03-01T14:05:09." + std::string(80, '1')));
    }

    void roomRoundTripsInMemberOrder()
    {
        const RoomModel room = sampleRoom();
        const Json json = room.toJson();
        // Comparing the dumped text checks the order of the members as well as their values. The
        // duration of 125'900'999 microseconds is written as 125900 ms.
        QCOMPARE(
            QString::fromStdString(json.dump()),
            QStringLiteral(R"({"id":"3f2b6c1e-9a7d-4c1b-8e2f-0a1b2c3d4e5f","code":"ABC234","hostId":"host",)"
                           R"("hostName":"Élodie 🎬","videoHash":"0123456789abcdef","videoDurationMs":125900,)"
                           R"("participants":[{"id":"host","name":"Élodie 🎬","isHost":true,"isReady":true,)"
                           R"("joinedAt":"2025-03-01T14:05:09.120417"},{"id":"guest","name":"Élodie 🎬","isHost":false,)"
                           R"("isReady":true,"joinedAt":"2025-03-01T14:05:09.120417"}],)"
                           R"("createdAt":"2025-03-01T14:05:09.120","isActive":true})"));

        // The room's watch keeps only these members: they must be the whole record.
        std::vector<std::string_view> written;
        // The views point at the keys held by json, which must stay alive and unchanged while they
        // are used.
        for (const auto& member : json.items())
            written.push_back(member.key());
        // The order counts here too. A member added to toJson() but not to RoomModel::members, or
        // the reverse, fails at this line.
        QVERIFY(std::ranges::equal(written, RoomModel::members));

        // Read from the text and not from the Json object, so the text form itself is put to the
        // test.
        const RoomModel back = RoomModel::fromJson(Json::parse(json.dump()));
        QCOMPARE(back, room);
        // Room equality ignores the name, hash, duration and creation time, so the comparison
        // above says nothing about them.
        QCOMPARE(back.hostName, room.hostName);
        QCOMPARE(back.videoHash, room.videoHash);
        QCOMPARE(back.videoDuration, 125'900ms); // the fraction of a millisecond is dropped
        QCOMPARE(back.createdAt, room.createdAt);
        // Six fraction digits come back exactly, where the duration keeps only its milliseconds.
        QCOMPARE(back.participants.at(0).joinedAt, room.participants.at(0).joinedAt);
    }

    void roomReaderDefaultsAndTruncation()
    {
        // Taken before any record is read, as the lower bound for each date that defaults to the
        // current time.
        const Instant before = currentInstant();
        const RoomModel empty = RoomModel::fromJson(Json::object());
        QVERIFY(empty.id.isEmpty() && empty.code.isEmpty() && empty.hostId.isEmpty() && empty.hostName.isEmpty() &&
                empty.videoHash.isEmpty());
        QCOMPARE(empty.videoDuration, 0us);
        QVERIFY(empty.participants.isEmpty());
        QVERIFY(isNowSince(empty.createdAt, before));
        // A record that does not say so counts as active.
        QVERIFY(empty.isActive);

        // A null member is read like a missing one. "sync" and "messages" are not members of a
        // room record, and whatever they hold is ignored.
        const RoomModel nulls = RoomModel::fromJson(Json::parse(
            R"({"id":null,"videoDurationMs":null,"participants":null,"isActive":null,"sync":{"x":1},"messages":7})"));
        QVERIFY(nulls.id.isEmpty() && nulls.isActive && nulls.participants.isEmpty());

        // Fractions are cut toward zero, so -2500.9 becomes -2500 and not -2501.
        QCOMPARE(RoomModel::fromJson(Json::parse(R"({"videoDurationMs":2500.9})")).videoDuration, 2500ms);
        QCOMPARE(RoomModel::fromJson(Json::parse(R"({"videoDurationMs":-2500.9})")).videoDuration, -2500ms);
        // Writing cuts in the same way: 1999 microseconds are 1 ms, not 2.
        QCOMPARE(RoomModel{.videoDuration = 1999us}.toJson()["videoDurationMs"].get<int>(), 1);
        // A date that is text but cannot be read falls back to the current time. One that is not
        // text makes the whole record unreadable, as recordsWithWrongMemberTypesAreUnreadable
        // shows.
        QVERIFY(isNowSince(RoomModel::fromJson(Json::parse(R"({"createdAt":"yesterday"})")).createdAt, before));

        const ParticipantModel noHost = ParticipantModel::fromJson(Json::parse(R"({"id":"u","name":"n"})"));
        QVERIFY(!noHost.isHost && !noHost.isReady);
        QVERIFY(isNowSince(noHost.joinedAt, before));
    }

    // The database returns a list with missing indices as an object keyed by
    // the indices it has; the entries are read in index order.
    void aListWithGapsReadsInIndexOrder()
    {
        const struct {
            const char* participants;
            const char* ids;
        } cases[] = {
            {R"({"0":{"id":"a"},"9":{"id":"b"}})", "a b"},
            {R"({"10":{"id":"c"},"9":{"id":"b"},"2":{"id":"z"},"0":{"id":"a"}})", "a z b c"},
            {R"({"1":{"id":"b"},"0":{"id":"a"}})", "a b"},
            {R"({})", ""},
        };
        // The order is that of numbers, not of text: keys 10, 9, 2 and 0 are read as 0, 2, 9, 10,
        // whereas as text "10" would come before "2". The gaps close up, as the participants are a
        // plain list.
        for (const auto& c : cases) {
            const RoomModel room =
                RoomModel::fromJson(Json{{"id", "r"}, {"participants", Json::parse(c.participants)}});
            QStringList ids;
            for (const ParticipantModel& p : room.participants)
                ids.append(p.id);
            QCOMPARE(ids.join(u' '), QString::fromLatin1(c.ids));
        }
    }

    void recordsWithWrongMemberTypesAreUnreadable()
    {
        // One wrong member is enough to refuse the whole room, even deep in its list of
        // participants. As the comparison is strict, neither "false" nor "2500" is converted from
        // text.
        const char* rooms[] = {
            R"({"code":123456})",
            // Only array indices key a list with gaps.
            R"({"participants":{"0":{"id":"a"},"x":{"id":"b"}}})",
            R"({"participants":{"01":{"id":"a"}}})",
            R"({"participants":{"-1":{"id":"a"}}})",
            R"({"participants":{"0":"a"}})",
            R"({"participants":[{"id":"a"},null]})",
            R"({"participants":["a"]})",
            R"({"participants":[{"isHost":"true"}]})",
            R"({"isActive":"false"})",
            R"({"videoDurationMs":"2500"})",
            R"({"videoDurationMs":1e300})",
            // Fits in 64 bits as milliseconds, not as microseconds.
            R"({"videoDurationMs":9223372036854776})",
            R"({"createdAt":20250301})",
            R"([1,2])",
        };
        // The text is also the failure message, so a record wrongly accepted is named.
        for (const char* text : rooms)
            expectFormatError([&] { RoomModel::fromJson(Json::parse(text)); }, text);

        // 8640000000000001 is one millisecond past the last timestamp accepted;
        // extremeRecordsExtrapolateWithoutOverflow reads the one just before it. The position of
        // -9223372036854776 ms no longer fits in 64 bits once turned into microseconds.
        const char* states[] = {
            R"({"positionMs":"1500"})",
            R"({"playbackState":1})",
            R"({"sequenceNumber":true})",
            R"({"commandType":["play"]})",
            R"({"roomId":{}})",
            R"({"serverTimestampMs":8640000000000001})",
            R"({"positionMs":-9223372036854776})",
            // No count of publications; the next number would overflow.
            R"({"sequenceNumber":9223372036854775807})",
            R"({"sequenceNumber":4611686018427387904})",
            R"({"playbackRate":"1.5"})",
            R"({"playbackRate":true})",
        };
        for (const char* text : states)
            expectFormatError([&] { SyncStateModel::fromJson(Json::parse(text)); }, text);

        // Unlike these members, a message's type may be of any JSON type, as
        // chatMessageRoundTripAndReader shows.
        for (const char* text : {R"({"content":12})", R"({"senderName":false})", R"({"sentAt":1})"})
            expectFormatError([&] { ChatMessageModel::fromJson(Json::parse(text)); }, text);
    }

    void roomEqualityIgnoresDescriptiveFields()
    {
        const RoomModel room = sampleRoom();
        RoomModel other = room;
        other.hostName = QStringLiteral("autre");
        other.createdAt = Instant{};
        other.videoHash = QStringLiteral("ffff");
        other.videoDuration = 1s;
        QCOMPARE(other, room);
        // Rooms that compare equal must hash alike, or a QHash would not find one by the other. A
        // field added to equality has to be considered in the hash as well.
        QCOMPARE(qHash(other), qHash(room));

        // Dropping the guest is enough to make the rooms differ: participants count in equality.
        QVERIFY(room.copyWith({participant("host", true)}) != room);
        QCOMPARE(room.copyWith(room.participants), room);
        // The argument replaces only the participants, even by an empty list; the other fields are
        // kept.
        QCOMPARE(room.copyWith({}).videoHash, room.videoHash);
        // Starts again from the original, so that isActive is the only difference left to detect.
        other = room;
        other.isActive = false;
        QVERIFY(other != room);
    }

    void syncStateRoundTripAndReader()
    {
        // The position and the timestamp both have microseconds that writing must drop. The
        // sequence number is 2^53 + 1, the first whole number a double cannot hold, so a passage
        // through floating point would change it.
        const SyncStateModel state{.roomId = QStringLiteral("r"),
                                   .playbackState = PlaybackState::playing,
                                   .position = 2999us,
                                   .serverTimestamp = Instant(1'734'270'000'123'999us),
                                   .updatedByUserId = QStringLiteral("u"),
                                   .updatedByUserName = QStringLiteral("Zoé"),
                                   .sequenceNumber = 9'007'199'254'740'993,
                                   .commandType = SyncCommandType::heartbeat};
        const Json json = state.toJson();
        // 2999 microseconds are written as 2 ms, and the 999 at the end of the timestamp
        // disappear. There is no playbackRate because the speed is 1.
        QCOMPARE(QString::fromStdString(json.dump()),
                 QStringLiteral(R"({"roomId":"r","playbackState":"playing","positionMs":2,)"
                                R"("serverTimestampMs":1734270000123,"updatedByUserId":"u","updatedByUserName":"Zoé",)"
                                R"("sequenceNumber":9007199254740993,"commandType":"heartbeat"})"));
        const SyncStateModel back = SyncStateModel::fromJson(json);
        QCOMPARE(back.sequenceNumber, state.sequenceNumber);
        // What comes back is the timestamp cut to the millisecond, so it is compared with that and
        // not with the original.
        QCOMPARE(back.serverTimestamp, Instant(1'734'270'000'123ms));

        const Instant before = currentInstant();
        const SyncStateModel empty = SyncStateModel::fromJson(Json::object());
        QVERIFY(empty.roomId.isEmpty() && empty.updatedByUserId.isEmpty() && empty.updatedByUserName.isEmpty());
        QCOMPARE(empty.playbackState, PlaybackState::paused);
        QCOMPARE(empty.position, 0us);
        QCOMPARE(empty.sequenceNumber, 0);
        QCOMPARE(empty.commandType, SyncCommandType::heartbeat);
        // The default is the current time in whole milliseconds. `before` has to be cut likewise:
        // a default taken in the same millisecond could otherwise seem to precede it.
        QVERIFY(empty.serverTimestamp >= floor<milliseconds>(before) && empty.serverTimestamp <= currentInstant());

        const struct {
            const char* json;
            PlaybackState state;
            SyncCommandType command;
        } enums[] = {
            {R"({"playbackState":"playing","commandType":"play"})", PlaybackState::playing, SyncCommandType::play},
            {R"({"playbackState":"buffering","commandType":"pause"})", PlaybackState::buffering,
             SyncCommandType::pause},
            {R"({"playbackState":"Playing","commandType":"seek"})", PlaybackState::paused, SyncCommandType::seek},
            {R"({"playbackState":"paused","commandType":"stop"})", PlaybackState::paused, SyncCommandType::heartbeat},
            {R"({"playbackState":"","commandType":"Play"})", PlaybackState::paused, SyncCommandType::heartbeat},
        };
        // Names must match in case too: "Playing" is read as paused and "Play" as heartbeat. An
        // unknown name takes the default and does not make the record unreadable, unlike a value
        // that is not text.
        for (const auto& c : enums) {
            const SyncStateModel read = SyncStateModel::fromJson(Json::parse(c.json));
            QCOMPARE(read.playbackState, c.state);
            QCOMPARE(read.commandType, c.command);
        }
        // Whole-number members given with a fraction are cut, not refused or rounded.
        QCOMPARE(SyncStateModel::fromJson(Json::parse(R"({"positionMs":1500.7})")).position, 1500ms);
        QCOMPARE(SyncStateModel::fromJson(Json::parse(R"({"sequenceNumber":4.9})")).sequenceNumber, 4);
    }

    void correctedPositionExtrapolatesOnlyPlayingHeartbeats()
    {
        const Instant published = Instant(1'734'270'000'000'000us);
        const SyncStateModel heartbeat{.playbackState = PlaybackState::playing,
                                       .position = 10'000ms,
                                       .serverTimestamp = published,
                                       .commandType = SyncCommandType::heartbeat};
        // The time since publication is added to the position: 10'000 + 1'500 = 11'500 ms.
        QCOMPARE(heartbeat.correctedPosition(published + 1500ms), 11'500ms);
        // Elapsed time counts to the microsecond, although a written position keeps only
        // milliseconds.
        QCOMPARE(heartbeat.correctedPosition(published + 1500123us), 11'500'123us);

        SyncStateModel play = heartbeat;
        play.commandType = SyncCommandType::play;
        // A command gives the position to go to, so even an hour later it is not moved on.
        QCOMPARE(play.correctedPosition(published + 1h), 10'000ms);
        SyncStateModel paused = heartbeat;
        paused.playbackState = PlaybackState::paused;
        QCOMPARE(paused.correctedPosition(published + 1h), 10'000ms);

        SyncStateModel early = heartbeat;
        early.position = 1000ms;
        // A reader's clock may be behind the publisher's, which makes the elapsed time negative:
        // 1'000 - 5'000 would be -4'000 ms and is held at 0.
        QCOMPARE(early.correctedPosition(published - 5s), 0us);
        // Above zero, the negative time is simply subtracted: 1'000 - 500 = 500 ms.
        QCOMPARE(early.correctedPosition(published - 500ms), 500ms);
    }

    // The room's speed travels in a member of its own, absent at 1, so that a
    // room at 1 stores exactly the record it always has; a playing room moves
    // at its speed, by heartbeat and by command alike.
    void syncStateCarriesTheRoomSpeed()
    {
        const Instant published = Instant(1'734'270'000'000'000us);
        const struct {
            const char* json;
            double rate;
            // 10'000 ms plus 1'500 times the speed: at 0.5 that is 10'750, at 1.5 it is 12'250.
            microseconds heartbeatAfter1500ms;
        } cases[] = {
            {R"({"playbackState":"playing","positionMs":10000})", 1.0, 11'500ms},
            {R"({"playbackState":"playing","positionMs":10000,"playbackRate":null})", 1.0, 11'500ms},
            {R"({"playbackState":"playing","positionMs":10000,"playbackRate":0.5})", 0.5, 10'750ms},
            {R"({"playbackState":"playing","positionMs":10000,"playbackRate":1})", 1.0, 11'500ms},
            {R"({"playbackState":"playing","positionMs":10000,"playbackRate":1.5})", 1.5, 12'250ms},
            {R"({"playbackState":"playing","positionMs":10000,"playbackRate":2})", 2.0, 13'000ms},
            // Outside the range (written where no rules hold it back): the
            // nearest end, rather than a player run wild.
            {R"({"playbackState":"playing","positionMs":10000,"playbackRate":40})", 2.0, 13'000ms},
            {R"({"playbackState":"playing","positionMs":10000,"playbackRate":-3})", 0.5, 10'750ms},
        };
        for (const auto& c : cases) {
            Json json = Json::parse(c.json);
            // The same moment as `published`, in milliseconds, so the elapsed time below is
            // exactly 1500 ms.
            json["serverTimestampMs"] = 1'734'270'000'000;
            const SyncStateModel heartbeat = SyncStateModel::fromJson(json);
            // An exact comparison is possible because the speeds in the table are halves and whole
            // numbers, which a double holds without rounding.
            QVERIFY2(heartbeat.playbackRate == c.rate, c.json);
            QCOMPARE(heartbeat.correctedPosition(published + 1500ms), c.heartbeatAfter1500ms);
            QCOMPARE(heartbeat.roomPosition(published + 1500ms), c.heartbeatAfter1500ms);
            SyncStateModel play = heartbeat;
            play.commandType = SyncCommandType::play;
            // The two positions part here: correctedPosition gives a play command's own target,
            // while roomPosition tells where the room has got to since.
            QCOMPARE(play.correctedPosition(published + 1500ms), 10'000ms);
            QCOMPARE(play.roomPosition(published + 1500ms), c.heartbeatAfter1500ms);
            SyncStateModel paused = heartbeat;
            paused.playbackState = PlaybackState::paused;
            // A paused room stays where it is, whatever its speed and however long ago it was
            // published.
            QCOMPARE(paused.roomPosition(published + 1h), 10'000ms);

            const Json written = heartbeat.toJson();
            // The speed written is the one kept after reading: a 40 read as 2 is written as 2, and
            // a null read as 1 is left out.
            QCOMPARE(written.contains("playbackRate"), c.rate != 1.0);
            QCOMPARE(SyncStateModel::fromJson(written).playbackRate, c.rate);
        }
        // section with -1 takes what follows the last comma. That leaves the other members out of
        // the comparison and shows that the speed is written last.
        QCOMPARE(QString::fromStdString(SyncStateModel{.playbackRate = 1.25}.toJson().dump()).section(u',', -1),
                 QStringLiteral(R"("playbackRate":1.25})"));
    }

    // Any readable position and instant can be extrapolated: a sum beyond
    // the 64-bit range stops at its end instead of wrapping.
    void extremeRecordsExtrapolateWithoutOverflow()
    {
        // Fixed, so that the elapsed times, and with them the third expected value, are the same
        // on each run.
        const Instant now = Instant(1'734'270'000'000'000us);
        const struct {
            const char* json;
            microseconds expected;
        } cases[] = {
            {R"({"playbackState":"playing","positionMs":9223372036854775,"serverTimestampMs":-8640000000000000})",
             microseconds::max()},
            {R"({"playbackState":"playing","positionMs":-9223372036854775,"serverTimestampMs":8640000000000000})", 0us},
            {R"({"playbackState":"playing","positionMs":9223372036854775,"serverTimestampMs":8640000000000000})",
             9'223'372'036'854'775ms + (now - Instant(8'640'000'000'000'000ms))},
        };
        // The first sum passes the top of the range and stays at its maximum. The second goes far
        // below zero and gives 0. In the third, the timestamp lies in the future, so the elapsed
        // time is negative and the sum fits: it must be exact to the microsecond.
        for (const auto& c : cases) {
            const SyncStateModel state = SyncStateModel::fromJson(Json::parse(c.json));
            QCOMPARE(state.correctedPosition(now), c.expected);
            // These records have no commandType and so are heartbeats, for which both functions
            // must agree.
            QCOMPARE(state.roomPosition(now), c.expected);
        }
    }

    void syncStateEqualityIgnoresTimestampAndPublisher()
    {
        // The remaining fields keep their defaults in both copies.
        const SyncStateModel a{.roomId = QStringLiteral("r"), .sequenceNumber = 3};
        SyncStateModel b = a;
        b.serverTimestamp = Instant(5s);
        b.updatedByUserName = QStringLiteral("autre");
        b.updatedByUserId = QStringLiteral("x");
        // Two records with the same content are equal whoever published them and whenever.
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));
        // The sequence number does count, so a later publication with the same content is a
        // different state.
        b.sequenceNumber = 4;
        QVERIFY(a != b);
    }

    void chatMessageRoundTripAndReader()
    {
        const ChatMessageModel message{.id = QStringLiteral("1734270000123"),
                                       .roomId = QStringLiteral("r"),
                                       .senderId = QStringLiteral("system"),
                                       .senderName = QStringLiteral("Système"),
                                       .content = QStringLiteral("Zoé a rejoint la salle 👋"),
                                       .sentAt = localInstant(2025, 3, 1, 14, 5, 9, 120417),
                                       .type = MessageType::system};
        const Json json = message.toJson();
        // The message's type is written as text, and sentAt keeps its six digits as a local time
        // without offset.
        QCOMPARE(QString::fromStdString(json.dump()),
                 QStringLiteral(R"({"id":"1734270000123","roomId":"r","senderId":"system","senderName":"Système",)"
                                R"("content":"Zoé a rejoint la salle 👋","sentAt":"2025-03-01T14:05:09.120417",)"
                                R"("type":"system"})"));
        const ChatMessageModel back = ChatMessageModel::fromJson(json);
        QCOMPARE(back, message);
        // Checked apart because message equality ignores the type and the room, as the end of this
        // case shows.
        QCOMPARE(back.type, MessageType::system);
        QCOMPARE(back.roomId, message.roomId);

        const Instant before = currentInstant();
        const ChatMessageModel empty = ChatMessageModel::fromJson(Json::object());
        QVERIFY(empty.id.isEmpty() && empty.content.isEmpty() && empty.senderName.isEmpty());
        QCOMPARE(empty.type, MessageType::text);
        QVERIFY(isNowSince(empty.sentAt, before));

        // The type never makes a message unreadable: another case, a number, a boolean or null all
        // give an ordinary text message.
        for (const char* text : {R"({"type":"System"})", R"({"type":1})", R"({"type":true})", R"({"type":null})"})
            QCOMPARE(ChatMessageModel::fromJson(Json::parse(text)).type, MessageType::text);

        ChatMessageModel other = message;
        other.senderName = QStringLiteral("x");
        other.type = MessageType::text;
        other.roomId = QStringLiteral("y");
        QCOMPARE(other, message);
        QCOMPARE(qHash(other), qHash(message));
        // A single microsecond in sentAt is enough to tell two messages apart, unlike the three
        // fields changed above.
        other.sentAt += 1us;
        QVERIFY(other != message);
    }

    void userSessionCopies()
    {
        const UserSessionModel session{.id = QStringLiteral("u"), .name = QStringLiteral("Zoé")};
        const UserSessionModel inRoom = session.copyWith(true, QStringLiteral("room"));
        // The fields are given in order: id, name, the room's id, and whether the session is in a
        // room.
        QCOMPARE(inRoom, (UserSessionModel{QStringLiteral("u"), QStringLiteral("Zoé"), QStringLiteral("room"), true}));
        // Leaving also clears the room's id; otherwise the result would differ from the session
        // that never joined.
        QCOMPARE(inRoom.copyWith(false), session);
        // A room id passed along with false is not kept, so a session outside a room does not name
        // one.
        QCOMPARE(inRoom.copyWith(false, QStringLiteral("other"), true), session);
        QVERIFY(inRoom != session);
    }
};

// The event loop has no part in these cases, and no display is needed either.
QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
