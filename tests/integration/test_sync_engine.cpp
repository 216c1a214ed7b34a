// The sync engine: several engines exchanging states through a real quorvel-db.
#include "core/database/firebase_rest_service.h"
#include "data/models/database_paths.h"
#include "data/services/sync/player_view.h"
#include "data/services/sync/sync_engine_service.h"
#include "db_client.h"
#include "scripted_http_server.h"
#include "stdout_capture.h"
#include "task_wait.h"

#include <QTest>

#include <algorithm>
#include <functional>
#include <limits>

using namespace quorvel;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// One client in a room: an engine and what it was handed.
struct Client {
    Client(FirebaseRestService& rest, milliseconds heartbeat = 3s) : engine(rest, heartbeat) {}

    void join(const QString& roomId, const QString& userId, bool isHost)
    {
        engine.initialize(
            isHost, [this](const SyncStateModel& state) { received.append(state); }, roomId, userId, userId.toUpper());
    }

    SyncEngineService engine;
    QList<SyncStateModel> received;
};

// The player as a heartbeat reads it; counts the ticks that read it.
struct ReadPlayer : PlayerView {
    bool canReport() const override
    {
        ++ticks;
        return reportable;
    }
    bool isPlaying() const override { return playing; }
    microseconds position() const override { return at; }

    bool reportable = true;
    bool playing = true;
    microseconds at = 42s;
    mutable int ticks = 0;
};

} // namespace

class TestSyncEngine : public DbTestCase {
    Q_OBJECT

private:
    int m_rooms = 0;

    QString newRoom() { return QStringLiteral("sync-room-%1").arg(++m_rooms); }

    std::optional<SyncStateModel> stored(const QString& roomId)
    {
        const auto value = waitForTask(m_rest->get(paths::roomSync(roomId)));
        return value ? std::optional(SyncStateModel::fromJson(*value)) : std::nullopt;
    }

    // An engine's database as a script: its event stream written by the
    // test, its writes and reads answered by `answer`.
    struct ScriptedRoom {
        explicit ScriptedRoom(std::function<void(QTcpSocket&, const RecordedRequest&)> answer)
        {
            server.route("/rooms/r/sync.json",
                         {ScriptedHttpServer::streamOrRead(ScriptedHttpServer::eventStream(), std::move(answer))});
            rest = std::make_unique<FirebaseRestService>(
                FirebaseRestSettings{.server = {server.baseUrl(), QStringLiteral("k")}});
        }

        QPointer<QTcpSocket> stream()
        {
            if (!QTest::qWaitFor([&] { return !server.requests().isEmpty(); }))
                return nullptr;
            return server.requests().first().socket;
        }

        static void send(QTcpSocket& stream, const SyncStateModel& state)
        {
            const Json event = {{"path", "/"}, {"data", state.toJson()}};
            stream.write("event: put\ndata: " + QByteArray::fromStdString(encodeJson(event)) + "\n\n");
        }

        // The guest's engine joined, once it has taken the host's first heartbeat;
        // the stream it reads.
        QPointer<QTcpSocket> join(Client& guest)
        {
            guest.join(QStringLiteral("r"), QStringLiteral("g"), false);
            const QPointer<QTcpSocket> socket = stream();
            if (!socket)
                return nullptr;
            send(*socket, stateBy(QStringLiteral("h"), 5, SyncCommandType::heartbeat, PlaybackState::playing));
            if (!QTest::qWaitFor([&] { return guest.received.size() == 1; }))
                return nullptr;
            return socket;
        }

        QList<RecordedRequest> requests(const QByteArray& method) const
        {
            QList<RecordedRequest> matching = server.requests();
            matching.removeIf([&](const RecordedRequest& r) { return r.method != method; });
            return matching;
        }

        ScriptedHttpServer server;
        std::unique_ptr<FirebaseRestService> rest;
    };

    static SyncStateModel stateBy(const QString& user, std::int64_t number, SyncCommandType command,
                                  PlaybackState playback, Instant at = currentInstant())
    {
        return {.roomId = QStringLiteral("r"),
                .playbackState = playback,
                .position = 5s,
                .serverTimestamp = at,
                .updatedByUserId = user,
                .updatedByUserName = user,
                .sequenceNumber = number,
                .commandType = command};
    }

    // A state written straight to the room, as another client would.
    void writeState(const QString& roomId, const Json& state)
    {
        QVERIFY(waitForTask(m_rest->put(paths::roomSync(roomId), state)));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startDb()); }

    void aPublishedCommandReachesTheOthersButNotItsAuthor()
    {
        const QString room = newRoom();
        Client a(*m_rest), b(*m_rest);
        a.join(room, QStringLiteral("a"), false);
        b.join(room, QStringLiteral("b"), false);

        StdoutCapture capture;
        waitForTask(a.engine.publishPlay(12'345'678us));
        QVERIFY(capture.text().endsWith(QStringLiteral("ℹ️  [INFO] PLAY publié @ 12345ms\n")));
        QTRY_COMPARE(b.received.size(), 1);
        const SyncStateModel& state = b.received.first();
        QCOMPARE(state.commandType, SyncCommandType::play);
        QCOMPARE(state.playbackState, PlaybackState::playing);
        QCOMPARE(state.position, 12'345ms);
        QCOMPARE(state.sequenceNumber, 1);
        QCOMPARE(state.updatedByUserId, QStringLiteral("a"));
        QCOMPARE(state.updatedByUserName, QStringLiteral("A"));
        QCOMPARE(state.roomId, room);
        QVERIFY(a.received.isEmpty());

        waitForTask(b.engine.publishPause(3s));
        QTRY_COMPARE(a.received.size(), 1);
        QCOMPARE(a.received.first().commandType, SyncCommandType::pause);
        QCOMPARE(a.received.first().sequenceNumber, 2); // b's counter was raised by a's play
        QCOMPARE(b.received.size(), 1);
    }

    void sequenceRuleDecidesWhatIsAccepted()
    {
        const QString room = newRoom();
        Client c(*m_rest);
        c.join(room, QStringLiteral("c"), false);
        // The first state of a session is accepted whatever its number, even
        // without one.
        writeState(room, Json{{"updatedByUserId", "x"}, {"commandType", "pause"}, {"positionMs", 1000}});
        QTRY_COMPARE(c.received.size(), 1);
        QCOMPARE(c.received.last().sequenceNumber, 0);

        const struct {
            std::int64_t number;
            const char* author;
            const char* command;
        } steps[] = {
            {5, "x", "heartbeat"}, // newer: handed on
            {5, "w", "heartbeat"}, // equal number and kind, smaller author: dropped
            {5, "y", "pause"},     // equal number, a command over a heartbeat: handed on
            {5, "z", "heartbeat"}, // equal number, a heartbeat under a command: dropped
            {4, "y", "play"},      // older: dropped
            {7, "c", "play"},      // under our id, but not published by this session: handed on
            {6, "x", "play"},      // below it: dropped
            {8, "x", "heartbeat"}, // handed on
        };
        for (const auto& step : steps)
            writeState(room, Json{{"sequenceNumber", step.number},
                                  {"updatedByUserId", step.author},
                                  {"commandType", step.command},
                                  {"positionMs", 1}});
        // The watch delivers every write in order; wait for the last one.
        QTRY_COMPARE(c.received.last().sequenceNumber, 8);
        QList<std::int64_t> numbers;
        for (const auto& state : c.received)
            numbers.append(state.sequenceNumber);
        QCOMPARE(numbers, (QList<std::int64_t>{0, 5, 5, 7, 8}));
        QCOMPARE(c.received[2].updatedByUserId, QStringLiteral("y"));
        QCOMPARE(c.engine.lastState()->sequenceNumber, 8);
        // Our next publication outranks everything seen so far.
        QCOMPARE(c.engine.sequence(), 8);

        // Unreadable values, and numbers no count of publications reaches,
        // are logged and change nothing.
        for (const Json& sequenceNumber : {Json("nine"), Json(std::numeric_limits<std::int64_t>::max())}) {
            StdoutCapture capture;
            writeState(room, Json{{"sequenceNumber", sequenceNumber}, {"updatedByUserId", "x"}});
            QTRY_VERIFY(capture.text().startsWith(QStringLiteral("❌ [ERROR] SyncEngine parse\n   → ")));
            QCOMPARE(c.engine.lastState()->sequenceNumber, 8);
        }
        // The room goes on: the next command still reaches the others.
        Client d(*m_rest);
        d.join(room, QStringLiteral("d"), false);
        waitForTask(c.engine.publishPause(1s));
        QTRY_VERIFY(!d.received.isEmpty() && d.received.last().sequenceNumber == 9);
        waitForTask(c.engine.dispose());
    }

    // A number far beyond the one the record held would rank above every
    // honest publication after it: no client takes it, and the host's next
    // heartbeat writes over it, so the room goes on, still as one.
    void aNumberNoHonestClientReachesIsNotTaken()
    {
        const QString room = newRoom();
        Client host(*m_rest, 1h), guest(*m_rest, 1h);
        host.join(room, QStringLiteral("host"), true);
        guest.join(room, QStringLiteral("guest"), false);
        const auto beat = [&] { waitForTask(host.engine.publishHeartbeat(true, 42s)); };
        beat();
        QTRY_VERIFY(!guest.received.isEmpty());

        constexpr std::int64_t step = std::int64_t{1} << 32;
        const struct {
            const char* what;
            std::int64_t (*number)(std::int64_t held);
        } refused[] = {
            {"half the 64-bit range", [](std::int64_t) { return std::numeric_limits<std::int64_t>::max() / 2; }},
            {"one past the largest step", [](std::int64_t held) { return held + step + 1; }},
        };
        for (const auto& c : refused) {
            const std::int64_t number = c.number(stored(room)->sequenceNumber);
            StdoutCapture capture;
            writeState(room,
                       stateBy(QStringLiteral("x"), number, SyncCommandType::pause, PlaybackState::paused).toJson());
            const QString warning = u"⚠️  [WARN] État de sync ignoré: sequenceNumber " % QString::number(number);
            QTRY_VERIFY2(capture.text().count(warning) == 2, c.what); // by the host and by the guest
            // The first heartbeat finds the record changed and drops itself;
            // the next one writes over it.
            beat();
            beat();
            QVERIFY2(stored(room)->updatedByUserId == QStringLiteral("host"), c.what);
            QTRY_VERIFY2(guest.received.last().sequenceNumber == stored(room)->sequenceNumber, c.what);
            QVERIFY2(guest.received.last().updatedByUserId == QStringLiteral("host"), c.what);
            QVERIFY2(host.engine.sequence() < step && guest.engine.sequence() < step, c.what);
        }

        // The largest step itself is one an honest count could have made.
        const std::int64_t farthest = stored(room)->sequenceNumber + step;
        writeState(room,
                   stateBy(QStringLiteral("x"), farthest, SyncCommandType::pause, PlaybackState::paused).toJson());
        QTRY_COMPARE(guest.engine.sequence(), farthest);
        QTRY_COMPARE(host.engine.sequence(), farthest);
        QCOMPARE(guest.received.last().updatedByUserId, QStringLiteral("x"));
        beat();
        QTRY_COMPARE(guest.received.last().sequenceNumber, farthest + 1);
        waitForTask(host.engine.dispose());
        waitForTask(guest.engine.dispose());
    }

    // A write still under way when its session ends belongs to no later
    // session: neither its state nor what answered it reaches the next room.
    void aWriteOfAnEndedSessionStaysThere()
    {
        const QString first = newRoom();
        const QString second = newRoom();
        Client c(*m_rest);
        c.join(first, QStringLiteral("c"), true);
        auto writing = startTask(c.engine.publishPause(4s));
        // No turn of the event loop before the next session starts: the
        // write's answer comes in that session.
        QVERIFY(startTask(c.engine.dispose())->done);
        c.join(second, QStringLiteral("c"), true);
        QVERIFY(!writing->done);
        QTRY_VERIFY(writing->done);
        QVERIFY(!c.engine.lastState());
        // The next room's first heartbeat is written over an absent record,
        // not refused for an ETag of the first room's.
        waitForTask(c.engine.publishHeartbeat(false, 1s));
        QCOMPARE(stored(second).value_or(SyncStateModel{}).commandType, SyncCommandType::heartbeat);
        QCOMPARE(c.engine.lastState().value_or(SyncStateModel{}).roomId, second);
        waitForTask(c.engine.dispose());
    }

    // Someone who leaves and comes back to a room finds there the state they
    // published on their last visit: it is the room's state, not an echo.
    void aRecordOfOurEarlierVisitIsApplied()
    {
        const QString room = newRoom();
        Client c(*m_rest);
        c.join(room, QStringLiteral("c"), true);
        waitForTask(c.engine.publishPlay(42s));
        waitForTask(c.engine.dispose());
        c.join(room, QStringLiteral("c"), false);
        QTRY_COMPARE(c.received.size(), 1);
        QCOMPARE(c.received.first().position, 42s);
        QCOMPARE(c.received.first().commandType, SyncCommandType::play);
        // What it publishes now still comes back as its own echo only.
        waitForTask(c.engine.publishPause(43s));
        QTest::qWait(200);
        QCOMPARE(c.received.size(), 1);
        waitForTask(c.engine.dispose());
    }

    void driftIsLocalMinusSharedInWholeMilliseconds()
    {
        const QString room = newRoom();
        Client c(*m_rest);
        QCOMPARE(c.engine.calculateDrift(5s), 0);
        c.join(room, QStringLiteral("c"), false);
        writeState(room, SyncStateModel{.roomId = room,
                                        .playbackState = PlaybackState::paused,
                                        .position = 10'000ms,
                                        .updatedByUserId = QStringLiteral("x"),
                                        .sequenceNumber = 1,
                                        .commandType = SyncCommandType::pause}
                             .toJson());
        QTRY_COMPARE(c.received.size(), 1);
        QCOMPARE(c.engine.calculateDrift(12'345'900us), 2345);
        QCOMPARE(c.engine.calculateDrift(9'999'999us), -1);
    }

    // Against the room's position now: a playing state, command or heartbeat,
    // has moved on by its age on the database's clock; a paused one has not.
    void driftIsAgainstWhereThePlayingRoomIsNow()
    {
        const Instant published = currentInstant();
        SyncEngineService engine(*m_rest, 3s, [published] { return published + 3s; });
        const auto state = [published](SyncCommandType command, PlaybackState playback) {
            return SyncStateModel{
                .playbackState = playback, .position = 10'000ms, .serverTimestamp = published, .commandType = command};
        };
        const struct {
            SyncStateModel reference;
            microseconds local;
            std::int64_t drift;
        } cases[] = {
            {state(SyncCommandType::play, PlaybackState::playing), 13'000'900us, 0},
            {state(SyncCommandType::play, PlaybackState::playing), 12s, -1000},
            {state(SyncCommandType::heartbeat, PlaybackState::playing), 14'500ms, 1500},
            {state(SyncCommandType::pause, PlaybackState::paused), 12'345'900us, 2345},
            {state(SyncCommandType::heartbeat, PlaybackState::paused), 9'999'999us, -1},
        };
        for (const auto& c : cases)
            QCOMPARE(engine.calculateDrift(c.local, c.reference), c.drift);
    }

    // Its player may have moved on a frame past the play's position: the host
    // tells where it is soon after a play, its own or a guest's, not a whole
    // period later; not after a pause, and a guest never.
    void theHostBeatsSoonAfterAPlay()
    {
        const QString room = newRoom();
        Client host(*m_rest, 1h), guest(*m_rest, 1h);
        ReadPlayer hostPlayer, guestPlayer;
        // Read, not written: the heartbeats themselves would move the room on.
        hostPlayer.reportable = guestPlayer.reportable = false;
        host.engine.setPlayer(&hostPlayer);
        guest.engine.setPlayer(&guestPlayer);
        host.join(room, QStringLiteral("host"), true);
        guest.join(room, QStringLiteral("guest"), false);

        waitForTask(host.engine.publishPlay(10s));
        QTRY_COMPARE(hostPlayer.ticks, 1);
        waitForTask(guest.engine.publishPause(12s));
        QTRY_COMPARE(host.received.size(), 1);
        waitForTask(guest.engine.publishPlay(12s));
        QTRY_COMPARE(hostPlayer.ticks, 2);
        waitForTask(host.engine.publishPause(14s));
        QTest::qWait(1500); // three times the delay: proving an absence takes waiting
        QCOMPARE(hostPlayer.ticks, 2);
        QCOMPARE(guestPlayer.ticks, 0);
    }

    void onlyTheHostBeatsAndPublishesHeartbeats()
    {
        const QString room = newRoom();
        Client host(*m_rest, 200ms), guest(*m_rest, 200ms);
        ReadPlayer hostPlayer, guestPlayer;
        host.engine.setPlayer(&hostPlayer);
        guest.engine.setPlayer(&guestPlayer);
        host.join(room, QStringLiteral("host"), true);
        guest.join(room, QStringLiteral("guest"), false);
        QCOMPARE(hostPlayer.ticks, 0); // the first tick comes one period later

        QTRY_VERIFY(hostPlayer.ticks >= 3);
        QTRY_VERIFY(!guest.received.isEmpty() && guest.received.last().sequenceNumber >= 3);
        QCOMPARE(guest.received.last().commandType, SyncCommandType::heartbeat);
        QCOMPARE(guest.received.last().playbackState, PlaybackState::playing);
        QCOMPARE(guest.received.last().position, 42s);
        QCOMPARE(guestPlayer.ticks, 0);

        const std::int64_t before = guest.engine.sequence();
        waitForTask(guest.engine.publishHeartbeat(true, 1s));
        QCOMPARE(guest.engine.sequence(), before);

        // After the host leaves, nothing more is written to the room.
        waitForTask(host.engine.dispose());
        const int ticksAtLeave = hostPlayer.ticks;
        const auto last = stored(room);
        QTest::qWait(700); // three periods: proving an absence takes waiting
        QCOMPARE(hostPlayer.ticks, ticksAtLeave);
        QCOMPARE(stored(room)->sequenceNumber, last->sequenceNumber);
    }

    // The room's speed goes out with a command of the room's state, and every
    // later command and heartbeat carries it on, until a record without it
    // (an older client's) brings the room back to 1.
    void theSpeedTravelsWithTheCommandsAndHeartbeats()
    {
        const QString room = newRoom();
        Client host(*m_rest, 200ms), guest(*m_rest);
        ReadPlayer hostPlayer;
        host.engine.setPlayer(&hostPlayer);
        host.join(room, QStringLiteral("host"), true);
        guest.join(room, QStringLiteral("guest"), false);
        QCOMPARE(guest.engine.roomSpeed(), 1.0);

        StdoutCapture capture;
        waitForTask(guest.engine.publishSpeed(1.5, true, 10s));
        QVERIFY(capture.text().contains(QStringLiteral("VITESSE ×1.5 publiée @ 10000ms")));
        QCOMPARE(stored(room)->commandType, SyncCommandType::play);
        QCOMPARE(stored(room)->playbackRate, 1.5);
        QTRY_VERIFY(!host.received.isEmpty() && host.received.last().playbackRate == 1.5);
        QCOMPARE(host.engine.roomSpeed(), 1.5);
        // The host's heartbeats say it on.
        const std::int64_t command = stored(room)->sequenceNumber;
        QTRY_VERIFY(stored(room)->sequenceNumber > command);
        QCOMPARE(stored(room)->commandType, SyncCommandType::heartbeat);
        QCOMPARE(stored(room)->playbackRate, 1.5);
        // Paused: the speed's command is a pause; a free value within the
        // range, one beyond it brought to its end.
        waitForTask(guest.engine.publishSpeed(9.0, false, 12s));
        QCOMPARE(stored(room)->commandType, SyncCommandType::pause);
        QCOMPARE(stored(room)->playbackRate, 2.0);
        waitForTask(guest.engine.publishPlay(12s));
        QCOMPARE(stored(room)->playbackRate, 2.0);

        // A playing room at 2 is where twice the time has taken it.
        QTRY_COMPARE(host.engine.roomSpeed(), 2.0);
        const SyncStateModel playing = *stored(room);
        const std::int64_t drift = host.engine.calculateDrift(12s, playing);
        const auto age = duration_cast<milliseconds>(host.engine.databaseNow() - playing.serverTimestamp);
        QVERIFY2(std::abs(drift + 2 * age.count()) <= 2, qPrintable(QString::number(drift)));

        // The record as a client without the speed writes it.
        Json older = stored(room)->toJson();
        older.erase("playbackRate");
        older["sequenceNumber"] = stored(room)->sequenceNumber + 1;
        older["updatedByUserId"] = "older";
        writeState(room, older);
        QTRY_COMPARE(guest.engine.roomSpeed(), 1.0);
        QTRY_COMPARE(host.engine.roomSpeed(), 1.0);
        waitForTask(guest.engine.publishPause(13s));
        QVERIFY(!waitForTask(m_rest->get(paths::roomSync(room)))->contains("playbackRate"));
        waitForTask(host.engine.dispose());
    }

    // The heartbeat tells what the player shows, and nothing while the
    // player cannot say (not open yet, or moving to a state not its own).
    void theHeartbeatTellsThePlayerOnlyOnceItCanReport()
    {
        const QString room = newRoom();
        Client host(*m_rest, 200ms);
        ReadPlayer player;
        player.reportable = false;
        host.engine.setPlayer(&player);
        host.join(room, QStringLiteral("host"), true);
        QTRY_VERIFY(player.ticks >= 3);
        QVERIFY(!stored(room));
        QCOMPARE(host.engine.sequence(), 0);

        player.playing = false;
        player.at = 7'500ms;
        player.reportable = true;
        QTRY_VERIFY(stored(room).has_value());
        QCOMPARE(stored(room)->commandType, SyncCommandType::heartbeat);
        QCOMPARE(stored(room)->playbackState, PlaybackState::paused);
        QCOMPARE(stored(room)->position, 7'500ms);
        waitForTask(host.engine.dispose());
    }

    void afterDisposeNothingIsPublished()
    {
        const QString room = newRoom();
        Client c(*m_rest);
        c.join(room, QStringLiteral("c"), false);
        StdoutCapture capture;
        waitForTask(c.engine.dispose());
        const std::int64_t before = c.engine.sequence();
        waitForTask(c.engine.publishPlay(1500ms));
        QCOMPARE(capture.text(),
                 QStringLiteral("ℹ️  [INFO] SyncEngine disposed\nℹ️  [INFO] PLAY publié @ 1500ms\n"));
        QCOMPARE(c.engine.sequence(), before);
        QVERIFY(!stored(room));
        QVERIFY(!c.engine.lastState());
    }

    void aFailedWriteStillBecomesTheLastState()
    {
        Client c(*m_rest);
        // A room id the database refuses: the write fails.
        c.join(QStringLiteral("bad.room"), QStringLiteral("c"), false);
        waitForTask(c.engine.publishPause(2s));
        QVERIFY(c.engine.lastState());
        QCOMPARE(c.engine.lastState()->sequenceNumber, c.engine.sequence());
        QCOMPARE(c.engine.lastState()->commandType, SyncCommandType::pause);
        waitForTask(c.engine.dispose());
    }

    // A host whose link is down: its heartbeats fail, and each failure makes
    // the next one wait twice as long, up to eight periods; none of them is
    // taken for the room's state.
    void aHostWhoseHeartbeatsFailBeatsLessAndLess()
    {
        Client host(*m_rest, 100ms);
        ReadPlayer player;
        host.engine.setPlayer(&player);
        // A room id the database refuses: every write fails.
        host.join(QStringLiteral("bad.room"), QStringLiteral("host"), true);
        QTest::qWait(3000); // thirty periods: proving a few beats takes waiting
        // 100, 200, 400, 800, 800… ms apart: six at most, thirty without the backoff.
        QVERIFY2(player.ticks >= 2 && player.ticks <= 7, qPrintable(QString::number(player.ticks)));
        QVERIFY(!host.engine.lastState());
        waitForTask(host.engine.dispose());
    }

    // The new host counted on from an older record than the one our last
    // heartbeat made: its records rank below what we hold, and only the
    // record read when we learn we are no longer host puts us in step.
    void aHostTurnedGuestFollowsTheRoomsRecordAtOnce()
    {
        const QString room = newRoom();
        Client former(*m_rest, 1h); // heartbeats are called by hand
        former.join(room, QStringLiteral("former"), true);
        for (int beat = 0; beat < 5; ++beat)
            waitForTask(former.engine.publishHeartbeat(true, seconds(beat)));
        QCOMPARE(former.engine.lastState()->sequenceNumber, 5);

        const SyncStateModel newHosts{.roomId = room,
                                      .playbackState = PlaybackState::playing,
                                      .position = 90s,
                                      .serverTimestamp = currentInstant(),
                                      .updatedByUserId = QStringLiteral("next"),
                                      .updatedByUserName = QStringLiteral("Next"),
                                      .sequenceNumber = 3,
                                      .commandType = SyncCommandType::heartbeat};
        writeState(room, newHosts.toJson());
        former.engine.setHost(false);
        QTRY_COMPARE(former.received.size(), 1);
        QVERIFY(former.received.first().toJson() == newHosts.toJson());
        waitForTask(former.engine.dispose());
    }

    // While a guest's pause is being written, what it outranks (the host's
    // heartbeat that had not seen it yet) must not play the guest again.
    void aPressIsNotUndoneWhileItIsWritten()
    {
        ScriptedRoom room(ScriptedHttpServer::after(500ms, ScriptedHttpServer::json(200, "{}")));
        Client guest(*room.rest);
        const QPointer<QTcpSocket> stream = room.join(guest);
        QVERIFY(stream);

        auto pausing = startTask(guest.engine.publishPause(6s));
        QCOMPARE(guest.engine.sequence(), 6);
        ScriptedRoom::send(*stream,
                           stateBy(QStringLiteral("h"), 6, SyncCommandType::heartbeat, PlaybackState::playing));
        ScriptedRoom::send(*stream, stateBy(QStringLiteral("a"), 5, SyncCommandType::play, PlaybackState::playing));
        QTRY_VERIFY(pausing->done);
        QCOMPARE(guest.received.size(), 1);
        // A press by someone who had seen the pause still wins over it.
        ScriptedRoom::send(*stream, stateBy(QStringLiteral("a"), 7, SyncCommandType::play, PlaybackState::playing));
        QTRY_COMPARE(guest.received.size(), 2);
        waitForTask(guest.engine.dispose());
    }

    // A press whose write fails (the network is down) is sent again once the
    // database answers, numbered over what the room holds by then; unless
    // someone pressed after it, whose press is then the room's state.
    void anUnsentPressIsSentAgainUnlessSomeonePressedLater()
    {
        const struct {
            const char* name;
            SyncStateModel stored;
            bool resent;
        } cases[] = {
            {"heartbeats went on", stateBy(QStringLiteral("h"), 40, SyncCommandType::heartbeat, PlaybackState::playing),
             true},
            {"an earlier press",
             stateBy(QStringLiteral("a"), 40, SyncCommandType::play, PlaybackState::playing, currentInstant() - 1s),
             true},
            {"a later press",
             stateBy(QStringLiteral("a"), 40, SyncCommandType::play, PlaybackState::playing, currentInstant() + 10s),
             false},
        };
        for (const auto& c : cases) {
            const QByteArray stored = QByteArray::fromStdString(encodeJson(c.stored.toJson()));
            auto puts = std::make_shared<int>(0);
            ScriptedRoom room([&, puts](QTcpSocket& socket, const RecordedRequest& request) {
                if (request.method == "GET")
                    ScriptedHttpServer::json(200, stored, {"ETag: e40"})(socket, request);
                else
                    ScriptedHttpServer::json(++*puts == 1 ? 503 : 200, "{}", {"ETag: e41"})(socket, request);
            });
            Client guest(*room.rest);
            const QPointer<QTcpSocket> stream = room.join(guest);
            QVERIFY(stream);

            StdoutCapture capture;
            waitForTask(guest.engine.publishPause(6s));
            // Heartbeats that never saw the pause are not applied meanwhile.
            ScriptedRoom::send(*stream,
                               stateBy(QStringLiteral("h"), 9, SyncCommandType::heartbeat, PlaybackState::playing));
            if (c.resent) {
                QTRY_COMPARE(room.requests("PUT").size(), 2);
                const RecordedRequest resend = room.requests("PUT").last();
                QCOMPARE(resend.headers.value("if-match"), QByteArray("e40"));
                const SyncStateModel written = SyncStateModel::fromJson(Json::parse(resend.body.toStdString()));
                QCOMPARE(written.commandType, SyncCommandType::pause);
                QCOMPARE(written.position, 6s);
                QCOMPARE(written.sequenceNumber, 41);
                // Logged once the resend is answered, which may come after the server saw it.
                QTRY_VERIFY(capture.text().contains(u"Commande renvoyée: PAUSE @ 6000ms"));
                QCOMPARE(guest.received.size(), 1);
            } else {
                QTRY_COMPARE(guest.received.size(), 2);
                QVERIFY(guest.received.last().toJson() == c.stored.toJson());
                QTest::qWait(300);
                QCOMPARE(room.requests("PUT").size(), 1);
            }
            QVERIFY2(!room.requests("GET").isEmpty(), c.name);
            waitForTask(guest.engine.dispose());
        }
    }

    void aGuestCanPauseAfterManyHeartbeats()
    {
        const QString room = newRoom();
        Client host(*m_rest), guest1(*m_rest), guest2(*m_rest);
        host.join(room, QStringLiteral("host"), true);
        guest1.join(room, QStringLiteral("g1"), false);
        guest2.join(room, QStringLiteral("g2"), false);
        waitForTask(host.engine.publishPause(0ms));
        for (int i = 0; i < 20; ++i)
            waitForTask(host.engine.publishHeartbeat(true, seconds(i)));
        QTRY_COMPARE(guest1.engine.lastState().value_or(SyncStateModel{}).sequenceNumber, 21);
        QTRY_COMPARE(guest2.engine.lastState().value_or(SyncStateModel{}).sequenceNumber, 21);

        waitForTask(guest1.engine.publishPause(20s));
        QTRY_VERIFY(!host.received.isEmpty() && host.received.last().commandType == SyncCommandType::pause);
        QCOMPARE(host.received.last().updatedByUserId, QStringLiteral("g1"));
        QCOMPARE(host.received.last().sequenceNumber, 22);
        QTRY_VERIFY(guest2.received.last().commandType == SyncCommandType::pause);

        // The host's next heartbeat outranks the guest's pause again.
        waitForTask(host.engine.publishHeartbeat(false, 20s));
        QTRY_COMPARE(guest1.received.last().sequenceNumber, 23);
    }

    // A heartbeat only restates what the host has seen: it must not replace a
    // state written since, such as a guest's command its polling watch has
    // not read yet, or nobody would ever see that command. The host takes
    // such a state at once, whatever its number.
    void aHeartbeatNeverBuriesAStateWrittenSince()
    {
        const QString room = newRoom();
        const QString path = paths::roomSync(room);
        Client host(*m_rest, 1h); // heartbeats are called by hand
        {
            // The event stream breaks with the server; the watch then polls for good.
            StdoutCapture capture;
            host.join(room, QStringLiteral("host"), true);
            QTRY_VERIFY(capture.text().contains(u"SSE connecté: " % path));
            m_server.kill();
            QVERIFY(m_server.start());
            QTRY_VERIFY(capture.text().contains(u"Polling démarré: " % path % u" (800ms)"));
        }
        // A heartbeat after the host's own command is written over it.
        waitForTask(host.engine.publishPause(0ms));
        waitForTask(host.engine.publishHeartbeat(false, 0ms));
        QCOMPARE(stored(room)->commandType, SyncCommandType::heartbeat);
        QCOMPARE(stored(room)->sequenceNumber, host.engine.sequence());

        const struct {
            std::int64_t ahead; // the guest's number against the host's last state
            SyncCommandType command;
            PlaybackState playback;
        } steps[] = {
            {1, SyncCommandType::play, PlaybackState::playing},  // the guest saw the host's last state
            {0, SyncCommandType::pause, PlaybackState::paused},  // a tie with it
            {-3, SyncCommandType::play, PlaybackState::playing}, // a guest whose polling lags behind
        };
        for (const auto& step : steps) {
            SyncStateModel command{.roomId = room,
                                   .playbackState = step.playback,
                                   .position = 5s,
                                   .updatedByUserId = QStringLiteral("guest"),
                                   .updatedByUserName = QStringLiteral("Guest"),
                                   .sequenceNumber = host.engine.lastState()->sequenceNumber + step.ahead,
                                   .commandType = step.command};
            // The loss needs the host not to have read the command before its
            // heartbeat; should a poll just have read it, write it again.
            qsizetype before = 0;
            do {
                before = host.received.size();
                command.serverTimestamp = currentInstant();
                writeState(room, command.toJson());
            } while (host.received.size() != before);

            waitForTask(host.engine.publishHeartbeat(true, 1s));
            QVERIFY(stored(room)->toJson() == command.toJson());
            QCOMPARE(host.received.size(), before + 1);
            QVERIFY(host.received.last().toJson() == command.toJson());

            // The next heartbeat restates the room again, above every number seen.
            waitForTask(host.engine.publishHeartbeat(step.playback == PlaybackState::playing, 5s));
            const auto heartbeat = stored(room);
            QCOMPARE(heartbeat->commandType, SyncCommandType::heartbeat);
            QCOMPARE(heartbeat->updatedByUserId, QStringLiteral("host"));
            QVERIFY(heartbeat->sequenceNumber > command.sequenceNumber);
        }
        QCOMPARE(host.received.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "test_sync_engine.moc"
