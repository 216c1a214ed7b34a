// A room's speed among real `quorvel --headless` processes on one quorvel-db:
// a change reaches every player, which then plays at it in step with the
// room; a client that knows nothing of the speed still moves the room.
#include "core/database/firebase_rest_service.h"
#include "data/models/database_paths.h"
#include "data/models/sync_state_model.h"
#include "db_server.h"
#include "headless_process.h"
#include "task_wait.h"
#include "video_clips.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using Json = quorvel::Json;
using namespace std::chrono_literals;

namespace {

const QString accessKey = QStringLiteral("speed-key-7d2a");

// Where a player was, as it said in a status: its position and the instant
// of the line, on the machine's monotonic clock, and the speeds it reported.
struct Reading {
    double t = 0;
    double positionMs = 0;
    double speed = 0;
    double playerSpeed = 0;
};

std::optional<Reading> readingOf(HeadlessProcess& p)
{
    p.mark();
    p.send({{"command", "status"}});
    const auto status = p.await(headlessEvent("status"));
    if (!status || !(*status)["playing"].get<bool>())
        return std::nullopt;
    return Reading{(*status)["t"].get<double>(), (*status)["positionMs"].get<double>(),
                   (*status)["speed"].get<double>(), (*status)["playerSpeed"].get<double>()};
}

// Players further apart than this are out of step. The bench measures how
// close they are; this only tells in step from not, on a loaded machine.
constexpr double inStepWithinMs = 250;

} // namespace

class TestRoomSpeedParty : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_clip;
    QString m_keyFile;
    std::unique_ptr<DbServer> m_server;
    std::vector<std::unique_ptr<HeadlessProcess>> m_participants;

    HeadlessProcess* participant(const QString& name, QStringList arguments)
    {
        auto& process = m_participants.emplace_back(std::make_unique<HeadlessProcess>(name));
        process->start(QStringList{QStringLiteral("--headless"), QStringLiteral("--database-url"),
                                   m_server->baseUrl().toString(), QStringLiteral("--api-key-file"), m_keyFile,
                                   QStringLiteral("--name"), name} +
                       arguments + QStringList{m_clip});
        return process.get();
    }

    // A host and its guests, every player open and everyone in the list;
    // empty when they did not get that far. The room's id comes with it.
    std::vector<HeadlessProcess*> roomOf(const QStringList& names, std::string* roomId)
    {
        HeadlessProcess* host = participant(names.first(), {QStringLiteral("--create")});
        const auto joined = host->await(headlessEvent("joined", {{"role", "host"}}));
        if (!joined || !host->await(headlessEvent("ready")))
            return {};
        *roomId = (*joined)["roomId"];
        std::vector<HeadlessProcess*> room{host};
        for (const QString& name : names.mid(1))
            room.push_back(participant(
                name, {QStringLiteral("--join"), QString::fromStdString((*joined)["code"].get<std::string>())}));
        for (HeadlessProcess* p : room) {
            if (!p->await(headlessEvent("ready")) ||
                !p->await(headlessEvent("participants", {{"count", names.size()}})))
                return {};
        }
        return room;
    }

    // Every player's position at one instant, from their statuses: each
    // read position carried to the host's instant at `speed`. Their spread
    // (largest minus smallest) and how fast the host moved meanwhile go with
    // it; nothing when a player was not playing.
    struct Snapshot {
        std::vector<Reading> readings;
        double spreadMs = 0;
    };
    static std::optional<Snapshot> snapshot(const std::vector<HeadlessProcess*>& room, double speed)
    {
        Snapshot shot;
        for (HeadlessProcess* p : room) {
            const std::optional<Reading> reading = readingOf(*p);
            if (!reading)
                return std::nullopt;
            shot.readings.push_back(*reading);
        }
        const double t = shot.readings.front().t;
        std::vector<double> positions;
        for (const Reading& r : shot.readings)
            positions.push_back(r.positionMs + (t - r.t) * speed);
        const auto [low, high] = std::ranges::minmax_element(positions);
        shot.spreadMs = *high - *low;
        return shot;
    }

    // The room plays at `speed` and in step: every player says it, its
    // libmpv plays at it (give or take the correction), the host's position
    // moves at it, and every player stays within reach of the host's. A
    // player that has just started reports from before its first frames, so
    // the room is read once it has played a moment.
    void expectPlayingInStepAt(const std::vector<HeadlessProcess*>& room, double speed)
    {
        std::optional<Snapshot> shot;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         shot = snapshot(room, speed);
                         return shot && shot->spreadMs < inStepWithinMs;
                     },
                     20'000),
                 qPrintable(shot ? QString::number(shot->spreadMs) : QStringLiteral("not playing")));
        QTest::qWait(1000);
        const std::optional<Snapshot> first = snapshot(room, speed);
        QVERIFY(first);
        for (const Reading& r : first->readings) {
            QCOMPARE(r.speed, speed);
            QVERIFY2(std::abs(r.playerSpeed - speed) <= speed * 0.05 + 1e-9,
                     qPrintable(QString::number(r.playerSpeed)));
        }
        // It stays so.
        QVERIFY2(first->spreadMs < inStepWithinMs, qPrintable(QString::number(first->spreadMs)));
        std::optional<Snapshot> last;
        for (int round = 0; round < 3; ++round) {
            QTest::qWait(700);
            last = snapshot(room, speed);
            QVERIFY(last);
            QVERIFY2(last->spreadMs < inStepWithinMs, qPrintable(QString::number(last->spreadMs)));
        }
        const Reading& then = first->readings.front();
        const Reading& now = last->readings.front();
        const double rate = (now.positionMs - then.positionMs) / (now.t - then.t);
        QVERIFY2(std::abs(rate - speed) < 0.1 * speed, qPrintable(QString::number(rate)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_clip = makeClip(QDir(m_dir.path()), QStringLiteral("film.mkv"), 120);
        m_keyFile = m_dir.filePath(QStringLiteral("key"));
        QFile key(m_keyFile);
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(accessKey.toUtf8() + '\n');
        key.close();
        m_server = std::make_unique<DbServer>(QStringList{QStringLiteral("--access-key-file"), m_keyFile});
        QVERIFY(m_server->start());
    }

    void cleanup() { dropParticipantsShowingLogsOnFailure(m_participants); }

    // A guest sets 1.5 while the room plays: everyone hears it with the
    // command, its notice's name included, and plays at it in step.
    void aGuestsSpeedReachesEveryPlayer()
    {
        std::string roomId;
        const std::vector<HeadlessProcess*> room =
            roomOf({QStringLiteral("Alice"), QStringLiteral("Bob"), QStringLiteral("Carol")}, &roomId);
        QCOMPARE(room.size(), size_t(3));
        HeadlessProcess* alice = room[0];
        HeadlessProcess* bob = room[1];

        for (HeadlessProcess* p : room)
            p->mark();
        alice->send({{"command", "play"}});
        for (HeadlessProcess* p : room)
            QVERIFY2(p->await(headlessEvent("playback", {{"playing", true}})), qPrintable(p->name()));
        expectPlayingInStepAt(room, 1.0);

        for (HeadlessProcess* p : room)
            p->mark();
        bob->send({{"command", "speed"}, {"value", 1.5}});
        for (HeadlessProcess* p : room)
            QVERIFY2(p->await(headlessEvent("speed", {{"value", 1.5}})), qPrintable(p->name()));
        for (HeadlessProcess* p : {room[0], room[2]})
            QVERIFY2(p->await(headlessEvent("sync", {{"command", "play"}, {"by", "Bob"}})), qPrintable(p->name()));
        expectPlayingInStepAt(room, 1.5);

        // The same speed again changes nothing and says so at once.
        bob->mark();
        bob->send({{"command", "speed"}, {"value", 1.5}});
        QVERIFY(bob->await(headlessEvent("speed", {{"value", 1.5}})));
        // A pause at 1.5 keeps the speed for the next play.
        for (HeadlessProcess* p : room)
            p->mark();
        room[2]->send({{"command", "pause"}});
        for (HeadlessProcess* p : room)
            QVERIFY2(p->await(headlessEvent("playback", {{"playing", false}})), qPrintable(p->name()));
        alice->send({{"command", "play"}});
        for (HeadlessProcess* p : room)
            QVERIFY2(p->await(headlessEvent("playback", {{"playing", true}})), qPrintable(p->name()));
        QVERIFY(!alice->await(headlessEvent("speed"), 0));
        expectPlayingInStepAt(room, 1.5);
    }

    // A client of the record as it was first written, one that knows nothing
    // of the speed: it reads the room's record whole (the speed is a member
    // it passes over), and what it writes holds no speed, so its play and
    // pause put the room back at 1, for everyone alike, and the room goes on
    // answering to anyone.
    void aClientWithoutSpeedStillMovesTheRoom()
    {
        std::string roomIdText;
        const std::vector<HeadlessProcess*> room =
            roomOf({QStringLiteral("Alice"), QStringLiteral("Bob")}, &roomIdText);
        QCOMPARE(room.size(), size_t(2));
        HeadlessProcess* alice = room[0];
        HeadlessProcess* bob = room[1];
        const QString roomId = QString::fromStdString(roomIdText);
        quorvel::FirebaseRestService older(
            quorvel::FirebaseRestSettings{.server = {m_server->baseUrl().toString(), accessKey}});

        for (HeadlessProcess* p : room)
            p->mark();
        alice->send({{"command", "play"}});
        for (HeadlessProcess* p : room)
            QVERIFY2(p->await(headlessEvent("playback", {{"playing", true}})), qPrintable(p->name()));
        bob->send({{"command", "speed"}, {"value", 2}});
        for (HeadlessProcess* p : room)
            QVERIFY2(p->await(headlessEvent("speed", {{"value", 2}})), qPrintable(p->name()));

        // What the older client reads: the eight members it knows, of their
        // types, and the speed beside them.
        const std::optional<Json> stored = waitForTask(older.get(quorvel::paths::roomSync(roomId)));
        QVERIFY(stored && stored->is_object());
        QVERIFY((*stored)["playbackRate"] == 2.0);
        for (const char* member : {"roomId", "playbackState", "updatedByUserId", "updatedByUserName", "commandType"})
            QVERIFY2((*stored)[member].is_string(), member);
        for (const char* member : {"positionMs", "serverTimestampMs", "sequenceNumber"})
            QVERIFY2((*stored)[member].is_number(), member);
        QCOMPARE(stored->size(), size_t(9));

        // Its pause and its play: the record as it writes it, numbered after
        // the one it read, stamped with its clock.
        const auto publish = [&](const char* command, const char* state, std::int64_t positionMs) {
            const std::optional<Json> current = waitForTask(older.get(quorvel::paths::roomSync(roomId)));
            const Json record = {
                {"roomId", roomIdText},
                {"playbackState", state},
                {"positionMs", positionMs},
                {"serverTimestampMs",
                 std::chrono::duration_cast<std::chrono::milliseconds>(quorvel::currentInstant().time_since_epoch())
                     .count()},
                {"updatedByUserId", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                {"updatedByUserName", "Ancien"},
                {"sequenceNumber", (current ? (*current)["sequenceNumber"].get<std::int64_t>() : 0) + 1},
                {"commandType", command}};
            return waitForTask(older.put(quorvel::paths::roomSync(roomId), record));
        };
        for (HeadlessProcess* p : room)
            p->mark();
        QVERIFY(publish("pause", "paused", 30'000));
        for (HeadlessProcess* p : room) {
            QVERIFY2(p->await(headlessEvent("sync", {{"command", "pause"}, {"by", "Ancien"}, {"positionMs", 30'000}})),
                     qPrintable(p->name()));
            QVERIFY2(p->await(headlessEvent("speed", {{"value", 1}})), qPrintable(p->name()));
            QVERIFY2(p->await(headlessEvent("playback", {{"playing", false}})), qPrintable(p->name()));
        }
        for (HeadlessProcess* p : room)
            p->mark();
        QVERIFY(publish("play", "playing", 30'000));
        for (HeadlessProcess* p : room)
            QVERIFY2(p->await(headlessEvent("playback", {{"playing", true}})), qPrintable(p->name()));
        expectPlayingInStepAt(room, 1.0);

        // Nobody is stuck: the room still takes a member's pause and speed.
        for (HeadlessProcess* p : room)
            p->mark();
        bob->send({{"command", "pause"}});
        QVERIFY(alice->await(headlessEvent("sync", {{"command", "pause"}, {"by", "Bob"}})));
        QVERIFY(alice->await(headlessEvent("playback", {{"playing", false}})));
        alice->send({{"command", "speed"}, {"value", 0.75}});
        alice->send({{"command", "play"}});
        for (HeadlessProcess* p : room)
            QVERIFY2(p->await(headlessEvent("speed", {{"value", 0.75}})), qPrintable(p->name()));
        expectPlayingInStepAt(room, 0.75);
    }
};

QTEST_GUILESS_MAIN(TestRoomSpeedParty)
#include "test_room_speed_party.moc"
