// Several clients, each with its own engine, coordinator and real libmpv
// player (no picture, no sound), following one another through quorvel-db.
#include "core/database/database_clock.h"
#include "core/database/firebase_rest_service.h"
#include "data/models/database_paths.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/firebase_room_service.h"
#include "data/services/user_session_notifier.h"
#include "db_client.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/room/room_screen_state.h"
#include "task_wait.h"
#include "video_clips.h"

#ifdef QUORVEL_NETIMPAIR_BINARY
#include "impaired_link.h"
#endif

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

constexpr microseconds clipLength = 40s;

struct Client {
    // `clockAhead`: how far this machine's clock runs ahead of the others'.
    Client(FirebaseRestService& rest, const QString& name, const QString& clip, const std::optional<RoomModel>& room,
           milliseconds clockAhead = 0ms)
        : container(rest, {.heartbeatPeriod = 1s, .localClock = [clockAhead] { return currentInstant() + clockAhead; }})
    {
        waitForTask(container.userSessionProvider().signIn(name));
        const UserSessionModel session = *container.userSessionProvider().state();
        auto& rooms = container.firebaseRoomServiceProvider();
        const QString hash = QStringLiteral("0123456789abcdef");
        joined = room ? waitForTask(rooms.joinRoom(room->code, session.id, name, clipLength, hash)).data()
                      : waitForTask(rooms.createRoom(session.id, name, clipLength, hash)).data();
        container.userSessionProvider().updateRoomInfo(!room, joined.id);
        state = std::make_unique<RoomScreenState>(container, joined, clip, [](const QString& path) {
            return createController(path, PlayerOutputs::headless());
        });
        state->initState();
    }

    SWVideoController& player() const { return *state->videoController(); }
    bool ready() const { return state->playerReady(); }
    milliseconds position() const { return duration_cast<milliseconds>(player().position()); }

    ProviderContainer container;
    RoomModel joined;
    std::unique_ptr<RoomScreenState> state;
};

milliseconds gap(const Client& a, const Client& b)
{
    return abs(a.position() - b.position());
}

} // namespace

class TestRoomSyncPlayers : public DbTestCase {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_clip;
    QString m_fineClip;

    // How long until every given client reports `playing`, for the log.
    static qint64 followTime(const QElapsedTimer& since, std::initializer_list<const Client*> clients, bool playing)
    {
        for (const Client* client : clients)
            if (!QTest::qWaitFor([&] { return client->player().isPlaying() == playing; }, 10'000))
                return -1;
        return since.elapsed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startDb());
        m_clip = makeClip(QDir(m_dir.path()), QStringLiteral("film.mkv"), static_cast<int>(clipLength / 1s));
        // Frames every 20 ms, so that positions are read finely enough.
        m_fineClip = makeClip(QDir(m_dir.path()), QStringLiteral("fin.mkv"), static_cast<int>(clipLength / 1s),
                              QStringLiteral("160x90"), 50);
    }

    // A guest whose clock runs seconds ahead reads every state on the
    // database's clock: no jump at each heartbeat, and it plays in step,
    // brought there by small changes of speed.
    void clocksSecondsApartPlayInStep()
    {
        Client host(*m_rest, QStringLiteral("Zoé"), m_fineClip, std::nullopt);
        Client guest(*m_rest, QStringLiteral("Léo"), m_fineClip, host.joined, 3s);
        QTRY_VERIFY_WITH_TIMEOUT(host.ready() && guest.ready(), 15'000);
        QTRY_VERIFY_WITH_TIMEOUT(guest.container.databaseClockProvider().offset().has_value(), 5000);
        host.state->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(guest.player().isPlaying(), 10'000);

        QSignalSpy jumps(guest.state.get(), &RoomScreenState::isSyncingChanged);
        QTest::qWait(6000);
        QVERIFY2(jumps.size() <= 2, qPrintable(QString::number(jumps.size())));
        // Positions move in 20 ms steps: the median of a few readings.
        QList<milliseconds> gaps;
        for (int i = 0; i < 9; ++i) {
            gaps.append(gap(host, guest));
            QTest::qWait(100);
        }
        std::sort(gaps.begin(), gaps.end());
        qInfo("guest with its clock 3 s ahead plays %lld ms from the host (median)", qint64(gaps[4].count()));
        QVERIFY(gaps[4] < 40ms);
    }

    // Joining a playing room, it reads the room's first state on the
    // database's clock too: it starts where the room is, not seconds off
    // until a heartbeat sends it back.
    void aGuestWhoseClockIsAheadJoinsAPlayingRoomInStep()
    {
#ifndef QUORVEL_NETIMPAIR_BINARY
        QSKIP("needs quorvel-netimpair, built with the benches");
#else
        Client host(*m_rest, QStringLiteral("Zoé"), m_fineClip, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(host.ready(), 15'000);
        host.state->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(host.player().isPlaying(), 10'000);

        // Through a slow link, the room's state can come before the clock's
        // first probe has answered.
        ImpairedLink link;
        QVERIFY(link.start(m_server.baseUrl(),
                           {QStringLiteral("--delay"), QStringLiteral("250"), QStringLiteral("--jitter"),
                            QStringLiteral("0"), QStringLiteral("--loss"), QStringLiteral("0")}));
        FirebaseRestService slowRest(
            FirebaseRestSettings{.server = {link.baseUrl().toString(), QStringLiteral("test-key")}});
        Client guest(slowRest, QStringLiteral("Léo"), m_fineClip, host.joined, 3s);
        QSignalSpy syncing(guest.state.get(), &RoomScreenState::isSyncingChanged);
        QTRY_VERIFY_WITH_TIMEOUT(guest.ready() && guest.player().isPlaying(), 15'000);
        QTest::qWait(3000); // three heartbeats
        // On and off once: the first state's seek, and no jump after it.
        QVERIFY2(syncing.size() <= 2, qPrintable(QString::number(syncing.size())));
        QVERIFY2(gap(host, guest) < 100ms, qPrintable(QString::number(gap(host, guest).count())));
#endif
    }

    void aRoomPlaysInStep()
    {
        Client host(*m_rest, QStringLiteral("Zoé"), m_clip, std::nullopt);
        Client guest1(*m_rest, QStringLiteral("Léo"), m_clip, host.joined);
        Client guest2(*m_rest, QStringLiteral("Inès"), m_clip, host.joined);
        QTRY_VERIFY_WITH_TIMEOUT(host.ready() && guest1.ready() && guest2.ready(), 15'000);

        // The host's play reaches both guests.
        QElapsedTimer clock;
        clock.start();
        host.state->togglePlayPause();
        const qint64 playFollowed = followTime(clock, {&guest1, &guest2}, true);
        QVERIFY(playFollowed >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(host.player().isPlaying(), 5000);
        qInfo("host play followed by both guests after %lld ms", playFollowed);

        // A guest's pause reaches the host and the other guest, even after
        // several host heartbeats.
        QTest::qWait(2500);
        clock.restart();
        guest1.state->togglePlayPause();
        const qint64 pauseFollowed = followTime(clock, {&host, &guest2}, false);
        QVERIFY(pauseFollowed >= 0);
        qInfo("guest pause followed by the host and the other guest after %lld ms", pauseFollowed);
        QTRY_VERIFY_WITH_TIMEOUT(gap(host, guest1) < 500ms && gap(host, guest2) < 500ms, 5000);

        // Playing again, then a guest pushed 5 s off is brought back by a heartbeat.
        host.state->togglePlayPause();
        QVERIFY(followTime(clock, {&guest1, &guest2}, true) >= 0);
        waitForTask(guest2.player().seekTo(guest2.player().position() + 5s));
        QTRY_VERIFY_WITH_TIMEOUT(gap(host, guest2) > 4s || gap(host, guest2) < 1s, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(gap(host, guest2) < 1s, 10'000);
        qInfo("guest pushed 5 s off is back within %lld ms of the host", qint64(gap(host, guest2).count()));

        // A late guest joins the playing room: it seeks to the host and plays.
        Client late(*m_rest, QStringLiteral("Noé"), m_clip, host.joined);
        QTRY_VERIFY_WITH_TIMEOUT(late.ready() && late.player().isPlaying(), 15'000);
        // Heartbeats correct only a drift beyond 2 s, so that is all a slow
        // seek on a loaded machine is sure to be brought within.
        QTRY_VERIFY_WITH_TIMEOUT(gap(host, late) < 2500ms, 10'000);
        qInfo("late guest plays within %lld ms of the host", qint64(gap(host, late).count()));

        // Leaving posts the notice and takes the guest off the list.
        auto leaving = startTask(guest1.state->leaveFlow()._leaveRoom());
        guest1.state->answerLeaveConfirmation(true);
        QTRY_VERIFY_WITH_TIMEOUT(leaving->done, 10'000);
        const RoomModel room =
            RoomModel::fromJson(*waitForTask(m_rest->get(FirebaseRoomService::_roomPath(host.joined.id))));
        QCOMPARE(room.participants.size(), 3);
        for (const ParticipantModel& p : room.participants)
            QVERIFY(p.name != u"Léo");
        const auto messages =
            FirebaseChatService::_messagesFrom(waitForTask(m_rest->get(paths::roomMessages(host.joined.id))));
        QCOMPARE(messages.last().content, QStringLiteral("Léo a quitté la salle"));
    }
};

QTEST_GUILESS_MAIN(TestRoomSyncPlayers)
#include "test_room_sync_players.moc"
