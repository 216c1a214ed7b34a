// The start that waits for everyone, with scripted players, through a real
// quorvel-db: every member judges the same wait, nobody waits beyond its
// bound, and a player that stalls does not hold the others.
#include "data/models/database_paths.h"
#include "data/models/sync_state_model.h"
#include "data/services/firebase_room_service.h"
#include "data/services/presence/presence_service.h"
#include "db_client.h"
#include "room_member.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

QString idOf(RoomMember& member)
{
    return member.container.userSessionProvider().state()->id;
}

// The state `member` is told about `other`; none while it is told nothing.
std::optional<MemberPlayerState> stateSeenBy(const RoomMember& member, RoomMember& other)
{
    const RoomPlayback& playback = member.state->readiness()->playback();
    const auto found = playback.find(idOf(other));
    return found == playback.end() ? std::nullopt : found->state;
}

// What happens, in the order it happens: notices as `member` shows them, and
// each player as it starts.
struct Timeline {
    QStringList events;

    void followNotices(const RoomMember& member, const QString& who)
    {
        RoomReadiness* readiness = member.state->readiness();
        QObject::connect(readiness, &RoomReadiness::waitChanged, [this, readiness, who] {
            events.append(who % u": " %
                          (readiness->waitNotice().isEmpty() ? QStringLiteral("-") : readiness->waitNotice()));
        });
    }
    void followPlayer(const RoomMember& member, const QString& who)
    {
        FakeVideoController* player = member.player;
        QObject::connect(player, &SWVideoController::playingChanged, [this, player, who] {
            if (player->isPlaying())
                events.append(who % u" plays");
        });
    }
    qsizetype at(const QString& event) const { return events.indexOf(event); }
};

} // namespace

class TestStartBarrierRoom : public DbTestCase {
    Q_OBJECT

private:
    std::optional<SyncStateModel> storedSync(const QString& roomId)
    {
        const auto value = waitForTask(m_rest->get(paths::roomSync(roomId)));
        return value ? std::optional(SyncStateModel::fromJson(*value)) : std::nullopt;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startDb()); }

    // A member still opening the file holds a play back, named to everyone,
    // and the room starts without it once the bound is reached; it catches
    // up when its player opens.
    void aPlayWaitsForAMemberStillLoadingThenStartsWithoutIt()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        guest.waitReady();
        RoomMember late(*m_rest, QStringLiteral("Noé"), host.room, true);
        QTRY_VERIFY_WITH_TIMEOUT(stateSeenBy(host, late) == MemberPlayerState::loading, 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(stateSeenBy(host, guest) == MemberPlayerState::ready, 10'000);

        Timeline timeline;
        timeline.followNotices(host, QStringLiteral("host"));
        timeline.followNotices(guest, QStringLiteral("guest"));
        timeline.followPlayer(host, QStringLiteral("host"));
        timeline.followPlayer(guest, QStringLiteral("guest"));
        host.state->togglePlayPause();

        const QString notice = QStringLiteral("En attente de Noé…");
        QTRY_COMPARE_WITH_TIMEOUT(host.state->readiness()->waitNotice(), notice, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(guest.state->readiness()->waitNotice(), notice, 5000);
        QVERIFY(host.state->readiness()->canStartNow());
        QVERIFY(!guest.state->readiness()->canStartNow());

        QTRY_VERIFY_WITH_TIMEOUT(host.player->isPlaying() && guest.player->isPlaying(), 20'000);
        // It started without the member, whose player is still held.
        QVERIFY(!late.state->playerReady());
        QVERIFY2(timeline.at(u"host: " % notice) >= 0 && timeline.at(u"guest: " % notice) >= 0,
                 qPrintable(timeline.events.join(u" | ")));
        QVERIFY2(timeline.at(u"host: " % notice) < timeline.at(QStringLiteral("host plays")),
                 qPrintable(timeline.events.join(u" | ")));
        QVERIFY2(timeline.at(u"guest: " % notice) < timeline.at(QStringLiteral("guest plays")),
                 qPrintable(timeline.events.join(u" | ")));
        QCOMPARE(storedSync(host.room.id)->commandType, SyncCommandType::play);
        QTRY_COMPARE_WITH_TIMEOUT(guest.state->readiness()->waitNotice(), QString(), 5000);

        late.player->gate->complete();
        QTRY_VERIFY_WITH_TIMEOUT(late.state->playerReady() && late.player->isPlaying(), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(stateSeenBy(host, late) == MemberPlayerState::playing, 10'000);
    }

    // A guest's play waits; the host starts the room at once, and the wait is
    // over for everyone.
    void theHostStartsWithoutWaiting()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        guest.waitReady();
        RoomMember late(*m_rest, QStringLiteral("Noé"), host.room, true);
        QTRY_VERIFY_WITH_TIMEOUT(stateSeenBy(guest, late) == MemberPlayerState::loading, 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(guest.state->readiness()->playback().contains(idOf(host)), 10'000);

        guest.state->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(host.state->readiness()->canStartNow(), 5000);
        QVERIFY(!host.player->isPlaying() && !guest.player->isPlaying());
        host.state->readiness()->startNow();
        QTRY_VERIFY_WITH_TIMEOUT(host.player->isPlaying() && guest.player->isPlaying(), 5000);
        QVERIFY(!late.state->playerReady());
        QTRY_COMPARE_WITH_TIMEOUT(guest.state->readiness()->waitNotice(), QString(), 5000);
        QCOMPARE(host.state->readiness()->waitNotice(), QString());
        late.player->gate->complete();
        QTRY_VERIFY_WITH_TIMEOUT(late.player->isPlaying(), 10'000);
    }

    // A command published while the room waits (here a seek, a pause where
    // it lands) settles the wait for everyone, whoever published it, and the
    // one who pressed takes it away.
    void aLaterCommandSettlesTheWait()
    {
        for (const bool hostPresses : {false, true}) {
            RoomMember host(*m_rest, QStringLiteral("Zoé"));
            host.waitReady();
            RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
            guest.waitReady();
            RoomMember late(*m_rest, QStringLiteral("Noé"), host.room, true);
            QTRY_VERIFY_WITH_TIMEOUT(stateSeenBy(guest, late) == MemberPlayerState::loading &&
                                         stateSeenBy(host, late) == MemberPlayerState::loading,
                                     10'000);

            (hostPresses ? host : guest).state->togglePlayPause();
            QTRY_VERIFY_WITH_TIMEOUT(!host.state->readiness()->waitNotice().isEmpty() &&
                                         !guest.state->readiness()->waitNotice().isEmpty(),
                                     5000);
            QVERIFY(waitForTask(m_rest->get(paths::startWait(host.room.id))));
            waitForTask(host.state->follower().seekForRoom(5s));
            QTRY_COMPARE_WITH_TIMEOUT(guest.state->readiness()->waitNotice(), QString(), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(host.state->readiness()->waitNotice(), QString(), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(!waitForTask(m_rest->get(paths::startWait(host.room.id))), 5000);
            QVERIFY2(!host.player->isPlaying() && !guest.player->isPlaying(), hostPresses ? "host pressed" : "guest");
        }
    }

    // Just after the room's video changed (the next episode), a held play
    // may wait longer: the bound it is stored with says so.
    void aWaitJustAfterTheVideoChangedHasTheLongerBound()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        RoomMember late(*m_rest, QStringLiteral("Noé"), host.room, true);
        QTRY_VERIFY_WITH_TIMEOUT(stateSeenBy(host, late) == MemberPlayerState::loading, 10'000);
        const auto storedBound = [&] {
            const std::optional<Json> wait = waitForTask(m_rest->get(paths::startWait(host.room.id)));
            return wait ? wait->value("boundMs", std::int64_t(0)) : std::int64_t(0);
        };

        host.state->togglePlayPause();
        QTRY_COMPARE_WITH_TIMEOUT(storedBound(), std::int64_t(10'000), 5000);
        host.state->readiness()->startNow();
        QTRY_VERIFY_WITH_TIMEOUT(host.player->isPlaying(), 5000);
        waitForTask(host.state->follower().playOrPause(false));

        QVERIFY(waitForTask(
            m_rest->put(FirebaseRoomService::_roomPath(host.room.id) % u"/videoHash", Json("fedcba9876543210"))));
        QTRY_VERIFY_WITH_TIMEOUT(host.container.roomStreamProvider(host.room.id).value()->value().videoHash ==
                                     QStringLiteral("fedcba9876543210"),
                                 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(!waitForTask(m_rest->get(paths::startWait(host.room.id))), 5000);
        host.state->togglePlayPause();
        QTRY_COMPARE_WITH_TIMEOUT(storedBound(), std::int64_t(30'000), 5000);
        QVERIFY(!host.player->isPlaying());
    }

    // The member who pressed play leaves while the room waits: the host
    // carries the play out once the bound is reached.
    void theHostStartsTheRoomWhenThePresserHasLeft()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        guest.waitReady();
        RoomMember late(*m_rest, QStringLiteral("Noé"), host.room, true);
        QTRY_VERIFY_WITH_TIMEOUT(stateSeenBy(guest, late) == MemberPlayerState::loading, 10'000);

        guest.state->togglePlayPause();
        QTRY_COMPARE_WITH_TIMEOUT(host.state->readiness()->waitNotice(), QStringLiteral("En attente de Noé…"), 5000);
        auto leaving = startTask(guest.state->leaveFlow()._leaveRoom());
        guest.state->answerLeaveConfirmation(true);
        QTRY_VERIFY_WITH_TIMEOUT(leaving->done, 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(host.container.roomStreamProvider(host.room.id).value()->value().participants.size(),
                                  2, 10'000);
        QVERIFY(!host.player->isPlaying());

        QTRY_VERIFY_WITH_TIMEOUT(host.player->isPlaying(), 20'000);
        QCOMPARE(storedSync(host.room.id)->updatedByUserId, idOf(host));
        QVERIFY(!late.state->playerReady());
    }

    // Nobody else loading or buffering: a play goes out at once.
    void aPlayWithEveryoneReadyIsNotHeld()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        guest.waitReady();
        QTRY_VERIFY_WITH_TIMEOUT(stateSeenBy(host, guest) == MemberPlayerState::ready, 10'000);
        QSignalSpy waits(host.state->readiness(), &RoomReadiness::waitChanged);
        host.state->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(guest.player->isPlaying(), 5000);
        QCOMPARE(waits.size(), 0);
    }

    // The state is written beside the stamp, and neither write takes the
    // other's members away.
    void theStateTravelsBesideTheStampWithoutTouchingIt()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        const QString record = paths::presence(host.room.id, idOf(host));
        QTRY_VERIFY_WITH_TIMEOUT(waitForTask(m_rest->get(record)).value_or(Json()).value("playerState", "") == "ready",
                                 10'000);
        const Json before = *waitForTask(m_rest->get(record));
        QVERIFY(before.contains("lastSeen"));

        // A new state changes the state's members only.
        host.state->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(
            waitForTask(m_rest->get(record)).value_or(Json()).value("playerState", "") == "playing", 10'000);
        QVERIFY(waitForTask(m_rest->get(record))->at("lastSeen") == before.at("lastSeen"));

        // A stamp changes the stamp only.
        PresenceService& presence = host.container.presenceServiceProvider();
        const std::optional<std::int64_t> stamped = waitForTask(presence.stamp(host.room.id, idOf(host)));
        QVERIFY(stamped);
        const Json after = *waitForTask(m_rest->get(record));
        QCOMPARE(after.at("lastSeen").get<std::int64_t>(), *stamped);
        QVERIFY(after.value("playerState", "") == "playing");
        QVERIFY(after.contains("offsetMs"));
    }

    // A member whose client tells no state (only its stamp, as an older one
    // does) is not waited for: the play goes out at once, and it follows it.
    void aMemberThatTellsNoStateIsNotWaitedFor()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        const QString olderId = QStringLiteral("0f0e0d0c-0b0a-4988-8776-655443322110");
        auto& rooms = host.container.firebaseRoomServiceProvider();
        QVERIFY(waitForTask(rooms.joinRoom(host.room.code, olderId, QStringLiteral("Ancien"), RoomMember::videoDuration,
                                           QStringLiteral("hash")))
                    .isSuccess());
        QVERIFY(waitForTask(host.container.presenceServiceProvider().stamp(host.room.id, olderId)));
        QTRY_COMPARE_WITH_TIMEOUT(host.container.roomStreamProvider(host.room.id).value()->value().participants.size(),
                                  2, 10'000);

        QSignalSpy waits(host.state->readiness(), &RoomReadiness::waitChanged);
        host.state->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(host.player->isPlaying(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(storedSync(host.room.id)->commandType, SyncCommandType::play, 5000);
        QCOMPARE(waits.size(), 0);
        QVERIFY(!waitForTask(m_rest->get(paths::startWait(host.room.id))));
    }

    // A guest whose player stalls mid-play is shown buffering; the room
    // goes on playing without it.
    void aMemberThatStallsMidPlayDoesNotPauseTheOthers()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        guest.waitReady();
        RoomMember other(*m_rest, QStringLiteral("Inès"), host.room);
        other.waitReady();
        QTRY_VERIFY_WITH_TIMEOUT(stateSeenBy(host, guest) == MemberPlayerState::ready &&
                                     stateSeenBy(host, other) == MemberPlayerState::ready,
                                 10'000);
        host.state->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(guest.player->isPlaying() && other.player->isPlaying(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(stateSeenBy(other, guest) == MemberPlayerState::playing, 10'000);

        guest.player->reportBuffering(true);
        QTRY_VERIFY_WITH_TIMEOUT(stateSeenBy(host, guest) == MemberPlayerState::buffering &&
                                     stateSeenBy(other, guest) == MemberPlayerState::buffering,
                                 10'000);
        QCOMPARE(host.state->readiness()->statuses().value(idOf(guest)).value<MemberStatus>().word,
                 QStringLiteral("mise en mémoire"));
        // Well beyond the two seconds a stall may last before a room set to
        // wait would pause: this one does not.
        QTest::qWait(3000);
        QVERIFY(host.player->isPlaying());
        QVERIFY(other.player->isPlaying());
        QCOMPARE(storedSync(host.room.id)->playbackState, PlaybackState::playing);
        QCOMPARE(host.state->readiness()->waitNotice(), QString());
    }

    // Once the host sets the room to wait for stalls, a guest stalled beyond
    // the bound pauses everyone, and the room plays again once it is ready.
    void aRoomSetToWaitPausesForAStalledMemberThenGoesOn()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        host.waitReady();
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        guest.waitReady();
        RoomMember other(*m_rest, QStringLiteral("Inès"), host.room);
        other.waitReady();
        // The host's role comes from the room's record.
        QTRY_VERIFY_WITH_TIMEOUT(host.container.roomStreamProvider(host.room.id).value().value_or(std::nullopt),
                                 10'000);
        host.state->readiness()->setPauseOnStall(true);
        QTRY_VERIFY_WITH_TIMEOUT(guest.state->readiness()->pauseOnStall() && other.state->readiness()->pauseOnStall(),
                                 10'000);
        // A guest cannot change the room's setting.
        guest.state->readiness()->setPauseOnStall(false);
        QVERIFY(guest.state->readiness()->pauseOnStall());

        QTRY_VERIFY_WITH_TIMEOUT(stateSeenBy(host, guest) == MemberPlayerState::ready &&
                                     stateSeenBy(host, other) == MemberPlayerState::ready,
                                 10'000);
        host.state->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(guest.player->isPlaying() && other.player->isPlaying(), 5000);
        guest.player->reportBuffering(true);
        QTRY_VERIFY_WITH_TIMEOUT(!host.player->isPlaying() && !other.player->isPlaying(), 15'000);
        QTRY_COMPARE_WITH_TIMEOUT(other.state->readiness()->waitNotice(), QStringLiteral("En attente de Léo…"), 5000);

        guest.player->reportBuffering(false);
        QTRY_VERIFY_WITH_TIMEOUT(host.player->isPlaying() && other.player->isPlaying(), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(other.state->readiness()->waitNotice(), QString(), 5000);
    }
};

QTEST_MAIN(TestStartBarrierRoom)
#include "test_start_barrier_room.moc"
