// Watch parties of real `quorvel --headless` processes on one quorvel-db:
// what one participant does reaches the others, and each way out of a run
// ends with its own exit code.
#include "core/database/firebase_rest_service.h"
#include "data/models/chat_message_model.h"
#include "data/models/database_paths.h"
#include "db_server.h"
#include "headless_process.h"
#include "task_wait.h"
#include "video_clips.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using Json = quorvel::Json;
using namespace std::chrono_literals;

namespace {

const QString accessKey = QStringLiteral("party-key-4f1c");

// Under AddressSanitizer a process's memory is mostly the sanitizer's own
// (shadow, quarantine), which says nothing of what the client holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memoryIsTheClients = false;
#else
constexpr bool memoryIsTheClients = true;
#endif

// The most memory the process has held so far, in MB; -1 when unknown.
double peakResidentMegabytes(qint64 processId)
{
    QFile status(u"/proc/" % QString::number(processId) % u"/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Sends every write at once and waits for them all; true when all landed.
QCoro::Task<bool> putAtOnce(quorvel::FirebaseRestService& rest, std::vector<std::pair<QString, Json>> writes)
{
    std::vector<QCoro::Task<bool>> sent;
    for (auto& [path, value] : writes)
        sent.push_back(rest.put(path, std::move(value)));
    bool landed = true;
    for (auto& put : sent)
        landed = co_await std::move(put) && landed;
    co_return landed;
}

} // namespace

class TestHeadlessParty : public QObject {
    Q_OBJECT

private:
    // Declared first and so destroyed last: the folder with the clips and the key outlives the
    // server and the processes that use them.
    QTemporaryDir m_dir;
    QString m_clip;
    QString m_otherClip;
    QString m_keyFile;
    // Created only in initTestCase, since its arguments name a key file that does not exist before
    // then.
    std::unique_ptr<DbServer> m_server;
    // The test's participants, killed after it if still running.
    std::vector<std::unique_ptr<HeadlessProcess>> m_participants;

    // A participant started with the test's database and key.
    HeadlessProcess* participant(const QString& name, QStringList arguments)
    {
        // The vector holds pointers, so the process returned here stays valid when later
        // participants make the vector grow.
        auto& process = m_participants.emplace_back(std::make_unique<HeadlessProcess>(name));
        process->start(QStringList{QStringLiteral("--headless"), QStringLiteral("--database-url"),
                                   m_server->baseUrl().toString(), QStringLiteral("--api-key-file"), m_keyFile} +
                       arguments);
        return process.get();
    }

    HeadlessProcess* host(const QString& name)
    {
        // The room's code is not known yet; the tests read it from the host's "joined" event and
        // hand it to the guests.
        return participant(name, {QStringLiteral("--name"), name, QStringLiteral("--create"), m_clip});
    }

    HeadlessProcess* guest(const QString& name, const std::string& code)
    {
        // The guest opens the same clip as the host, since a different file is refused at the
        // door.
        return participant(
            name, {QStringLiteral("--name"), name, QStringLiteral("--join"), QString::fromStdString(code), m_clip});
    }

    // Alice hosts a room that Bob joins, both with the clip open; nothing
    // when either did not get that far.
    struct TwoInARoom {
        HeadlessProcess* alice;
        HeadlessProcess* bob;
        Json joined;
    };
    std::optional<TwoInARoom> aliceAndBob()
    {
        HeadlessProcess* alice = host(QStringLiteral("Alice"));
        const auto joined = alice->await(headlessEvent("joined", {{"role", "host"}}));
        if (!joined || !alice->await(headlessEvent("ready")))
            return std::nullopt;
        HeadlessProcess* bob = guest(QStringLiteral("Bob"), (*joined)["code"]);
        if (!bob->await(headlessEvent("ready")))
            return std::nullopt;
        return TwoInARoom{alice, bob, *joined};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Thirty seconds leave the film running while the play and pause commands go round. The
        // second clip has another length and serves only as the wrong file.
        m_clip = makeClip(QDir(m_dir.path()), QStringLiteral("film.mkv"), 30);
        m_otherClip = makeClip(QDir(m_dir.path()), QStringLiteral("autre.mkv"), 3);
        m_keyFile = m_dir.filePath(QStringLiteral("key"));
        QFile key(m_keyFile);
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(accessKey.toUtf8() + '\n');
        // Closed before the server starts, so that the key has left the buffer and is in the file
        // when it is read.
        key.close();
        // The server refuses anyone without the key.
        m_server = std::make_unique<DbServer>(QStringList{QStringLiteral("--access-key-file"), m_keyFile});
        QVERIFY(m_server->start());
    }

    // Runs after each test function, even one that stopped at a failed check, so no participant is
    // carried over into the next.
    void cleanup() { dropParticipantsShowingLogsOnFailure(m_participants); }

    void threeParticipantsFollowEachOther()
    {
        const auto alice = host(QStringLiteral("Alice"));
        const auto joined = alice->await(headlessEvent("joined", {{"role", "host"}}));
        QVERIFY(joined);
        const std::string code = (*joined)["code"];
        QVERIFY(alice->await(headlessEvent("ready")));

        const auto bob = guest(QStringLiteral("Bob"), code);
        const auto carol = guest(QStringLiteral("Carol"), code);
        for (HeadlessProcess* p : {bob, carol}) {
            QVERIFY(p->await(
                headlessEvent("joined", {{"role", "guest"}, {"code", code}, {"roomId", (*joined)["roomId"]}})));
            QVERIFY(p->await(headlessEvent("ready")));
        }
        // The guests join at the same time, in either order.
        for (HeadlessProcess* p : {alice, bob, carol}) {
            const auto everyone = p->await(headlessEvent("participants", {{"count", 3}}));
            QVERIFY2(everyone, qPrintable(p->name()));
            const Json& names = (*everyone)["names"];
            QVERIFY(names == Json({"Alice", "Bob", "Carol"}) || names == Json({"Alice", "Carol", "Bob"}));
        }

        // A guest's play starts everyone.
        for (HeadlessProcess* p : {alice, bob, carol})
            p->mark();
        bob->send({{"command", "play"}});
        QVERIFY(bob->await(headlessEvent("playback", {{"playing", true}})));
        for (HeadlessProcess* p : {alice, carol}) {
            QVERIFY2(p->await(headlessEvent("sync", {{"command", "play"}, {"by", "Bob"}})), qPrintable(p->name()));
            QVERIFY2(p->await(headlessEvent("playback", {{"playing", true}})), qPrintable(p->name()));
        }

        // Another guest's pause stops everyone.
        for (HeadlessProcess* p : {alice, bob, carol})
            p->mark();
        carol->send({{"command", "pause"}});
        QVERIFY(carol->await(headlessEvent("playback", {{"playing", false}})));
        for (HeadlessProcess* p : {alice, bob}) {
            QVERIFY2(p->await(headlessEvent("sync", {{"command", "pause"}, {"by", "Carol"}})), qPrintable(p->name()));
            QVERIFY2(p->await(headlessEvent("playback", {{"playing", false}})), qPrintable(p->name()));
        }
        // A pause when paused changes nothing and says so.
        carol->mark();
        carol->send({{"command", "pause"}});
        QVERIFY(carol->await(headlessEvent("playback", {{"playing", false}})));

        alice->send({{"command", "say"}, {"text", "Bonsoir à tous 🎬"}});
        for (HeadlessProcess* p : {alice, bob, carol}) {
            QVERIFY2(
                p->await(headlessEvent("chat", {{"from", "Alice"}, {"text", "Bonsoir à tous 🎬"}, {"system", false}})),
                qPrintable(p->name()));
        }

        bob->mark();
        bob->send({{"command", "status"}});
        const auto status = bob->await(headlessEvent("status"));
        QVERIFY(status);
        QVERIFY((*status)["role"] == "guest");
        QVERIFY((*status)["playing"] == false);
        QVERIFY((*status)["participants"] == 3);
        QVERIFY((*status)["positionMs"].is_number_integer());
        QVERIFY((*status)["driftMs"].is_number_integer());
        // What the drift is measured against, known once a state and a
        // clock probe have come.
        QVERIFY((*status)["roomPositionMs"].is_number_integer());
        QVERIFY((*status)["clockOffsetUs"].is_number_integer());

        // A line that is no command is answered and changes nothing.
        bob->mark();
        bob->sendLine("pause please");
        QVERIFY(bob->await(
            headlessEvent("error", {{"message", "Ligne illisible : un objet JSON par ligne est attendu."}})));

        // SIGTERM leaves the room properly: the others see the notice and the count drop.
        for (HeadlessProcess* p : {alice, bob})
            p->mark();
        carol->signal(SIGTERM);
        QCOMPARE(carol->waitForExit(), 0);
        QCOMPARE(carol->events().back().value("event", std::string()), "left");
        for (HeadlessProcess* p : {alice, bob}) {
            QVERIFY2(p->await(headlessEvent("chat", {{"text", "Carol a quitté la salle"}, {"system", true}})),
                     qPrintable(p->name()));
            QVERIFY2(p->await(headlessEvent("participants", {{"count", 2}, {"names", {"Alice", "Bob"}}})),
                     qPrintable(p->name()));
        }

        bob->send({{"command", "leave"}});
        QCOMPARE(bob->waitForExit(), 0);
        alice->signal(SIGINT);
        QCOMPARE(alice->waitForExit(), 0);

        // Standard output held nothing but event lines, each with a name and a time.
        for (HeadlessProcess* p : {alice, bob, carol}) {
            QVERIFY2(p->strayLines().isEmpty(), p->strayLines().value(0).constData());
            for (const Json& e : p->events())
                QVERIFY(e["event"].is_string() && e["t"].is_number_integer());
        }
    }

    // The host's player is where the room is: its seek moves everyone at
    // once, as a command. A guest's moves its own player only, and the room
    // brings it back in step.
    // The roster tells each member's player as it goes: ready once open,
    // playing once the room plays.
    void theParticipantsEventTellsEachPlayersState()
    {
        const auto statesAre = [](const char* state) {
            return [state](const Json& event) {
                if (event.value("event", std::string()) != "participants" || event.value("count", 0) != 2)
                    return false;
                const Json& members = event["members"];
                return members.size() == 2 && std::all_of(members.begin(), members.end(), [state](const Json& member) {
                           return member.value("state", Json()) == state && member["offsetMs"].is_number();
                       });
            };
        };
        const auto alice = host(QStringLiteral("Alice"));
        const auto joined = alice->await(headlessEvent("joined", {{"role", "host"}}));
        QVERIFY(joined);
        const auto bob = guest(QStringLiteral("Bob"), (*joined)["code"]);
        for (HeadlessProcess* p : {alice, bob})
            QVERIFY2(p->await(statesAre("ready")), qPrintable(p->name()));

        alice->send({{"command", "play"}});
        for (HeadlessProcess* p : {alice, bob})
            QVERIFY2(p->await(statesAre("playing")), qPrintable(p->name()));
    }

    void aSeekMovesTheRoomOnlyFromTheHost()
    {
        const auto room = aliceAndBob();
        QVERIFY(room);
        const auto [alice, bob, joined] = *room;
        QVERIFY(alice->await(headlessEvent("participants", {{"count", 2}})));

        bob->mark();
        alice->send({{"command", "seek"}, {"seconds", 12}});
        QVERIFY(bob->await(headlessEvent("sync", {{"command", "pause"}, {"by", "Alice"}, {"positionMs", 12000}})));

        const auto positionOf = [](HeadlessProcess& p) -> std::int64_t {
            p.mark();
            p.send({{"command", "status"}});
            const auto status = p.await(headlessEvent("status"));
            return status ? (*status)["positionMs"].get<std::int64_t>() : -1;
        };
        alice->mark();
        // The room's next heartbeat may come at any moment and bring Bob back
        // before he is seen away: he is sent away again until he is.
        bool seenAway = false;
        for (int attempt = 0; attempt < 5 && !seenAway; ++attempt) {
            bob->send({{"command", "seek"}, {"seconds", 20}});
            seenAway = QTest::qWaitFor([&] { return std::abs(positionOf(*bob) - 20000) < 500; }, 1000);
        }
        QVERIFY(seenAway);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(positionOf(*bob) - 12000) < 500, 15'000);
        QVERIFY(std::abs(positionOf(*alice) - 12000) < 500);
        QVERIFY(!alice->await(headlessEvent("sync", {{"by", "Bob"}}), 0));
    }

    // The host's commands, as the strip's menu gives them: the settings
    // reach everyone, a guest's attempt is refused, the role goes where the
    // host says, and a member removed is told so and leaves.
    void theHostsCommandsReachEveryone()
    {
        const auto room = aliceAndBob();
        QVERIFY(room);
        const auto [alice, bob, joined] = *room;
        QVERIFY(alice->await(headlessEvent("participants", {{"count", 2}})));

        bob->send({{"command", "lock"}});
        QVERIFY(bob->await(headlessEvent("error")));
        alice->send({{"command", "control"}, {"who", "host"}});
        QVERIFY(bob->await(headlessEvent("settings", {{"control", "host"}, {"canControl", false}})));
        QVERIFY(alice->await(headlessEvent("settings", {{"control", "host"}, {"canControl", true}})));
        alice->send({{"command", "lock"}, {"locked", true}});
        QVERIFY(bob->await(headlessEvent("settings", {{"locked", true}})));

        alice->send({{"command", "handover"}, {"name", "Bob"}});
        QVERIFY(bob->await(headlessEvent("role", {{"role", "host"}})));
        QVERIFY(alice->await(headlessEvent("role", {{"role", "guest"}})));
        QVERIFY(alice->await(headlessEvent("settings", {{"canControl", false}})));

        bob->send({{"command", "kick"}, {"name", "Alice"}});
        QVERIFY(alice->await(headlessEvent("removed")));
        QVERIFY(alice->await(headlessEvent("left")));
        QVERIFY(bob->await(headlessEvent("participants", {{"count", 1}})));
        QVERIFY(bob->await(headlessEvent("chat", {{"text", "Alice a été retiré par l'hôte"}})));
    }

    void aChatFloodLeavesEveryoneAnswering()
    {
        const auto room = aliceAndBob();
        QVERIFY(room);
        const auto [alice, bob, joined] = *room;
        const QString roomId = QString::fromStdString(joined.at("roomId").get<std::string>());

        // 20,000 messages of 500 characters, each one valid, in 10 PATCHes,
        // then 200 more all at once, one per write, as anyone sharing the
        // database may write them: each of those arrives as an event of its
        // own while the room holds 20,000 messages.
        constexpr int patches = 10;
        constexpr int perPatch = 2000;
        constexpr int burst = 200;
        // After the room's own notices, so that the flood's last 100 are the newest.
        const qint64 firstId = QDateTime::currentMSecsSinceEpoch();
        const auto contentOf = [](int index) -> QString {
            const QString head = u"flood " % QString::number(index) % u' ';
            return head + QString(500 - head.size(), QLatin1Char('x'));
        };
        const auto messageOf = [&](int index) {
            return quorvel::ChatMessageModel{.id = QString::number(firstId + index),
                                             .roomId = roomId,
                                             .senderId = QStringLiteral("flooder"),
                                             .senderName = QStringLiteral("Mallory"),
                                             .content = contentOf(index),
                                             .sentAt = quorvel::currentInstant()};
        };
        // Each keeps answering while the flood comes in. How long a reply
        // takes is the flood bench's to measure; a participant that stops
        // answering for longer than this (the reader of the whole chat stalled
        // for half a minute) fails here, on a machine however loaded.
        const auto answers = [](HeadlessProcess& p) {
            p.mark();
            p.send({{"command", "status"}});
            return p.await(headlessEvent("status"), 15'000).has_value();
        };
        quorvel::FirebaseRestService writer(
            quorvel::FirebaseRestSettings{.server = {m_server->baseUrl().toString(), accessKey}});
        for (int patch = 0; patch < patches; ++patch) {
            Json messages = Json::object();
            for (int index = patch * perPatch; index < (patch + 1) * perPatch; ++index)
                messages[std::to_string(firstId + index)] = messageOf(index).toJson();
            QVERIFY(waitForTask(writer.patch(quorvel::paths::roomMessages(roomId), std::move(messages)), 60s));
            for (HeadlessProcess* p : {alice, bob})
                QVERIFY2(answers(*p), qPrintable(p->name()));
        }
        std::vector<std::pair<QString, Json>> singles;
        for (int index = patches * perPatch; index < patches * perPatch + burst; ++index) {
            const quorvel::ChatMessageModel message = messageOf(index);
            singles.emplace_back(quorvel::paths::roomMessage(roomId, message.id), message.toJson());
        }
        QVERIFY(waitForTask(putAtOnce(writer, std::move(singles)), 60s));
        for (HeadlessProcess* p : {alice, bob})
            QVERIFY2(answers(*p), qPrintable(p->name()));

        // Each shows the newest 100 and stayed small.
        const int total = patches * perPatch + burst;
        const auto shownBy = [](const HeadlessProcess& p) {
            QSet<QString> shown;
            for (const Json& e : p.events()) {
                if (e.value("event", std::string()) == "chat")
                    shown.insert(QString::fromStdString(e.value("text", std::string())));
            }
            return shown;
        };
        for (HeadlessProcess* p : {alice, bob}) {
            QVERIFY2(QTest::qWaitFor([&] { return shownBy(*p).contains(contentOf(total - 1)); }, 60'000),
                     qPrintable(p->name()));
            const QSet<QString> shown = shownBy(*p);
            for (int index = total - 100; index < total; ++index)
                QVERIFY2(shown.contains(contentOf(index)), qPrintable(p->name() % u": " % QString::number(index)));
            if (memoryIsTheClients) {
                const double peak = peakResidentMegabytes(p->processId());
                QVERIFY2(peak > 0 && peak < 400, qPrintable(p->name() % u": " % QString::number(peak) % u" MB"));
            }
        }
    }

    void linesSaidWhileTheDatabaseRestartsArriveOnceInOrder()
    {
        const auto room = aliceAndBob();
        QVERIFY(room);
        const auto [alice, bob, joined] = *room;
        const std::vector<std::string> lines{"pendant la panne", "toujours là", "et de trois"};

        m_server->stop();
        alice->mark();
        std::vector<std::string> ids;
        for (const std::string& line : lines) {
            alice->send({{"command", "say"}, {"text", line}});
            // Each line is told as pending, with its id, before anything is sent.
            const auto pending = alice->await([&](const Json& e) {
                return headlessEvent("pending")(e) && std::find(ids.begin(), ids.end(), e["id"]) == ids.end();
            });
            QVERIFY2(pending, line.c_str());
            ids.push_back((*pending)["id"]);
        }
        QVERIFY(m_server->start());
        for (const std::string& id : ids)
            QVERIFY2(alice->await(headlessEvent("sent", {{"id", id}}), 40'000), id.c_str());
        // None was refused, none dropped with an error.
        for (const Json& e : alice->events()) {
            QVERIFY(e.value("event", std::string()) != "failed");
            QVERIFY(e.value("event", std::string()) != "error");
        }

        // Bob is shown each line once, in the order said.
        const auto chatOf = [&](const HeadlessProcess& p) {
            std::vector<std::string> shown;
            for (const Json& e : p.events()) {
                if (e.value("event", std::string()) == "chat" && e.value("from", std::string()) == "Alice")
                    shown.push_back(e.value("text", std::string()));
            }
            return shown;
        };
        QVERIFY(QTest::qWaitFor([&] { return chatOf(*bob).size() >= lines.size(); }, 40'000));
        QTest::qWait(500);
        QCOMPARE(chatOf(*bob), lines);
        QCOMPARE(chatOf(*alice), lines);
    }

    void waysOutOfTheEntryEndWithTheirCodes()
    {
        const auto alice = host(QStringLiteral("Alice"));
        // Alice stays in her room through all the cases, so that a refused guest is refused by a
        // room that really exists.
        const auto joined = alice->await(headlessEvent("joined"));
        QVERIFY(joined);
        const QString code = QString::fromStdString((*joined)["code"]);
        const auto joining = [](const char* name, const QString& code, const QString& file) {
            return QStringList{QStringLiteral("--name"), QString::fromUtf8(name), QStringLiteral("--join"), code, file};
        };

        // Each case has a single thing wrong and the rest valid, so its exit code can be put down
        // to that one cause: 3 for a refusal by the room, 4 for a file that cannot be read, 2 for
        // a bad nickname.
        const struct {
            const char* name;
            QStringList arguments;
            int exitCode;
            std::string message;
        } cases[] = {
            {"unknown code", joining("Bob", QStringLiteral("ZZZZZ9"), m_clip), 3, "❌ Code invalide. Vérifiez le code."},
            {"another video", joining("Bob", code, m_otherClip), 3,
             "❌ Vidéo incorrecte ! Pas le même fichier que l'hôte."},
            {"missing file", joining("Bob", code, m_dir.filePath(QStringLiteral("absent.mkv"))), 4,
             "Impossible de lire le fichier"},
            {"nickname too short", joining("B", code, m_clip), 2, "Minimum 2 caractères"},
        };
        for (const auto& c : cases) {
            // The process is named after the case, which tells the logs apart; the nickname sent
            // to the room is the one in the arguments.
            const auto bob = participant(QString::fromUtf8(c.name), c.arguments);
            QCOMPARE(bob->waitForExit(), c.exitCode);
            // The process has ended, so a wait of 0 is enough: the event is either among those
            // already received or will never come.
            QVERIFY2(bob->await(headlessEvent("error", {{"message", c.message}}), 0), c.name);
            QVERIFY2(!bob->await(headlessEvent("joined"), 0), c.name);
        }

        // Wrong arguments stop before anything starts.
        HeadlessProcess bad(QStringLiteral("bad arguments"));
        // Started without a database or a key, as --create and --join together must be refused
        // before either is needed.
        bad.start({QStringLiteral("--headless"), QStringLiteral("--create"), QStringLiteral("--join"),
                   QStringLiteral("ABC123"), QStringLiteral("--name"), QStringLiteral("Bob"), m_clip});
        QCOMPARE(bad.waitForExit(), 2);
        // This error is found in the log and not among the events, and it has to be the first
        // thing written there.
        QVERIFY(bad.log().startsWith("quorvel : --create et --join s'excluent"));
        QVERIFY(bad.events().empty());

        // The host must still be running and able to leave normally after all the refusals.
        alice->send({{"command", "leave"}});
        QCOMPARE(alice->waitForExit(), 0);
    }

    // Nothing but an invite on the command line: the party server's own key
    // and certificate reach both players, whatever the environment names.
    void invitesAloneBringTheServerAndItsKey()
    {
        DbServer party({QStringLiteral("--party"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1")});
        QVERIFY(party.start());
        QCOMPARE(party.baseUrl().scheme(), QStringLiteral("https"));
        QFile keyFile(QFileInfo(party.dataFile()).dir().filePath(QStringLiteral("db.key")));
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QString server = u"quorvel://127.0.0.1:" % QString::number(party.port()) % u"?key=" %
                               QString::fromUtf8(keyFile.readAll().trimmed()) % u"&tls=sha256:" %
                               QString::fromLatin1(party.pin()) % u"&signin=anonymous";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVEL_DATABASE_URL"), m_server->baseUrl().toString());
        environment.insert(QStringLiteral("QUORVEL_API_KEY"), QStringLiteral("not-the-party-key"));

        HeadlessProcess* alice =
            m_participants.emplace_back(std::make_unique<HeadlessProcess>(QStringLiteral("Alice"))).get();
        alice->start({QStringLiteral("--headless"), QStringLiteral("--name"), QStringLiteral("Alice"),
                      QStringLiteral("--server"), server, QStringLiteral("--create"), m_clip},
                     environment);
        const auto joined = alice->await(headlessEvent("joined", {{"role", "host"}}));
        QVERIFY(joined);
        const QString code = QString::fromStdString((*joined)["code"]);
        const QByteArray origin =
            "Base de données https://127.0.0.1:" + QByteArray::number(party.port()) + " (invitation)";
        QVERIFY(alice->log().contains(origin));
        QVERIFY(!alice->log().contains("key="));

        const QString invite = QString(server).replace(u'?', u'/' % code % u'?');
        HeadlessProcess* bob =
            m_participants.emplace_back(std::make_unique<HeadlessProcess>(QStringLiteral("Bob"))).get();
        bob->start({QStringLiteral("--headless"), QStringLiteral("--name"), QStringLiteral("Bob"),
                    QStringLiteral("--join"), invite, m_clip},
                   environment);
        QVERIFY(bob->await(headlessEvent("joined", {{"role", "guest"}, {"code", code.toStdString()}})));
        for (HeadlessProcess* p : {alice, bob}) {
            QVERIFY2(p->await(headlessEvent("participants", {{"count", 2}})), qPrintable(p->name()));
            // As the invite says: each signed in with the key, which the
            // party no longer takes as a credential (the second one with the
            // refresh token the first kept in the user's settings they share).
            QVERIFY2(p->log().contains("Connexion anonyme établie") || p->log().contains("Jeton d'accès renouvelé"),
                     qPrintable(p->name()));
        }

        // The same invite with another key is refused by the party server.
        HeadlessProcess* eve =
            m_participants.emplace_back(std::make_unique<HeadlessProcess>(QStringLiteral("Eve"))).get();
        eve->start(
            {QStringLiteral("--headless"), QStringLiteral("--name"), QStringLiteral("Eve"), QStringLiteral("--join"),
             QString(invite).replace(QRegularExpression(QStringLiteral("key=[^&]*")), QStringLiteral("key=guessed")),
             m_clip});
        QVERIFY(eve->waitForExit() > 0);
        QVERIFY(!eve->await(headlessEvent("joined"), 0));

        // With another certificate's pin, nobody gets in, and the reason says so.
        QString otherPin = QString::fromLatin1(party.pin());
        otherPin[0] = otherPin[0] == u'0' ? u'1' : u'0';
        HeadlessProcess* mallory =
            m_participants.emplace_back(std::make_unique<HeadlessProcess>(QStringLiteral("Mallory"))).get();
        mallory->start({QStringLiteral("--headless"), QStringLiteral("--name"), QStringLiteral("Mallory"),
                        QStringLiteral("--join"), QString(invite).replace(QString::fromLatin1(party.pin()), otherPin),
                        m_clip});
        QVERIFY(mallory->waitForExit() > 0);
        QVERIFY(!mallory->await(headlessEvent("joined"), 0));
        const auto refused = mallory->await(headlessEvent("error"), 0);
        QVERIFY(refused);
        QVERIFY2((*refused)["message"].get<std::string>().find("n'est pas celui de l'invitation") != std::string::npos,
                 (*refused).dump().c_str());
    }
};

// The test itself needs no GUI application, as the players run in the processes it starts.
QTEST_GUILESS_MAIN(TestHeadlessParty)
#include "test_headless_party.moc"
