// Records others may write to a room, made to break it: two real `quorvel
// --headless` participants on quorvel-db go on syncing, joining and logging
// safely after each; and a stream that never ends its event is let go.
#include "core/database/firebase_rest_service.h"
#include "data/models/database_paths.h"
#include "db_client.h"
#include "headless_process.h"
#include "scripted_http_server.h"
#include "stdout_capture.h"
#include "task_wait.h"
#include "video_clips.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>
#include <memory>

using Json = quorvel::Json;
using namespace quorvel;

namespace {

// Terminal controls in a name: a window title and a colour, were they obeyed.
const QString hostileName = QString::fromUtf8("\x1b]0;PWNED\x07\x1b[31mX");

} // namespace

class TestHostileRecords : public DbTestCase {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_clip;
    QString m_keyFile;
    std::vector<std::unique_ptr<HeadlessProcess>> m_participants;

    HeadlessProcess* participant(const QString& name, const QStringList& arguments)
    {
        auto& process = m_participants.emplace_back(std::make_unique<HeadlessProcess>(name));
        process->start(QStringList{QStringLiteral("--headless"), QStringLiteral("--database-url"),
                                   m_server.baseUrl().toString(), QStringLiteral("--api-key-file"), m_keyFile,
                                   QStringLiteral("--name"), name} +
                       arguments);
        return process.get();
    }

    // Alice's room with Bob in it, both ready; the room's id and code.
    std::optional<std::pair<std::string, std::string>> roomOfTwo(HeadlessProcess*& alice, HeadlessProcess*& bob,
                                                                 const QString& bobName)
    {
        alice = participant(QStringLiteral("Alice"), {QStringLiteral("--create"), m_clip});
        const auto joined = alice->await(headlessEvent("joined", {{"role", "host"}}));
        if (!joined || !alice->await(headlessEvent("ready")))
            return std::nullopt;
        const std::string code = (*joined)["code"];
        bob = participant(bobName, {QStringLiteral("--join"), QString::fromStdString(code), m_clip});
        if (!bob->await(headlessEvent("ready")) || !alice->await(headlessEvent("participants", {{"count", 2}})))
            return std::nullopt;
        return std::pair{std::string((*joined)["roomId"]), code};
    }

    // A command of each moves the other's player. (Which state of the room a
    // player applies last is not fixed: a play followed at once by the host's
    // heartbeat may reach it as that heartbeat.)
    static bool syncsBothWays(HeadlessProcess& alice, HeadlessProcess& bob)
    {
        bob.mark();
        alice.send({{"command", "play"}});
        if (!bob.await(headlessEvent("playback", {{"playing", true}})))
            return false;
        alice.mark();
        bob.send({{"command", "pause"}});
        return alice.await(headlessEvent("playback", {{"playing", false}})).has_value();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startDb());
        m_clip = makeClip(QDir(m_dir.path()), QStringLiteral("film.mkv"), 30);
        m_keyFile = m_dir.filePath(QStringLiteral("key"));
        QFile key(m_keyFile);
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write("test-key\n");
    }

    void cleanup() { dropParticipantsShowingLogsOnFailure(m_participants); }

    void theRoomOutlivesEachHostileRecord()
    {
        const struct {
            const char* what;
            QString bobName;
            // Writes the record into the room, as anyone with its code can.
            std::function<void(FirebaseRestService& rest, const QString& roomId)> write;
            // What still works after it.
            std::function<bool(TestHostileRecords& test, HeadlessProcess& alice, HeadlessProcess& bob,
                               const std::string& code)>
                stillWorks;
        } cases[] = {
            {"a sequence number that would rank above every later one", QStringLiteral("Bob"),
             [](FirebaseRestService& rest, const QString& roomId) {
                 const Json record = {{"roomId", roomId.toStdString()},
                                      {"playbackState", "paused"},
                                      {"positionMs", 1000},
                                      {"serverTimestampMs", 1},
                                      {"updatedByUserId", "d2d6cc2a-8b57-4a44-9d4b-9d9e8b1e1a11"},
                                      {"updatedByUserName", "Mallory"},
                                      {"sequenceNumber", std::numeric_limits<std::int64_t>::max() / 2},
                                      {"commandType", "pause"}};
                 QVERIFY(waitForTask(rest.put(paths::roomSync(roomId), record)));
             },
             [](TestHostileRecords&, HeadlessProcess& alice, HeadlessProcess& bob, const std::string&) {
                 return syncsBothWays(alice, bob);
             }},
            {"a participant list with a gap", QStringLiteral("Bob"),
             [](FirebaseRestService& rest, const QString& roomId) {
                 const auto list = waitForTask(rest.get(paths::room(roomId) + u"/participants"));
                 QVERIFY(list && list->is_array() && list->size() == 2);
                 QVERIFY(waitForTask(
                     rest.put(paths::room(roomId) + u"/participants", Json{{"0", (*list)[0]}, {"9", (*list)[1]}})));
             },
             [](TestHostileRecords& test, HeadlessProcess& alice, HeadlessProcess& bob, const std::string& code) {
                 for (HeadlessProcess* p : {&alice, &bob})
                     p->mark();
                 HeadlessProcess* carol = test.participant(
                     QStringLiteral("Carol"), {QStringLiteral("--join"), QString::fromStdString(code), test.m_clip});
                 return carol->await(headlessEvent("joined", {{"role", "guest"}})) &&
                        alice.await(headlessEvent("participants", {{"count", 3}})) &&
                        bob.await(headlessEvent("participants", {{"count", 3}})) && syncsBothWays(alice, bob);
             }},
            {"terminal controls in a name", hostileName, [](FirebaseRestService&, const QString&) {},
             [](TestHostileRecords&, HeadlessProcess& alice, HeadlessProcess& bob, const std::string&) {
                 // Bob's log names him; Alice's names the one who paused.
                 if (!syncsBothWays(alice, bob))
                     return false;
                 const QByteArray shown = "\\x1B]0;PWNED\\x07\\x1B[31mX";
                 return bob.log().contains(shown) && !bob.log().contains('\x1b') && !alice.log().contains('\x1b');
             }},
        };
        for (const auto& c : cases) {
            HeadlessProcess* alice = nullptr;
            HeadlessProcess* bob = nullptr;
            const auto room = roomOfTwo(alice, bob, c.bobName);
            QVERIFY2(room, c.what);
            c.write(*m_rest, QString::fromStdString(room->first));
            QVERIFY2(c.stillWorks(*this, *alice, *bob, room->second), c.what);
            // Each keeps answering.
            for (HeadlessProcess* p : {alice, bob}) {
                p->mark();
                p->send({{"command", "status"}});
                QVERIFY2(p->await(headlessEvent("status")), c.what);
            }
            dropParticipantsShowingLogsOnFailure(m_participants);
        }
    }

    // A server (or anyone on a plain-http path) that sends one event without
    // end: the stream is given up as broken and the watch polls instead.
    void anEndlessEventBreaksTheStream()
    {
        ScriptedHttpServer server;
        server.route("/rooms/r/sync.json", {ScriptedHttpServer::streamOrRead(ScriptedHttpServer::eventStream(),
                                                                             ScriptedHttpServer::json(200, "null"))});
        FirebaseRestService rest(FirebaseRestSettings{.server = {server.baseUrl(), QStringLiteral("k")}});
        StdoutCapture capture;
        const auto watch = rest.watch(QStringLiteral("rooms/r/sync"));
        QTRY_VERIFY(!server.requests().isEmpty());
        const QPointer<QTcpSocket> stream = server.requests().first().socket;
        QVERIFY(stream);
        stream->write("event: put\ndata: {\"path\":\"/\",\"data\":\"");
        const QByteArray megabyte(1 << 20, 'x');
        // Up to 40 MiB, a little at a time as a server would send it.
        for (int sent = 0; sent < 40 && stream && stream->state() == QAbstractSocket::ConnectedState; ++sent) {
            stream->write(megabyte);
            QTRY_VERIFY(!stream || stream->bytesToWrite() == 0);
        }
        QTRY_VERIFY(capture.text().contains(QStringLiteral(
            "⚠️  [WARN] SSE échoué, bascule polling: Event stream: an event larger than 32 MiB\n")));
        QTRY_VERIFY(std::any_of(server.requests().cbegin(), server.requests().cend(),
                                [](const RecordedRequest& r) { return !ScriptedHttpServer::isStreamRequest(r); }));
    }
};

QTEST_GUILESS_MAIN(TestHostileRecords)
#include "test_hostile_records.moc"
