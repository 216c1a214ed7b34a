// The room coordinator with a scripted player, against a real quorvel-db.
#include "core/database/firebase_rest_service.h"
#include "data/models/database_paths.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/firebase_room_service.h"
#include "data/services/sync/sync_engine_service.h"
#include "data/services/user_session_notifier.h"
#include "db_client.h"
#include "fake_video_controller.h"
#include "presentation/providers/provider_container.h"
#include "presentation/providers/video_state_notifier.h"
#include "presentation/screens/room/room_screen_state.h"
#include "presentation/video/video_controller_binding.h"
#include "room_member.h"
#include "scripted_http_server.h"
#include "task_wait.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace quorvel;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

SyncStateModel remote(SyncCommandType command, milliseconds position, PlaybackState playback = PlaybackState::paused)
{
    return {.playbackState = playback,
            .position = position,
            .serverTimestamp = currentInstant(),
            .updatedByUserId = QStringLiteral("someone-else"),
            .sequenceNumber = 1,
            .commandType = command};
}

} // namespace

class TestRoomCoordinator : public DbTestCase {
    Q_OBJECT

private:
    std::optional<SyncStateModel> storedSync(const QString& roomId)
    {
        const auto value = waitForTask(m_rest->get(paths::roomSync(roomId)));
        return value ? std::optional(SyncStateModel::fromJson(*value)) : std::nullopt;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startDb()); }

    void openingAnnouncesAndPublishes()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        QVERIFY(host.state->isHost());
        const VideoPlayerState& video = host.container.videoStateProvider().state();
        QVERIFY(video.isReady);
        QCOMPARE(video.duration, std::optional<microseconds>(3'600'000ms));
        // The host's opening pause at 0 is the room's first state.
        QTRY_VERIFY(storedSync(host.room.id).has_value());
        QCOMPARE(storedSync(host.room.id)->commandType, SyncCommandType::pause);
        QCOMPARE(storedSync(host.room.id)->position, 0us);

        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        guest.waitReady();
        QVERIFY(!guest.state->isHost());
        QList<ChatMessageModel> messages;
        QTRY_VERIFY(
            (messages = FirebaseChatService::_messagesFrom(waitForTask(m_rest->get(paths::roomMessages(host.room.id)))))
                .size() == 2);
        QCOMPARE(messages[0].content, QStringLiteral("Zoé a créé la salle"));
        QCOMPARE(messages[1].content, QStringLiteral("Léo a rejoint la salle"));
        QCOMPARE(messages[1].type, MessageType::system);
    }

    void remoteCommandsAreApplied()
    {
        RoomMember s(*m_rest, QStringLiteral("Zoé"));
        s.waitReady();
        const struct {
            SyncStateModel state;
            QStringList commands;
        } cases[] = {
            {remote(SyncCommandType::play, 7'200'000ms), {QStringLiteral("seek 3600000"), QStringLiteral("play")}},
            {remote(SyncCommandType::play, -5000ms), {QStringLiteral("seek 0"), QStringLiteral("play")}},
            {remote(SyncCommandType::pause, 90'000ms), {QStringLiteral("seek 90000"), QStringLiteral("pause")}},
            {remote(SyncCommandType::pause, 90'000ms), {QStringLiteral("seek 90000"), QStringLiteral("pause")}},
            {remote(SyncCommandType::seek, 7'200'000ms), {QStringLiteral("seek 7200000"), QStringLiteral("pause")}},
        };
        for (const auto& c : cases) {
            s.player->commands.clear();
            QSignalSpy syncing(s.state.get(), &RoomScreenState::isSyncingChanged);
            waitForTask(s.state->follower()._applySyncState(c.state));
            QCOMPARE(s.player->commands, c.commands);
            QCOMPARE(syncing.count(), 2); // shown, then hidden
            QVERIFY(!s.state->isSyncing());
            QCOMPARE(s.state->driftMs(), 0);
        }

        // A play that arrives 3 s after it was pressed starts where the room
        // is by now, not behind it.
        SyncStateModel late = remote(SyncCommandType::play, 10'000ms, PlaybackState::playing);
        late.serverTimestamp -= 3s;
        s.player->commands.clear();
        waitForTask(s.state->follower()._applySyncState(late));
        QCOMPARE(s.player->commands.size(), 2);
        const qint64 soughtMs = s.player->commands.first().section(u' ', 1).toLongLong();
        // Aged on the database's clock, which is this machine's within a round trip.
        QVERIFY2(soughtMs > 12'800 && soughtMs < 13'500, qPrintable(s.player->commands.first()));
    }

    // The room's speed is taken before the seek, so that the player starts at
    // it, from a command or a heartbeat; a play heard while the player already plays where it puts it (a
    // change of speed) is taken without a seek, whose decode would hold the
    // player back.
    void theRoomsSpeedIsTakenWithItsCommand()
    {
        RoomMember s(*m_rest, QStringLiteral("Zoé"));
        s.waitReady();
        const auto atSpeed = [](SyncStateModel state, double speed) {
            state.playbackRate = speed;
            return state;
        };
        const struct {
            SyncStateModel state;
            QStringList commands;
        } cases[] = {
            {atSpeed(remote(SyncCommandType::play, 10'000ms, PlaybackState::playing), 1.5),
             {QStringLiteral("speed 1.500"), QStringLiteral("seek 10000"), QStringLiteral("play")}},
            // Playing at 10 s already: within reach, no seek.
            {atSpeed(remote(SyncCommandType::play, 10'050ms, PlaybackState::playing), 2.0),
             {QStringLiteral("speed 2.000"), QStringLiteral("play")}},
            // Too far: a seek after all.
            {atSpeed(remote(SyncCommandType::play, 10'500ms, PlaybackState::playing), 2.0),
             {QStringLiteral("seek 10500"), QStringLiteral("play")}},
            {atSpeed(remote(SyncCommandType::pause, 20'000ms), 0.5),
             {QStringLiteral("speed 0.500"), QStringLiteral("seek 20000"), QStringLiteral("pause")}},
            // A record without the speed is a room at 1.
            {remote(SyncCommandType::pause, 20'000ms),
             {QStringLiteral("speed 1.000"), QStringLiteral("seek 20000"), QStringLiteral("pause")}},
            // A heartbeat that starts the player (a joiner's first state), or
            // makes it jump, does so at the room's speed.
            {atSpeed(remote(SyncCommandType::heartbeat, 20'000ms, PlaybackState::playing), 1.5),
             {QStringLiteral("speed 1.500"), QStringLiteral("play")}},
            {atSpeed(remote(SyncCommandType::heartbeat, 60'000ms, PlaybackState::playing), 2.0),
             {QStringLiteral("speed 2.000"), QStringLiteral("seek 60000")}},
        };
        // A play's seek goes where the room is by the time it is applied: a
        // few milliseconds on at its speed, aged on the database's clock,
        // which is this machine's within a round trip.
        const auto seekMs = [](const QString& command) { return command.section(u' ', 1).toLongLong(); };
        for (const auto& c : cases) {
            s.player->commands.clear();
            waitForTask(s.state->follower()._applySyncState(c.state));
            QCOMPARE(s.player->commands.size(), c.commands.size());
            for (qsizetype i = 0; i < c.commands.size(); ++i) {
                const QString& done = s.player->commands[i];
                const QString& expected = c.commands[i];
                if (expected.startsWith(u"seek "))
                    QVERIFY2(done.startsWith(u"seek ") && seekMs(done) > seekMs(expected) - 20 &&
                                 seekMs(done) < seekMs(expected) + 100,
                             qPrintable(done));
                else
                    QCOMPARE(done, expected);
            }
        }
    }

    // A guest brought back to a room at 1.5 plays within 5 % of 1.5: one a
    // second ahead of the room (whose host's player stands still here) slows
    // down by no more than that.
    void aGuestIsCorrectedAroundTheRoomsSpeed()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        guest.waitReady();
        QTRY_VERIFY(storedSync(host.room.id).has_value());
        waitForTask(host.state->follower().playOrPause(true));
        QTRY_VERIFY(guest.player->isPlaying());
        QSignalSpy heard(guest.state->roomSpeed(), &RoomSpeedControl::speedChanged);
        waitForTask(host.state->follower().setRoomSpeed(1.5));
        QCOMPARE(host.state->roomSpeed()->speed(), 1.5);
        QCOMPARE(host.player->speed(), 1.5);
        QTRY_COMPARE(guest.state->roomSpeed()->speed(), 1.5);
        QCOMPARE(heard.count(), 1);
        QTRY_COMPARE(guest.player->speed(), 1.5);
        guest.player->report(1000ms, true);
        // Compared within a rounding: 1.5 × 0.95 is not exactly 1.425.
        QTRY_VERIFY(qAbs(guest.player->speed() - 1.425) < 1e-9);
        // The host is the room's position: it never corrects.
        QCOMPARE(host.player->speed(), 1.5);
        QVERIFY(std::ranges::none_of(host.player->commands, [](const QString& c) { return c == u"speed 1.425"; }));
    }

    void heartbeatsCorrectOnlyLargeDriftAndNotTooOften()
    {
        RoomMember s(*m_rest, QStringLiteral("Zoé"));
        s.waitReady();
        s.player->report(100'000ms, false);

        // Drift of exactly 2000 ms: measured, not corrected.
        waitForTask(s.state->follower()._applySyncState(remote(SyncCommandType::heartbeat, 98'000ms)));
        QCOMPARE(s.state->driftMs(), 2000);
        QCOMPARE(s.player->commands, QStringList());

        // 2001 ms: sought to the target; the drift shown stays as measured.
        waitForTask(s.state->follower()._applySyncState(remote(SyncCommandType::heartbeat, 97'999ms)));
        QCOMPARE(s.state->driftMs(), 2001);
        QCOMPARE(s.player->commands, QStringList{QStringLiteral("seek 97999")});

        // Still 3 s off right after: too soon for another re-seek.
        s.player->report(101'000ms, false);
        s.player->commands.clear();
        waitForTask(s.state->follower()._applySyncState(remote(SyncCommandType::heartbeat, 98'000ms)));
        QCOMPARE(s.state->driftMs(), 3000);
        QCOMPARE(s.player->commands, QStringList());

        // The playing state follows the heartbeat's.
        waitForTask(
            s.state->follower()._applySyncState(remote(SyncCommandType::heartbeat, 101'000ms, PlaybackState::playing)));
        QCOMPARE(s.player->commands, QStringList{QStringLiteral("play")});
        s.player->commands.clear();
        waitForTask(s.state->follower()._applySyncState(
            remote(SyncCommandType::heartbeat, 101'000ms, PlaybackState::buffering)));
        QCOMPARE(s.player->commands, QStringList());
    }

    // A heartbeat that follows states never heard here (the link dropped
    // through a pause and a play) finds a gap that is no drift: beyond what
    // the speed closes in a few seconds, the player jumps.
    void aHeartbeatAfterMissedStatesJumpsASmallerGap()
    {
        const struct {
            const char* name;
            std::int64_t sequence;
            milliseconds local;
            QStringList commands;
        } cases[] = {
            {"the next heartbeat, 1 s off: left to the speed", 6, 101'000ms, {}},
            {"after missed states, 1 s off: a jump", 8, 101'000ms, {QStringLiteral("seek 100000")}},
            {"after missed states, 100 ms off: left to the speed", 8, 100'100ms, {}},
        };
        for (const auto& c : cases) {
            RoomMember s(*m_rest, QStringLiteral("Zoé"));
            s.waitReady();
            PlaybackFollower& follower = s.state->follower();
            s.player->report(100'000ms, false);
            SyncStateModel heard = remote(SyncCommandType::heartbeat, 100'000ms);
            heard.sequenceNumber = 5;
            follower._onSyncReceived(heard);
            QTRY_VERIFY2(s.state->driftMs() == 0 && !s.state->isSyncing(), c.name);
            s.player->report(c.local, false);
            SyncStateModel next = remote(SyncCommandType::heartbeat, 100'000ms);
            next.sequenceNumber = c.sequence;
            follower._onSyncReceived(next);
            QTRY_VERIFY2(s.state->driftMs() == (c.local - 100'000ms).count(), c.name);
            QTRY_VERIFY2(!s.state->isSyncing(), c.name);
            QVERIFY2(s.player->commands == c.commands, c.name);
        }
    }

    void playerEventsDuringARemoteApplicationAreIgnored()
    {
        RoomMember s(*m_rest, QStringLiteral("Zoé"));
        s.waitReady();
        VideoStateNotifier& video = s.container.videoStateProvider();
        s.player->report(5s, false);
        QCOMPARE(video.state().currentPosition, 5s);

        auto applying = startTask(s.state->follower()._applySyncState(remote(SyncCommandType::pause, 60'000ms)));
        QVERIFY(s.state->isSyncing());
        s.player->report(77s, true);
        QCOMPARE(video.state().currentPosition, 5s);
        QVERIFY(!video.state().isPlaying);
        QTRY_VERIFY(applying->done);

        s.player->report(61s, false);
        QCOMPARE(video.state().currentPosition, 61s);
    }

    // Applications are not queued and share one syncing state: the first to
    // end ends it, and the player is followed again while the other runs.
    void overlappingApplicationsShareOneSyncingState()
    {
        RoomMember s(*m_rest, QStringLiteral("Zoé"));
        s.waitReady();
        PlaybackFollower& follower = s.state->follower();
        QSignalSpy syncing(s.state.get(), &RoomScreenState::isSyncingChanged);
        s.player->gate = Completion();
        auto pausing = startTask(follower._applySyncState(remote(SyncCommandType::pause, 60'000ms)));
        QTRY_COMPARE(s.player->commands, (QStringList{QStringLiteral("seek 60000"), QStringLiteral("pause")}));
        QVERIFY(s.state->isSyncing());
        QVERIFY(!follower.canReport());

        // A heartbeat in step with the player ends without a command, and
        // with it the syncing state, the pause still held by the player.
        waitForTask(follower._applySyncState(remote(SyncCommandType::heartbeat, 60'000ms)));
        QVERIFY(!pausing->done);
        QVERIFY(!s.state->isSyncing());
        QCOMPARE(syncing.count(), 2);
        QVERIFY(follower.canReport());
        s.player->report(61s, false);
        QCOMPARE(s.container.videoStateProvider().state().currentPosition, 61s);

        s.player->gate->complete();
        QTRY_VERIFY(pausing->done);
        QCOMPARE(syncing.count(), 2);
        QCOMPARE(s.state->driftMs(), 0);
    }

    void stateReceivedBeforeThePlayerIsReadyIsAppliedOnce()
    {
        RoomMember s(*m_rest, QStringLiteral("Zoé"), std::nullopt, true);
        s.state->follower()._onSyncReceived(remote(SyncCommandType::play, 10s));
        s.state->follower()._onSyncReceived(remote(SyncCommandType::pause, 90s));
        QVERIFY(!s.state->playerReady());
        QCOMPARE(s.player->commands, QStringList());
        // Heartbeat requests publish nothing before the player is ready.
        s.player->gate->complete();
        QTRY_COMPARE(s.player->commands, (QStringList{QStringLiteral("seek 90000"), QStringLiteral("pause")}));
    }

    void localPlayPauseOrder()
    {
        RoomMember s(*m_rest, QStringLiteral("Zoé"));
        s.waitReady();
        s.player->report(10s, true);
        waitForTask(s.state->follower()._togglePlayPause());
        QCOMPARE(s.player->commands, QStringList{QStringLiteral("pause")});
        QTRY_COMPARE(storedSync(s.room.id)->commandType, SyncCommandType::pause);
        QCOMPARE(storedSync(s.room.id)->position, 10s);

        // Play on a video that has ended (or reports a position past its
        // end) starts it again from the beginning, for everyone.
        for (const milliseconds atTheEnd : {3'599'800ms, 3'700'000ms}) {
            s.player->commands.clear();
            s.player->report(atTheEnd, false);
            waitForTask(s.state->follower()._togglePlayPause());
            QCOMPARE(s.player->commands, (QStringList{QStringLiteral("seek 0"), QStringLiteral("play")}));
            QCOMPARE(storedSync(s.room.id)->commandType, SyncCommandType::play);
            QCOMPARE(storedSync(s.room.id)->position, 0ms);
            s.player->report(0ms, false);
        }
        // Just before the end, play goes on from there.
        s.player->commands.clear();
        s.player->report(3'599'000ms, false);
        waitForTask(s.state->follower()._togglePlayPause());
        QCOMPARE(s.player->commands, QStringList{QStringLiteral("play")});
    }

    // A seek by anyone moves everyone, once it ends: a play at the new
    // position while playing, a pause there while paused, one per drag.
    void aSeekMovesTheRoom()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        host.waitReady();
        guest.waitReady();
        QSignalSpy hostApplied(host.state.get(), &RoomScreenState::syncApplied);
        QSignalSpy guestApplied(guest.state.get(), &RoomScreenState::syncApplied);
        // The commands one side carried out from the other, heartbeats aside.
        const auto commandsApplied = [](const QSignalSpy& applied) {
            QList<SyncStateModel> commands;
            for (const QList<QVariant>& arguments : applied) {
                const auto state = arguments.first().value<SyncStateModel>();
                if (state.commandType != SyncCommandType::heartbeat)
                    commands.append(state);
            }
            return commands;
        };

        waitForTask(host.state->follower()._togglePlayPause());
        QTRY_VERIFY(guest.player->isPlaying());
        hostApplied.clear();
        guest.player->commands.clear();

        // The guest drags the bar while playing: its player follows every
        // step; heartbeats and corrections come meanwhile and leave it there.
        VideoControllerBinding& guestBar = *guest.state->video();
        guestBar.setSeekBarHeld(true);
        for (const double fraction : {0.25, 0.4, 0.5})
            guestBar.seekToFraction(fraction);
        QTest::qWait(700);
        QVERIFY(storedSync(host.room.id)->updatedByUserName != u"Léo");
        guestBar.setSeekBarHeld(false);
        QTRY_COMPARE(storedSync(host.room.id)->updatedByUserName, QStringLiteral("Léo"));
        QCOMPARE(storedSync(host.room.id)->commandType, SyncCommandType::play);
        QCOMPARE(storedSync(host.room.id)->position, 1'800'000ms);
        QTRY_COMPARE(commandsApplied(hostApplied).size(), 1);
        QVERIFY(host.player->isPlaying());
        QVERIFY(abs(host.player->position() - 1'800'000ms) < 1s);

        // Neither the heartbeats nor the corrections take the guest back.
        QTest::qWait(1000);
        for (const QString& command : std::as_const(guest.player->commands)) {
            if (command.startsWith(u"seek "))
                QVERIFY2(command.mid(5).toLongLong() >= 900'000, qPrintable(guest.player->commands.join(u',')));
        }
        QVERIFY(abs(guest.player->position() - 1'800'000ms) < 1s);
        QCOMPARE(commandsApplied(hostApplied).size(), 1);

        // The host, paused, steps with the keys: one pause where it stopped.
        waitForTask(host.state->follower()._togglePlayPause());
        QTRY_VERIFY(!guest.player->isPlaying());
        guestApplied.clear();
        VideoControllerBinding& hostBar = *host.state->video();
        for (const double fraction : {0.6, 0.7, 0.75})
            hostBar.seekToFraction(fraction);
        QTRY_COMPARE(commandsApplied(guestApplied).size(), 1);
        const SyncStateModel pause = commandsApplied(guestApplied).first();
        QCOMPARE(pause.commandType, SyncCommandType::pause);
        QCOMPARE(pause.position, 2'700'000ms);
        QCOMPARE(guest.player->position(), 2'700'000ms);
        QVERIFY(!guest.player->isPlaying());
    }

    // Each screen tells who moved the room, never its own user.
    void theOthersPlayAndPauseAreNoticed()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        host.waitReady();
        guest.waitReady();
        // The room's opening state is heard first, and is not news itself.
        QTRY_VERIFY(guest.container.syncEngineServiceProvider().lastState().has_value());
        const auto shownOn = [this](RoomMember& member) {
            auto shown = std::make_shared<QStringList>();
            RoomNotices* notices = member.state->notices();
            connect(notices, &RoomNotices::textChanged, this, [shown, notices] { *shown << notices->text(); });
            return shown;
        };
        const auto onHost = shownOn(host);
        const auto onGuest = shownOn(guest);

        waitForTask(host.state->follower()._togglePlayPause());
        QTRY_COMPARE(guest.state->notices()->text(), QStringLiteral("Zoé a repris la lecture"));
        QTRY_VERIFY(guest.player->isPlaying());
        waitForTask(guest.state->follower()._togglePlayPause());
        QTRY_COMPARE(host.state->notices()->text(), QStringLiteral("Léo a mis en pause"));
        // Steps with the keys, paused: one notice, where they stopped.
        VideoControllerBinding& guestBar = *guest.state->video();
        for (const double fraction : {0.25, 0.5})
            guestBar.seekToFraction(fraction);
        QTRY_COMPARE(host.state->notices()->text(), QStringLiteral("Léo a avancé à 30:00"));
        QVERIFY2(!onHost->join(u'|').contains(u"15:00"), qPrintable(onHost->join(u'|')));

        for (const QString& text : std::as_const(*onHost))
            QVERIFY2(!text.startsWith(u"Zoé"), qPrintable(text));
        for (const QString& text : std::as_const(*onGuest))
            QVERIFY2(!text.startsWith(u"Léo"), qPrintable(text));
        QCOMPARE(onGuest->first(), QStringLiteral("Zoé a repris la lecture"));
    }

    // The drift is shown only while it tells whether a guest keeps up with a
    // playing room; the host, or a paused room, has nothing to keep up with.
    void theDriftShowsOnlyAgainstAPlayingRoom()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        host.waitReady();
        guest.waitReady();
        waitForTask(host.state->follower()._togglePlayPause());
        QTRY_VERIFY(guest.player->isPlaying());

        // A guest 1.5 s ahead of a playing room, which heartbeats keep current.
        guest.player->report(guest.player->position() + 1500ms, true);
        QTRY_VERIFY(guest.state->displayedDriftMs() > 1000);
        QCOMPARE(guest.state->displayedDriftMs(), guest.state->driftMs());

        // The host ahead of its own last state compares with itself.
        host.player->report(host.player->position() + 5s, true);
        QVERIFY(host.state->driftMs() > 4000);
        QCOMPARE(host.state->displayedDriftMs(), 0);

        // Paused, the guest away from the room's position: measured, not shown.
        waitForTask(host.state->follower()._togglePlayPause());
        QTRY_VERIFY(!guest.player->isPlaying());
        guest.player->report(guest.player->position() + 1500ms, false);
        QTRY_COMPARE(guest.state->driftMs(), 1500);
        QCOMPARE(guest.state->displayedDriftMs(), 0);
    }

    void noHeartbeatWhileOurOwnCommandIsUnderWay()
    {
        RoomMember s(*m_rest, QStringLiteral("Zoé"));
        s.waitReady();
        s.player->report(10s, false);
        // The player takes the play only when let through.
        s.player->gate = Completion();
        const Instant pressed = s.container.syncEngineServiceProvider().databaseNow();
        auto toggling = startTask(s.state->follower()._togglePlayPause());
        QTRY_COMPARE(s.player->commands, QStringList{QStringLiteral("play")});

        // Heartbeats come due meanwhile (every 200 ms here); the paused
        // player they would describe is the state being left.
        QVERIFY(!s.state->follower().canReport());
        QTest::qWait(700);
        QVERIFY(storedSync(s.room.id)->serverTimestamp < pressed);

        s.player->gate->complete();
        QTRY_VERIFY(toggling->done);
        QCOMPARE(storedSync(s.room.id)->playbackState, PlaybackState::playing);
        QTRY_COMPARE(storedSync(s.room.id)->commandType, SyncCommandType::heartbeat);
        QCOMPARE(storedSync(s.room.id)->playbackState, PlaybackState::playing);
    }

    void leavingAsksFirst()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        guest.waitReady();
        QSignalSpy asked(guest.state.get(), &RoomScreenState::leaveConfirmationRequested);
        QSignalSpy closed(guest.state.get(), &RoomScreenState::closeRequested);

        int questions = 0;
        for (const QVariant& answer : {QVariant(false), QVariant()}) {
            auto leaving = startTask(guest.state->leaveFlow()._leaveRoom());
            QCOMPARE(asked.count(), ++questions);
            guest.state->answerLeaveConfirmation(answer);
            QTRY_VERIFY(leaving->done);
            QCOMPARE(closed.count(), 0);
            QVERIFY(guest.container.userSessionProvider().state()->currentRoomId);
        }
        QCOMPARE(asked.count(), 2);

        auto leaving = startTask(guest.state->leaveFlow()._leaveRoom());
        QCOMPARE(asked.count(), 3);
        guest.state->answerLeaveConfirmation(true);
        QTRY_VERIFY(leaving->done);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!guest.container.userSessionProvider().state()->currentRoomId);
        QCOMPARE(guest.container.videoStateProvider().state(), VideoPlayerState{});
        const RoomModel stored =
            RoomModel::fromJson(*waitForTask(m_rest->get(FirebaseRoomService::_roomPath(host.room.id))));
        QCOMPARE(stored.participants.size(), 1);
        const auto messages =
            FirebaseChatService::_messagesFrom(waitForTask(m_rest->get(paths::roomMessages(host.room.id))));
        QCOMPARE(messages.last().content, QStringLiteral("Léo a quitté la salle"));
    }

    // Quitting leaves without asking, answering an open question, and lets
    // the face go once the room is left; a second request changes nothing.
    void quittingLeavesThenLetsGoOnce()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        guest.waitReady();
        QStringList told;
        connect(guest.state.get(), &RoomScreenState::closeRequested, [&told] { told.append(QStringLiteral("left")); });
        connect(guest.state.get(), &RoomScreenState::quitReady, [&told] { told.append(QStringLiteral("quit")); });
        auto asking = startTask(guest.state->leaveFlow()._leaveRoom());
        guest.state->quit();
        QTRY_VERIFY(asking->done);
        QTRY_COMPARE(told, (QStringList{QStringLiteral("left"), QStringLiteral("quit")}));
        guest.state->quit();
        QCOMPARE(told.size(), 2);
        QVERIFY(!guest.container.userSessionProvider().state()->currentRoomId);
        const RoomModel stored =
            RoomModel::fromJson(*waitForTask(m_rest->get(FirebaseRoomService::_roomPath(host.room.id))));
        QCOMPARE(stored.participants.size(), 1);
    }

    // A database that never answers does not keep the process: quitting
    // lets go at the limit, the room not left.
    void quittingLetsGoAtTheLimitWhenTheDatabaseIsSilent()
    {
        auto silent = std::make_unique<ScriptedHttpServer>();
        silent->routeOthers(ScriptedHttpServer::silent());
        FirebaseRestService rest(FirebaseRestSettings{.server = {silent->baseUrl(), QStringLiteral("k")}});
        ProviderContainer container(rest, {});
        waitForTask(container.userSessionProvider().signIn(QStringLiteral("Léo")));
        container.userSessionProvider().updateRoomInfo(false, QStringLiteral("room"));
        LeaveFlow flow({.sessions = container.userSessionProvider(),
                        .chat = container.firebaseChatServiceProvider(),
                        .rooms = container.firebaseRoomServiceProvider(),
                        .videoState = container.videoStateProvider()},
                       QStringLiteral("room"));
        QSignalSpy left(&flow, &LeaveFlow::left);
        QSignalSpy quitReady(&flow, &LeaveFlow::quitReady);

        flow.quit();
        QTest::qWait(1000); // well within the limit: it waits for the room to be left
        QCOMPARE(quitReady.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(quitReady.count(), 1, 3 * duration_cast<milliseconds>(LeaveFlow::quitLimit).count());
        QCOMPARE(left.count(), 0);
        QCOMPARE(flow.state(), LeaveFlow::State::leaving);

        // The server gone, the requests fail and the leave ends as usual.
        silent.reset();
        QTRY_COMPARE(left.count(), 1);
        QCOMPARE(quitReady.count(), 1);
    }

    // The room is left once, however often the back button is pressed
    // while the leave requests are under way.
    void aSecondLeaveDuringTheFirstDoesNothing()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        guest.waitReady();
        QSignalSpy asked(guest.state.get(), &RoomScreenState::leaveConfirmationRequested);
        QSignalSpy closed(guest.state.get(), &RoomScreenState::closeRequested);
        auto leaving = startTask(guest.state->leaveFlow()._leaveRoom());
        guest.state->answerLeaveConfirmation(true);
        // The answer is taken at the event loop's next turn; the requests follow.
        QCoreApplication::processEvents();
        QVERIFY(!leaving->done);
        auto again = startTask(guest.state->leaveFlow()._leaveRoom());
        QVERIFY(again->done);
        QTRY_VERIFY(leaving->done);
        QCOMPARE(asked.count(), 1);
        QCOMPARE(closed.count(), 1);
        const auto messages =
            FirebaseChatService::_messagesFrom(waitForTask(m_rest->get(paths::roomMessages(host.room.id))));
        QCOMPARE(std::count_if(messages.begin(), messages.end(),
                               [](const ChatMessageModel& m) { return m.content == u"Léo a quitté la salle"; }),
                 1);
    }

    // A player command that fails ends the application of the state, but
    // not the room: the overlay goes, and the player is followed again.
    void aRefusedPlayerCommandLeavesNothingBehind()
    {
        RoomMember s(*m_rest, QStringLiteral("Zoé"));
        s.waitReady();
        s.player->refuseSeeks = true;
        for (const SyncCommandType command : {SyncCommandType::play, SyncCommandType::pause}) {
            QVERIFY_THROWS_EXCEPTION(MpvError,
                                     waitForTask(s.state->follower()._applySyncState(remote(command, 5000ms))));
            QVERIFY(!s.state->isSyncing());
        }
        // Reports are no longer taken for the application's own.
        s.player->report(12'000ms, true);
        QCOMPARE(s.container.videoStateProvider().state().currentPosition, 12'000ms);
    }

    void nothingIsPublishedAfterTheHostLeaves()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        QTRY_VERIFY(storedSync(host.room.id) && storedSync(host.room.id)->commandType == SyncCommandType::heartbeat);
        host.state->dispose();
        QCOMPARE(host.player->positionFollowers(), 0);
        const std::int64_t last = storedSync(host.room.id)->sequenceNumber;
        QTest::qWait(700); // more than three heartbeat periods: an absence takes waiting to see
        QCOMPARE(storedSync(host.room.id)->sequenceNumber, last);
    }
};

QTEST_GUILESS_MAIN(TestRoomCoordinator)
#include "test_room_coordinator.moc"
