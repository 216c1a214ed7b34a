// The provider container: one of each service, and stream families kept per
// room, as the room screens read them.
#include "core/database/firebase_rest_service.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/firebase_room_service.h"
#include "data/services/sync/sync_engine_service.h"
#include "data/services/user_session_notifier.h"
#include "data/services/user_session_service.h"
#include "db_client.h"
#include "presentation/providers/provider_container.h"
#include "presentation/providers/video_state_notifier.h"
#include "presentation/screens/room/room_live_data.h"
#include "raw_http.h"
#include "stdout_capture.h"
#include "task_wait.h"

#include <QSignalSpy>
#include <QTest>

using namespace quorvel;
using namespace std::chrono_literals;

// Checks the container through which the screens reach their services. Repeated accessor calls
// must yield the same object, and the room and chat streams are kept by room id, so a later visit
// finds the stream already running. The stream tests write through the room service and then wait
// for the change to come back from the database, which ties both ends together. The last test
// destroys a container while its sync session holds a database stream and watches, from outside,
// for that stream to be released.
class TestProviders : public DbTestCase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(startDb()); }

    void entriesAreBuiltOnceAndShared()
    {
        ProviderContainer container(*m_rest, {});
        // Addresses are compared, because equal values would not prove that the second call
        // returned the same object.
        QCOMPARE(&container.firebaseRoomServiceProvider(), &container.firebaseRoomServiceProvider());
        QCOMPARE(&container.firebaseChatServiceProvider(), &container.firebaseChatServiceProvider());
        QCOMPARE(&container.syncEngineServiceProvider(), &container.syncEngineServiceProvider());
        QCOMPARE(&container.userSessionProvider(), &container.userSessionProvider());
        QCOMPARE(&container.fileHashServiceProvider(), &container.fileHashServiceProvider());
        QCOMPARE(&container.videoStateProvider(), &container.videoStateProvider());
        // Has to come before signIn, which fills the session.
        QVERIFY(!container.userSessionProvider().state());

        waitForTask(container.userSessionProvider().signIn(QStringLiteral("Zoé")));
        QCOMPARE(container.userSessionServiceProvider().currentSession(), container.userSessionProvider().state());
    }

    void videoStateResetsToTheInitialState()
    {
        VideoStateNotifier video;
        QSignalSpy changes(&video, &VideoStateNotifier::changed);
        video.setReady();
        video.setDuration(90s);
        video.setPosition(12s);
        video.setPlaying(true);
        QCOMPARE(video.state(), (VideoPlayerState{12s, 90s, true, true}));
        // Four setters, each moving one field away from its initial value, give four signals. The
        // count is read before reset() so that a signal from the reset cannot enter it.
        QCOMPARE(changes.count(), 4);
        video.reset();
        QCOMPARE(video.state(), VideoPlayerState{});
        // After a reset the duration is unknown, which is not the same as a video of zero length.
        QCOMPARE(video.state().duration, std::nullopt);
    }

    void streamFamiliesKeepOneSubscriptionPerRoom()
    {
        ProviderContainer container(*m_rest, {});
        auto& rooms = container.firebaseRoomServiceProvider();
        const RoomModel room =
            waitForTask(rooms.createRoom(QStringLiteral("h"), QStringLiteral("H"), 60s, QStringLiteral("hash"))).data();

        RoomStream& first = container.roomStreamProvider(room.id);
        QCOMPARE(&container.roomStreamProvider(room.id), &first);
        QVERIFY(&container.roomStreamProvider(QStringLiteral("other")) != &first);
        QCOMPARE(&container.chatMessagesProvider(room.id), &container.chatMessagesProvider(room.id));

        // Holds because nothing has run the event loop since the stream was asked for; the first
        // value can only arrive during the wait that follows.
        QVERIFY(first.isLoading());
        QTRY_VERIFY(!first.isLoading());
        QCOMPARE(first.value()->value(), room);

        // A later visit sees the last value at once and keeps following.
        RoomStream& again = container.roomStreamProvider(room.id);
        QVERIFY(!again.isLoading());
        // The join goes through the service and not the stream, so the second participant can
        // reach the stream only by way of the database.
        waitForTask(rooms.joinRoom(room.code, QStringLiteral("g"), QStringLiteral("G"), 60s, QStringLiteral("hash")));
        QTRY_COMPARE(again.value()->value().participants.size(), 2);

        ChatMessagesStream& chat = container.chatMessagesProvider(room.id);
        QTRY_VERIFY(!chat.isLoading());
        // Nobody has written a message: a loaded chat without messages is an empty list, no longer
        // a loading one.
        QVERIFY(chat.value()->isEmpty());
    }

    // What both faces show of the roster: names in list order, and the
    // members named by id, an id missing from the record standing for itself.
    void theRoomsLiveDataNamesItsMembers()
    {
        ProviderContainer container(*m_rest, {});
        auto& rooms = container.firebaseRoomServiceProvider();
        const RoomModel room =
            waitForTask(rooms.createRoom(QStringLiteral("h"), QStringLiteral("Héloïse"), 60s, QStringLiteral("hash")))
                .data();
        RoomLiveData live;
        live.setContainer(&container);
        live.setRoomId(room.id);
        // Deliberately not in roster order (h, then g), so the checks below tell the order of the
        // argument from the order of the list.
        const QStringList ids = {QStringLiteral("g"), QStringLiteral("gone"), QStringLiteral("h")};
        QVERIFY(live.loading());
        QCOMPARE(live.participantNames(), QStringList());
        // Before the first record arrives every id is missing from it, so all three stand for
        // themselves.
        QCOMPARE(live.namesOf(ids), ids);

        waitForTask(
            rooms.joinRoom(room.code, QStringLiteral("g"), QStringLiteral("Gaël"), 60s, QStringLiteral("hash")));
        // Waits for the count and not for the end of loading, since a first record may still hold
        // the host alone.
        QTRY_COMPARE(live.participantCount(), 2);
        QCOMPARE(live.participantNames(), (QStringList{QStringLiteral("Héloïse"), QStringLiteral("Gaël")}));
        QCOMPARE(live.namesOf(ids),
                 (QStringList{QStringLiteral("Gaël"), QStringLiteral("gone"), QStringLiteral("Héloïse")}));
    }

    void disposingTheContainerEndsTheSyncSession()
    {
        // Room for one stream only: the one the session follows the room's
        // playback state on, until it ends.
        DbServer oneStream({QStringLiteral("--max-streams"), QStringLiteral("1")});
        QVERIFY(oneStream.start());
        const std::unique_ptr<FirebaseRestService> rest = restClientFor(oneStream);
        const rawhttp::Endpoint endpoint = rawhttp::endpointOf(oneStream);
        // Probes for a free slot with a stream on an unrelated path. The probe is a temporary,
        // gone when the statement ends, so it does not keep the only slot for itself.
        const auto streamAccepted = [&endpoint] {
            return rawhttp::Stream(endpoint, "/elsewhere.json").head().status == 200;
        };

        // Declared after the client it uses, so a check that fails early still destroys the
        // container first.
        auto container = std::make_unique<ProviderContainer>(*rest, ProviderContainer::Options{});
        container->syncEngineServiceProvider().initialize(true, {}, QStringLiteral("room"), QStringLiteral("u"),
                                                          QStringLiteral("U"));
        // The session must hold the slot before the container goes; otherwise the final check
        // would pass without any stream having been released.
        QTRY_VERIFY_WITH_TIMEOUT(!streamAccepted(), 10000);
        // Starts after initialize(), because the captured text is compared whole and may hold only
        // what the disposal prints.
        StdoutCapture capture;
        container.reset();
        QCOMPARE(capture.text(), QStringLiteral("ℹ️  [INFO] SyncEngine disposed\n"));
        // Retried, as the server may take a moment to notice that the stream has closed.
        QTRY_VERIFY_WITH_TIMEOUT(streamAccepted(), 10000);

        // A container whose engine was never built has nothing to end.
        StdoutCapture quiet;
        // The temporary container is destroyed at the end of this statement, so anything its
        // destruction prints is captured before the comparison.
        ProviderContainer(*m_rest, {}).firebaseRoomServiceProvider();
        QCOMPARE(quiet.text(), QString());
    }
};

QTEST_GUILESS_MAIN(TestProviders)
#include "test_providers.moc"
