// Drills: the server restarted or stalled in the middle of a session, bad
// records written straight into the database, and a full room joined at once.
// Nothing may be lost that was acknowledged, nothing may freeze, nothing crash.
#include "core/errors/app_exception.h"
#include "data/models/database_paths.h"
#include "data/services/firebase_chat_service.h"
#include "db_client.h"
#include "presentation/screens/room/room_live_data.h"
#include "presentation/widgets/chat_panel_model.h"
#include "room_member.h"
#include "stored_chat_message.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <csignal>
#include <list>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// Messages of the room as stored, by content.
QStringList storedContents(FirebaseRestService& rest, const QString& roomId)
{
    // Reads the room's messages back over REST and through the chat service's own parser, so the
    // drill checks what the server holds and not what a provider still has in memory.
    return messageContents(FirebaseChatService::_messagesFrom(waitForTask(rest.get(paths::roomMessages(roomId)))));
}

} // namespace

// initTestCase starts one server; each drill then makes rooms of its own on it. A drill that kills
// or stops the server has to bring it back before it ends, since the drills after it talk to the
// same process.
class TestFaultDrills : public DbTestCase {
    Q_OBJECT

private:
    // Plays or pauses from `from` and waits until `to` carries out the same
    // command; the time taken from `since` is printed for the record.
    static bool follows(RoomMember& from, RoomMember& to, const QElapsedTimer& since, const char* what)
    {
        // Must be read before the toggle: a sender that is playing will send a pause, a paused one
        // a play. Two calls in a row from the same member therefore try both commands and leave
        // playback as it was.
        const QString command = from.player->isPlaying() ? QStringLiteral("pause") : QStringLiteral("play");
        // An earlier command of the same name would satisfy the wait at once, so the list is
        // emptied before the toggle starts.
        to.player->commands.clear();
        // Started without waiting for its result: what counts is that the other player carries the
        // command out. A failure comes back as false because a QVERIFY in here would only leave
        // the helper, not the drill.
        startTask(from.state->follower()._togglePlayPause());
        if (!QTest::qWaitFor([&] { return to.player->commands.contains(command); }, 20000))
            return false;
        // The timer is not reset between calls, so a second call's figure includes the time the
        // first one took.
        qInfo("%s: %s followed %lld ms after the fault ended", what, qPrintable(command), since.elapsed());
        return true;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startDb()); }

    void serverRestartMidSession()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        host.waitReady();
        guest.waitReady();
        FirebaseChatService& chat = host.container.firebaseChatServiceProvider();
        QStringList acknowledged;
        // Only texts the server accepted are kept for the final check. The count of five
        // afterwards makes sure that check does not pass over an empty list.
        for (int i = 0; i < 5; ++i) {
            const QString text = QStringLiteral("avant %1").arg(i);
            if (waitForTask(chat.sendMessage(text, host.room.id, QStringLiteral("zoe"), QStringLiteral("Zoé")))
                    .isSuccess())
                acknowledged.append(text);
        }
        QCOMPARE(acknowledged.size(), 5);

        // Comes straight after the fifth acknowledgement, with no pause, so a message acknowledged
        // but not yet kept by the server would be missing at the end.
        m_server.kill();
        // Messages sent while the server is down are refused, not acknowledged.
        QVERIFY(waitForTask(chat.sendMessage(QStringLiteral("pendant"), host.room.id, QStringLiteral("zoe"),
                                             QStringLiteral("Zoé")))
                    .isFailure());
        QVERIFY(m_server.start());
        QElapsedTimer restarted;
        restarted.start();

        QVERIFY(follows(host, guest, restarted, "after restart"));
        QVERIFY(follows(host, guest, restarted, "after restart"));
        // Both now poll: a guest's command must outlive the host's heartbeats.
        QVERIFY(follows(guest, host, restarted, "after restart, from the guest"));
        QVERIFY(follows(guest, host, restarted, "after restart, from the guest"));
        for (const QString& text : acknowledged)
            QVERIFY2(storedContents(*m_rest, host.room.id).contains(text), qPrintable(text));
    }

    void serverStalledKeepsTheWindowDrawing()
    {
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        host.waitReady();
        guest.waitReady();

        QQuickWindow window;
        window.resize(200, 200);
        // Something that changes every frame, so the window must keep drawing.
        auto* spinner = new QQuickItem(window.contentItem());
        int frames = 0;
        // With a threaded render loop frameSwapped comes from the render thread. Naming the window
        // as context brings the lambda to the window's own thread, so `frames` and the spinner are
        // touched from there alone. Each swap asks for the next frame, and the chain stands still
        // when the event loop is blocked.
        connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
            ++frames;
            spinner->setRotation(spinner->rotation() + 1);
            window.update();
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // A stopped process keeps its sockets open, so requests hang instead of being refused as
        // they are after a kill. That is what puts the time limits to the test.
        QCOMPARE(::kill(pid_t(m_server.pid()), SIGSTOP), 0);
        QElapsedTimer stalled;
        stalled.start();
        // A write during the stall fails at its time limit, while the window draws on.
        auto write = startTask(host.state->follower()._togglePlayPause());
        const int framesBefore = frames;
        // Waiting turns the event loop, which the frames need too: a write that blocked this
        // thread would leave the count where it was.
        QVERIFY(QTest::qWaitFor([&] { return write->done; }, 15000));
        qInfo("the write gave up after %lld ms; %d frames were drawn meanwhile", stalled.elapsed(),
              frames - framesBefore);
        QVERIFY(frames - framesBefore > 10);
        // Fills the stall up to ten seconds: a write that gave up after 4000 ms leaves 6000 to
        // wait, one that took 12000 leaves none.
        QTest::qWait(int(std::max<qint64>(0, 10000 - stalled.elapsed())));
        QCOMPARE(::kill(pid_t(m_server.pid()), SIGCONT), 0);
        QElapsedTimer resumed;
        resumed.start();

        // Whatever the stall left, both follow the next commands.
        QVERIFY(follows(host, guest, resumed, "after the stall"));
        QVERIFY(follows(host, guest, resumed, "after the stall"));
    }

    void badRecordsAreSurvived()
    {
        ProviderContainer viewer(*m_rest, {});
        waitForTask(viewer.userSessionProvider().signIn(QStringLiteral("Zoé")));
        const Json participant = {
            {"id", "a"}, {"name", "Ana"}, {"joinedAt", "2026-01-01T10:00:00.000"}, {"isHost", true}, {"isReady", true}};
        // An array's place taken by an object makes the whole record unreadable.
        const struct {
            const char* id;
            Json room;
            bool readable;
        } rooms[] = {
            {"wrong-types", Json{{"id", 5}, {"code", true}, {"hostId", Json::array()}, {"participants", "x"}}, false},
            {"participants-object",
             Json{{"id", "participants-object"},
                  {"code", "ABCDEF"},
                  {"hostId", "a"},
                  {"hostName", "Ana"},
                  {"videoHash", "h"},
                  {"videoDuration", 1000},
                  {"participants", Json{{"a", participant}}},
                  {"createdAt", "2026-01-01T10:00:00.000"},
                  {"isActive", true}},
             false},
            {"valid",
             Json{{"id", "valid"}, {"code", "ABCDEG"}, {"hostId", "a"}, {"participants", Json::array({participant})}},
             true},
        };
        // A list builds each element in place and never moves it, so the objects stay valid while
        // more are added.
        std::list<RoomLiveData> live;
        for (const auto& room : rooms) {
            // The record is stored before the live data is pointed at it, so the first read meets
            // the bad record and not an absent room.
            QVERIFY(waitForTask(m_rest->put(paths::room(QString::fromLatin1(room.id)), room.room)));
            RoomLiveData& data = live.emplace_back();
            data.setContainer(&viewer);
            data.setRoomId(QString::fromLatin1(room.id));
        }
        // An unreadable record must end the loading as well, or the screen would wait for ever.
        QTRY_VERIFY(std::ranges::none_of(live, &RoomLiveData::loading));
        // Walks in step with `rooms`, as both were filled in the same order.
        auto shown = live.begin();
        for (const auto& room : rooms) {
            QVERIFY2(shown->hasRoom() == room.readable, room.id);
            QCOMPARE(shown->participantCount(), room.readable ? 1 : 0);
            ++shown;
        }

        // A sync record with text for its position reaches a guest's engine and is ignored.
        RoomMember host(*m_rest, QStringLiteral("Zoé"));
        RoomMember guest(*m_rest, QStringLiteral("Léo"), host.room);
        host.waitReady();
        guest.waitReady();
        QVERIFY(waitForTask(m_rest->put(paths::roomSync(host.room.id), Json{{"playbackState", "playing"},
                                                                            {"positionMs", "douze"},
                                                                            {"updatedByUserId", "x"},
                                                                            {"sequenceNumber", 99},
                                                                            {"commandType", "play"}})));
        QTest::qWait(500); // a wrongly applied record would have started the player by now
        QVERIFY2(!guest.player->commands.contains(QStringLiteral("play")),
                 qPrintable(guest.player->commands.join(u',')));
        QElapsedTimer written;
        written.start();
        QVERIFY(follows(host, guest, written, "after a bad sync record"));

        // Chat: a numeric content, a 1 MB message and 10,000 messages in one room.
        Json messages = Json::object();
        // Ids are padded to five digits, m00000 to m09999, so their text order is their numeric
        // order and the two odd messages below sort after them.
        for (int i = 0; i < 10000; ++i) {
            const std::string id = QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0')).toStdString();
            messages[id] = Json{{"id", id},
                                {"roomId", "big"},
                                {"senderId", "bob"},
                                {"senderName", "Bob"},
                                {"content", "ligne " + std::to_string(i)},
                                {"sentAt", "2026-03-01T09:00:00.000"},
                                {"type", "text"}};
        }
        messages["m99998"] = messages["m00000"];
        messages["m99998"]["content"] = 42;
        messages["m99999"] = messages["m00001"];
        messages["m99999"]["content"] = std::string(1 << 20, 'x');
        // Written in slices, each well within a request's time limit on a busy machine.
        for (auto it = messages.begin(); it != messages.end();) {
            // The inner loop moves the shared iterator on. The 10,002 records make 21 patches, the
            // last of two, and each adds to the room without replacing the earlier slices.
            Json slice = Json::object();
            for (int n = 0; n < 500 && it != messages.end(); ++n, ++it)
                slice[it.key()] = it.value();
            QVERIFY(waitForTask(m_rest->patch(paths::roomMessages(QStringLiteral("big")), slice)));
        }
        ChatPanelModel panel;
        panel.setContainer(&viewer);
        panel.setRoomId(QStringLiteral("big"));
        QTRY_VERIFY_WITH_TIMEOUT(!panel.loading(), 20000);
        QVERIFY(panel.count() > 0);
        const QModelIndex last = panel.index(panel.count() - 1);
        // The last row being the 1 MB message, 1,048,576 characters, shows that the numeric
        // content just before it did not stop the reading.
        QCOMPARE(panel.data(last, ChatPanelModel::ContentRole).toString().size(), 1 << 20);
    }

    // The host already holds a place, so of ten guests nine fill the room to ten and one is turned
    // away. Which one depends on the race.
    void tenJoinAtOnceAndAnEleventhIsRefused()
    {
        RoomMember host(*m_rest, QStringLiteral("Hôte"));
        std::list<ProviderContainer> guests;
        std::vector<std::shared_ptr<const task_wait_detail::Outcome<Result<RoomModel>>>> joins;
        for (int i = 0; i < 10; ++i) {
            ProviderContainer& guest = guests.emplace_back(*m_rest, ProviderContainer::Options{});
            waitForTask(guest.userSessionProvider().signIn(QStringLiteral("Invité %1").arg(i)));
            const UserSessionModel session = *guest.userSessionProvider().state();
            // Started, not awaited: waiting here would make the joins follow one another and never
            // compete for the last place.
            joins.push_back(startTask(guest.firebaseRoomServiceProvider().joinRoom(
                host.room.code, session.id, session.name, RoomMember::videoDuration, QStringLiteral("hash"))));
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::all_of(joins, [](const auto& join) { return join->done; }), 30000);
        const auto joined = std::ranges::count_if(joins, [](const auto& join) { return join->value->isSuccess(); });
        QCOMPARE(joined, 9);
        for (const auto& join : joins) {
            // The loser must learn that the room is full, and not get some other error from the
            // competing writes.
            if (join->value->isFailure())
                QVERIFY(exceptionAs<RoomFullException>(join->value->exception()) != nullptr);
        }
        // Counted in the stored record, because joins that overwrote one another could each report
        // success and still lose a participant.
        const RoomModel stored = RoomModel::fromJson(*waitForTask(m_rest->get(paths::room(host.room.id))));
        QCOMPARE(stored.participants.size(), 10);
    }
};

// The stall drill opens a real window, so the main has to create a GUI application;
// QTEST_GUILESS_MAIN would not do.
QTEST_MAIN(TestFaultDrills)
#include "test_fault_drills.moc"
