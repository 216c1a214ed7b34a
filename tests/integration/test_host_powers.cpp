// The host's say over its room, against a real quorvel-db: removing a member
// for good, locking the room, keeping the playback to itself and handing the
// role over, each as the members' screens see it.
#include "core/errors/app_exception.h"
#include "data/models/database_paths.h"
#include "data/services/firebase_chat_service.h"
#include "db_client.h"
#include "room_member.h"
#include "stored_chat_message.h"

#include <QSignalSpy>
#include <QTest>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// Keeps the menu's order and gives one string per entry. An entry without a "label" key becomes an
// empty string instead of being dropped, so the size of the result is still the size of the menu.
QStringList menuLabels(const QVariantList& entries)
{
    QStringList labels;
    for (const QVariant& entry : entries)
        labels << entry.toMap().value(QStringLiteral("label")).toString();
    return labels;
}

} // namespace

// A RoomMember built without a room gets one of its own and is its host; those given zoe.room join
// it as guests. Tests act through run() on a member's host() object, then check the other screens
// and the stored data. What has to travel to another screen is polled with QTRY_ macros, while the
// database is read directly once the awaited run() is done.
class TestHostPowers : public DbTestCase {
    Q_OBJECT

private:
    static QString idOf(RoomMember& member) { return member.container.userSessionProvider().state()->id; }

    // How many participants the member's screen has heard of.
    static qsizetype listedOn(RoomMember& member)
    {
        // Two levels can be empty, the stream's value and the room inside it. Both count as 0, so
        // this can be polled before the first delivery.
        const auto& record = member.container.roomStreamProvider(member.room.id).value();
        return record && *record ? (*record)->participants.size() : 0;
    }

    // An absent location comes back as a null Json, which the is_null() checks rely on.
    Json read(const QString& path) { return waitForTask(m_rest->get(path)).value_or(Json()); }

    // Joins through the room service alone, with no screen, so that a refusal comes back as a
    // Result whose exception kind can be compared.
    Result<RoomModel> joinAs(const QString& userId, const RoomModel& room)
    {
        FirebaseRoomService rooms(*m_rest);
        return waitForTask(rooms.joinRoom(room.code, userId, QStringLiteral("Nouveau"), RoomMember::videoDuration,
                                          QStringLiteral("hash")));
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip the test functions. The database is shared by them all,
    // and each creates its own room in it.
    void initTestCase() { QVERIFY(startDb()); }

    void onlyTheHostHasAMenu()
    {
        RoomMember zoe(*m_rest, QStringLiteral("Zoé"));
        RoomMember leo(*m_rest, QStringLiteral("Léo"), zoe.room);
        // Polled because Léo's arrival has to reach Zoé's screen first; once four entries are
        // there, the next comparison can be immediate.
        QTRY_COMPARE(menuLabels(zoe.state->host()->menuFor(idOf(leo))).size(), 4);
        QCOMPARE(menuLabels(zoe.state->host()->menuFor(idOf(leo))).first(), QStringLiteral("Retirer de la salle"));
        // On the host's own id the menu holds the settings of the whole room, not actions on a
        // member.
        QCOMPARE(
            menuLabels(zoe.state->host()->menuFor(idOf(zoe))),
            (QStringList{QStringLiteral("Verrouiller la salle"), QStringLiteral("Seul l'hôte contrôle la lecture")}));
        QVERIFY(leo.state->host()->menuFor(idOf(zoe)).isEmpty());
        // A guest's action goes nowhere, whatever asks for it.
        QVERIFY(!waitForTask(leo.state->host()->run(HostAction::kick, idOf(zoe))));
        QVERIFY(!waitForTask(leo.state->host()->run(HostAction::lock, idOf(leo))));
        // The false results are backed by the database: no settings node means the lock wrote
        // nothing, and two participants mean the kick removed nobody.
        QVERIFY(read(paths::roomSettings(zoe.room.id)).is_null());
        QCOMPARE(RoomModel::fromJson(read(paths::room(zoe.room.id))).participants.size(), 2);
    }

    void aKickedMemberLeavesAndCannotComeBack()
    {
        RoomMember zoe(*m_rest, QStringLiteral("Zoé"));
        RoomMember leo(*m_rest, QStringLiteral("Léo"), zoe.room);
        const QString leoId = idOf(leo);
        // Both spies are attached before the kick, since a signal emitted earlier would not be
        // counted.
        QSignalSpy removed(leo.state.get(), &RoomScreenState::removedByHost);
        QSignalSpy closed(leo.state.get(), &RoomScreenState::closeRequested);
        // The host's screen lists Léo, by name.
        QTRY_COMPARE(listedOn(zoe), 2);

        QVERIFY(waitForTask(zoe.state->host()->run(HostAction::kick, leoId)));
        QTRY_COMPARE(removed.size(), 1);
        QTRY_COMPARE(closed.size(), 1);
        const RoomModel stored = RoomModel::fromJson(read(paths::room(zoe.room.id)));
        QCOMPARE(stored.participants.size(), 1);
        QCOMPARE(stored.participants[0].id, idOf(zoe));
        QVERIFY(read(paths::member(zoe.room.id, leoId)).is_null());
        // With the key, the user id stands in for the uid.
        QVERIFY(read(paths::roomSettings(zoe.room.id) + u"/banned/" + leoId) == Json(true));
        const QStringList chat =
            messageContents(FirebaseChatService::_messagesFrom(read(paths::roomMessages(zoe.room.id))));
        QVERIFY2(chat.contains(QStringLiteral("Léo a été retiré par l'hôte")), qPrintable(chat.join(u'|')));

        const Result<RoomModel> again = joinAs(leoId, zoe.room);
        QVERIFY(again.isFailure());
        QCOMPARE(exceptionAs<AppException>(again.exception())->kind(), AppException::Kind::RemovedFromRoom);
        // Nor by the way back of a member dropped while still there.
        FirebaseRoomService rooms(*m_rest);
        QVERIFY(!waitForTask(rooms.reenterRoom(zoe.room.id, leoId, QStringLiteral("Léo"), false)));
        // Still one participant: neither attempt put Léo back in the stored list.
        QCOMPARE(RoomModel::fromJson(read(paths::room(zoe.room.id))).participants.size(), 1);
    }

    void aLockedRoomKeepsItsMembersAndNobodyElse()
    {
        RoomMember zoe(*m_rest, QStringLiteral("Zoé"));
        RoomMember leo(*m_rest, QStringLiteral("Léo"), zoe.room);
        QVERIFY(waitForTask(zoe.state->host()->run(HostAction::lock, idOf(zoe))));
        QTRY_VERIFY(leo.state->host()->locked());
        // Locking swaps the first entry for its opposite, so the same place in the menu undoes it.
        QTRY_COMPARE(menuLabels(zoe.state->host()->menuFor(idOf(zoe))).first(),
                     QStringLiteral("Déverrouiller la salle"));

        // One fresh id serves for both attempts, refused while locked and admitted after
        // unlocking, so the lock is the only difference between them.
        const QString stranger = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const Result<RoomModel> refused = joinAs(stranger, zoe.room);
        QVERIFY(refused.isFailure());
        QCOMPARE(exceptionAs<AppException>(refused.exception())->kind(), AppException::Kind::RoomLocked);
        // Léo is already a participant, so the same call that refuses the stranger succeeds for
        // him while the room is locked.
        QVERIFY(joinAs(idOf(leo), zoe.room).isSuccess());

        QVERIFY(waitForTask(zoe.state->host()->run(HostAction::unlock, idOf(zoe))));
        QVERIFY(joinAs(stranger, zoe.room).isSuccess());
    }

    void aHostControlledRoomIgnoresTheGuestsCommands()
    {
        RoomMember zoe(*m_rest, QStringLiteral("Zoé"));
        RoomMember leo(*m_rest, QStringLiteral("Léo"), zoe.room);
        zoe.waitReady();
        leo.waitReady();
        QVERIFY(leo.state->host()->canControlPlayback());
        QVERIFY(waitForTask(zoe.state->host()->run(HostAction::hostOnlyControl, idOf(zoe))));
        // Léo's screen must know of the restriction before he acts, or his commands would still be
        // allowed.
        QTRY_VERIFY(!leo.state->host()->canControlPlayback());
        QCOMPARE(leo.state->host()->controlRefusal(), QStringLiteral("Seul l'hôte contrôle la lecture"));
        QVERIFY(zoe.state->host()->canControlPlayback());

        const auto syncBefore = read(paths::roomSync(zoe.room.id));
        // Two separate routes are tried, the play button's toggle and a seek for the room. Neither
        // may start his player or leave his id on the stored sync.
        leo.state->togglePlayPause();
        waitForTask(leo.state->follower().seekForRoom(30s));
        QVERIFY(!leo.player->commands.contains(QStringLiteral("play")));
        QVERIFY(read(paths::roomSync(zoe.room.id))["updatedByUserId"] != Json(idOf(leo).toStdString()));

        // The host's own command goes to everyone, the guest included.
        zoe.state->togglePlayPause();
        // Léo's player had no "play" command a moment ago, so this one can only follow from Zoé's
        // toggle.
        QTRY_VERIFY(leo.player->commands.contains(QStringLiteral("play")));
        QVERIFY(syncBefore != read(paths::roomSync(zoe.room.id)));

        QVERIFY(waitForTask(zoe.state->host()->run(HostAction::everyoneControls, idOf(zoe))));
        QTRY_VERIFY(leo.state->host()->canControlPlayback());
        QVERIFY(leo.state->host()->controlRefusal().isEmpty());
    }

    void theHostHandsTheRoleToAMemberOfItsChoice()
    {
        RoomMember zoe(*m_rest, QStringLiteral("Zoé"));
        RoomMember leo(*m_rest, QStringLiteral("Léo"), zoe.room);
        RoomMember ana(*m_rest, QStringLiteral("Ana"), zoe.room);
        QTRY_COMPARE(listedOn(zoe), 3);
        QVERIFY(waitForTask(zoe.state->host()->run(HostAction::handOver, idOf(ana))));
        QTRY_VERIFY(ana.state->isHost());
        QTRY_VERIFY(!zoe.state->isHost());
        const RoomModel stored = RoomModel::fromJson(read(paths::room(zoe.room.id)));
        // The role is stored in three places that must agree: hostId, hostName and each
        // participant's isHost flag, which is true for Ana and false for Zoé and Léo.
        QCOMPARE(stored.hostId, idOf(ana));
        QCOMPARE(stored.hostName, QStringLiteral("Ana"));
        for (const ParticipantModel& p : stored.participants)
            QCOMPARE(p.isHost, p.id == idOf(ana));
        // The menu went with the role.
        QTRY_VERIFY(zoe.state->host()->menuFor(idOf(leo)).isEmpty());
        // Léo is the target in both checks because he is neither the old host nor the new one, so
        // only the viewer's role decides whether the menu is empty.
        QTRY_VERIFY(!ana.state->host()->menuFor(idOf(leo)).isEmpty());
        QVERIFY(!leo.state->isHost());
    }
};

QTEST_MAIN(TestHostPowers)
#include "test_host_powers.moc"
