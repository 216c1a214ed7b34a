// Members who stop answering: shown absent, then taken off the list with one
// notice, their seat freed; a host who goes hands the role to the member in
// the room the longest, who then keeps the room in step.
#include "data/models/database_paths.h"
#include "data/services/firebase_chat_service.h"
#include "db_client.h"
#include "room_member.h"
#include "stored_chat_message.h"

#include <QTest>

#include <algorithm>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// Short enough for a test, long enough for a loaded machine's stamps to
// come in time.
const PresenceLimits limits{
    .stampPeriod = 200ms, .absentAfter = 1200ms, .hostAbsentAfter = 800ms, .removedAfter = 3000ms};

} // namespace

class TestRoomPresence : public DbTestCase {
    Q_OBJECT

private:
    RoomModel stored(const QString& roomId)
    {
        return RoomModel::fromJson(*waitForTask(m_rest->get(paths::room(roomId))));
    }

    QStringList notices(const QString& roomId)
    {
        return messageContents(
            FirebaseChatService::_messagesFrom(waitForTask(m_rest->get(paths::roomMessages(roomId)))));
    }

    static QString idOf(RoomMember& member) { return member.container.userSessionProvider().state()->id; }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startDb()); }

    void aSilentMemberIsShownAbsentThenTakenOffOnce()
    {
        RoomMember zoe(*m_rest, QStringLiteral("Zoé"), std::nullopt, false, limits);
        RoomMember leo(*m_rest, QStringLiteral("Léo"), zoe.room, false, limits);
        RoomMember ana(*m_rest, QStringLiteral("Ana"), zoe.room, false, limits);
        for (RoomMember* member : {&zoe, &leo, &ana})
            member->waitReady();
        const QString leoId = idOf(leo);
        QTest::qWait(int(limits.absentAfter.count()));
        QCOMPARE(zoe.state->absentIds(), QStringList());

        // Léo's program dies: no leave, no more stamps.
        leo.state.reset();
        for (RoomMember* member : {&zoe, &ana})
            QTRY_COMPARE(member->state->absentIds(), QStringList{leoId});
        QTRY_COMPARE(stored(zoe.room.id).participants.size(), 2);
        for (RoomMember* member : {&zoe, &ana})
            QTRY_COMPARE(member->state->absentIds(), QStringList());
        // Both saw him go; one of them said so.
        QTest::qWait(300);
        QCOMPARE(notices(zoe.room.id).count(QStringLiteral("Léo a été déconnecté")), 1);
        QVERIFY(!waitForTask(m_rest->get(paths::presence(zoe.room.id, leoId))));
        QVERIFY(zoe.state->isHost());
    }

    // Taken off the list while it could not answer (a long sleep), a member
    // that answers again goes back on, and says so.
    void aMemberTakenOffWhileAliveGoesBackOn()
    {
        RoomMember zoe(*m_rest, QStringLiteral("Zoé"), std::nullopt, false, limits);
        RoomMember leo(*m_rest, QStringLiteral("Léo"), zoe.room, false, limits);
        zoe.waitReady();
        leo.waitReady();
        QTRY_COMPARE(notices(zoe.room.id).count(QStringLiteral("Léo a rejoint la salle")), 1);
        // Taken off only once his screen has seen him in the room, as a real
        // absence takes far longer than that.
        QTRY_VERIFY([&] {
            const auto& record = leo.container.roomStreamProvider(zoe.room.id).value();
            return record && *record && std::ranges::any_of((*record)->participants, [&](const ParticipantModel& p) {
                       return p.id == idOf(leo);
                   });
        }());
        QTest::qWait(int(limits.stampPeriod.count()) / 5);
        FirebaseRoomService rooms(*m_rest);
        QVERIFY(waitForTask(rooms.removeParticipant(zoe.room.id, idOf(leo))));
        QTRY_COMPARE(notices(zoe.room.id).count(QStringLiteral("Léo a rejoint la salle")), 2);
        const RoomModel room = stored(zoe.room.id);
        QCOMPARE(room.participants.size(), 2);
        QCOMPARE(room.participants.last().id, idOf(leo));
        QVERIFY(!room.participants.last().isHost);

        // Leaving is no such case: the screen may linger, the seat stays free.
        waitForTask(leo.state->leaveFlow().leaveWithoutAsking());
        QTest::qWait(int(limits.stampPeriod.count()) * 5);
        QCOMPARE(stored(zoe.room.id).participants.size(), 1);
    }

    void theLongestPresentTakesOverFromAHostWhoGoes()
    {
        const struct {
            const char* name;
            bool leaves; // or its program dies
        } cases[] = {{"host leaves", true}, {"host dies", false}};
        for (const auto& c : cases) {
            auto zoe = std::make_unique<RoomMember>(*m_rest, QStringLiteral("Zoé"), std::nullopt, false, limits);
            RoomMember leo(*m_rest, QStringLiteral("Léo"), zoe->room, false, limits);
            RoomMember ana(*m_rest, QStringLiteral("Ana"), zoe->room, false, limits);
            for (RoomMember* member : {zoe.get(), &leo, &ana})
                member->waitReady();
            const QString roomId = zoe->room.id;
            const QString leoId = idOf(leo);
            // What the two who stay are told of the handover.
            QStringList toldLeo, toldAna;
            for (auto [member, told] : {std::pair{&leo, &toldLeo}, std::pair{&ana, &toldAna}}) {
                RoomNotices* notices = member->state->notices();
                connect(notices, &RoomNotices::textChanged, this, [notices, told = told] { *told << notices->text(); });
            }

            if (c.leaves) {
                waitForTask(zoe->state->leaveFlow().leaveWithoutAsking());
                QCOMPARE(stored(roomId).participants.size(), 2);
            }
            zoe.reset();

            QTRY_VERIFY2(leo.state->isHost(), c.name);
            QVERIFY(!ana.state->isHost());
            // The record's host, its name and the members' flags all follow.
            const auto recordNamesLeo = [&] {
                const RoomModel room = stored(roomId);
                return room.hostId == leoId && room.hostName == QStringLiteral("Léo") &&
                       std::all_of(room.participants.begin(), room.participants.end(),
                                   [&](const ParticipantModel& p) { return p.isHost == (p.id == leoId); });
            };
            QTRY_VERIFY2(recordNamesLeo(), c.name);
            QVERIFY(leo.container.userSessionProvider().state()->isHost);
            QTRY_VERIFY2(toldAna.contains(QStringLiteral("Léo est maintenant l'hôte")), c.name);
            QVERIFY2(toldLeo.filter(QStringLiteral("hôte")).isEmpty(), qPrintable(toldLeo.join(u'|')));

            // The new host's heartbeats keep the others in step again.
            ana.player->commands.clear();
            ana.player->report(90s, false);
            QTRY_VERIFY2(!ana.player->commands.filter(QStringLiteral("seek")).isEmpty(), c.name);
            const auto sync = waitForTask(m_rest->get(paths::roomSync(roomId)));
            QCOMPARE(SyncStateModel::fromJson(*sync).updatedByUserId, leoId);
        }
    }
};

QTEST_MAIN(TestRoomPresence)
#include "test_room_presence.moc"
