// A room's playlist with real `quorvel --headless` processes on one
// quorvel-db: everyone finds the next video by its fingerprint, whatever its
// name or folder, and the whole room moves to it; a member without it stays
// in the room without it.
#include "db_server.h"
#include "headless_process.h"
#ifdef QUORVEL_NETIMPAIR_BINARY
#include "impaired_link.h"
#endif
#include "video_clips.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using Json = quorvel::Json;

class TestPlaylistParty : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Each member's own folder: the first episode under its usual name.
    QString m_episode1;
    QString m_episode2;
    std::unique_ptr<DbServer> m_server;
    std::vector<std::unique_ptr<HeadlessProcess>> m_participants;

    QString folder(const QString& name)
    {
        QDir(m_dir.path()).mkpath(name);
        return m_dir.filePath(name);
    }

    // A copy of `file` in the member's folder, under `name`.
    QString copyInto(const QString& file, const QString& member, const QString& name)
    {
        const QString copy = QDir(folder(member)).filePath(name);
        if (!QFile::exists(copy) && !QFile::copy(file, copy))
            qFatal("cannot copy %s", qPrintable(copy));
        return copy;
    }

    // Where the participants reach the database: the server, or a link in front of it.
    QUrl m_databaseUrl;

    HeadlessProcess* participant(const QString& name, QStringList arguments)
    {
        auto& process = m_participants.emplace_back(std::make_unique<HeadlessProcess>(name));
        process->start(QStringList{QStringLiteral("--headless"), QStringLiteral("--database-url"),
                                   m_databaseUrl.toString(), QStringLiteral("--name"), name} +
                       arguments);
        return process.get();
    }

    // Each member's offset of its position from the shared monotonic clock,
    // read as close together as the processes answer.
    static std::vector<std::int64_t> offsetsOf(const std::vector<HeadlessProcess*>& members)
    {
        for (HeadlessProcess* p : members) {
            p->mark();
            p->send({{"command", "status"}});
        }
        std::vector<std::int64_t> offsets;
        for (HeadlessProcess* p : members) {
            const auto status = p->await(headlessEvent("status"));
            if (!status || !(*status)["playing"].get<bool>())
                return {};
            offsets.push_back((*status)["positionMs"].get<std::int64_t>() - (*status)["t"].get<std::int64_t>());
        }
        return offsets;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Different lengths, so that each player's duration tells which one it has open.
        m_episode1 = makeClip(QDir(folder(QStringLiteral("alice"))), QStringLiteral("episode1.mkv"), 30);
        m_episode2 = makeClip(QDir(folder(QStringLiteral("alice"))), QStringLiteral("episode2.mkv"), 8);
        m_server = std::make_unique<DbServer>();
        QVERIFY(m_server->start());
    }

    void init() { m_databaseUrl = m_server->baseUrl(); }
    void cleanup() { dropParticipantsShowingLogsOnFailure(m_participants); }

    void theWholeRoomMovesToTheNextEpisode_data()
    {
        QTest::addColumn<QStringList>("link");
        QTest::newRow("loopback") << QStringList();
        // The room's change reaches the mover's player before the answer to
        // its write does: the move must not wait for that answer to play.
        QTest::newRow("slow link") << QStringList{QStringLiteral("--delay"), QStringLiteral("150"),
                                                  QStringLiteral("--jitter"), QStringLiteral("50")};
    }

    void theWholeRoomMovesToTheNextEpisode()
    {
        QFETCH(QStringList, link);
#ifdef QUORVEL_NETIMPAIR_BINARY
        ImpairedLink impaired;
        if (!link.isEmpty()) {
            QVERIFY(impaired.start(m_server->baseUrl(), link));
            m_databaseUrl = impaired.baseUrl();
        }
#else
        if (!link.isEmpty())
            QSKIP("quorvel-netimpair is not built");
#endif
        // Bob has the second episode under another name beside his first;
        // Carol keeps hers in a series folder of her own.
        const QString bobs = copyInto(m_episode1, QStringLiteral("bob"), QStringLiteral("episode1.mkv"));
        copyInto(m_episode2, QStringLiteral("bob"), QStringLiteral("La suite (copie).mkv"));
        const QString carols = copyInto(m_episode1, QStringLiteral("carol"), QStringLiteral("s01e01.mkv"));
        copyInto(m_episode2, QStringLiteral("carol-series"), QStringLiteral("s01e02.mkv"));

        HeadlessProcess* alice = participant(QStringLiteral("Alice"), {QStringLiteral("--create"), m_episode1});
        const auto joined = alice->await(headlessEvent("joined"));
        QVERIFY(joined);
        const QString code = QString::fromStdString((*joined)["code"]);
        HeadlessProcess* bob = participant(QStringLiteral("Bob"), {QStringLiteral("--join"), code, bobs});
        HeadlessProcess* carol =
            participant(QStringLiteral("Carol"), {QStringLiteral("--join"), code, QStringLiteral("--folder"),
                                                  folder(QStringLiteral("carol-series")), carols});
        const std::vector<HeadlessProcess*> everyone{alice, bob, carol};
        for (HeadlessProcess* p : everyone)
            QVERIFY2(p->await(headlessEvent("ready")), qPrintable(p->name()));
        QVERIFY(alice->await(headlessEvent("participants", {{"count", 3}})));

        alice->send({{"command", "queue"}, {"file", m_episode2.toStdString()}});
        const Json listed = {{"index", 0}, {"title", "episode1.mkv"}, {"matched", true}};
        const Json queued = {{"index", 1}, {"title", "episode2.mkv"}, {"matched", true}};
        for (HeadlessProcess* p : everyone) {
            QVERIFY2(p->await(headlessEvent("playlist", {{"entries", {listed, queued}}, {"current", 0}})),
                     qPrintable(p->name()));
            p->mark();
        }

        // A guest moves the room: everyone opens their own copy, and the
        // room plays it from its start.
        bob->send({{"command", "next"}});
        for (HeadlessProcess* p : everyone) {
            QVERIFY2(p->await(headlessEvent("playlist", {{"current", 1}, {"missing", nullptr}})),
                     qPrintable(p->name()));
            const auto ready = p->await(headlessEvent("ready", {{"title", "episode2.mkv"}}));
            QVERIFY2(ready, qPrintable(p->name()));
            QVERIFY2(
                closeTo(std::chrono::milliseconds((*ready)["durationMs"].get<std::int64_t>()), std::chrono::seconds(8)),
                qPrintable(p->name()));
            QVERIFY2(p->await(headlessEvent("playback", {{"playing", true}})), qPrintable(p->name()));
        }
        // In step: the same position at the same instant, within what a
        // loaded machine's players keep (the sync benches measure it closely).
        const auto inStep = [&] {
            const std::vector<std::int64_t> offsets = offsetsOf(everyone);
            return !offsets.empty() && *std::max_element(offsets.begin(), offsets.end()) -
                                               *std::min_element(offsets.begin(), offsets.end()) <
                                           500;
        };
        QTRY_VERIFY_WITH_TIMEOUT(inStep(), 15'000);
    }

    void theEndOfAVideoMovesTheRoomOn()
    {
        const QString shortClip = makeClip(QDir(folder(QStringLiteral("short"))), QStringLiteral("court.mkv"), 2);
        const QString erins = copyInto(shortClip, QStringLiteral("erin"), QStringLiteral("court.mkv"));
        copyInto(m_episode2, QStringLiteral("erin"), QStringLiteral("episode2.mkv"));
        HeadlessProcess* alice = participant(QStringLiteral("Alice"), {QStringLiteral("--create"), shortClip});
        const auto joined = alice->await(headlessEvent("joined"));
        QVERIFY(joined);
        HeadlessProcess* erin = participant(
            QStringLiteral("Erin"), {QStringLiteral("--join"), QString::fromStdString((*joined)["code"]), erins});
        QVERIFY(alice->await(headlessEvent("ready")));
        QVERIFY(erin->await(headlessEvent("ready")));
        QVERIFY(alice->await(headlessEvent("participants", {{"count", 2}})));

        alice->send({{"command", "queue"}, {"file", m_episode2.toStdString()}});
        const Json bothMatched = {{"current", 0},
                                  {"entries",
                                   {{{"index", 0}, {"title", "court.mkv"}, {"matched", true}},
                                    {{"index", 1}, {"title", "episode2.mkv"}, {"matched", true}}}}};
        for (HeadlessProcess* p : {alice, erin}) {
            QVERIFY2(p->await(headlessEvent("playlist", bothMatched)), qPrintable(p->name()));
            p->mark();
        }
        // Nobody presses anything: the short video ends, the countdown runs
        // out, and the room is on the next one, playing.
        erin->send({{"command", "play"}});
        for (HeadlessProcess* p : {alice, erin}) {
            QVERIFY2(p->await(headlessEvent("playlist", {{"current", 1}}), 20'000), qPrintable(p->name()));
            QVERIFY2(p->await(headlessEvent("ready", {{"title", "episode2.mkv"}})), qPrintable(p->name()));
        }
        const auto playing = [](HeadlessProcess& p) {
            p.mark();
            p.send({{"command", "status"}});
            const auto status = p.await(headlessEvent("status"));
            return status && (*status)["playing"] == true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(playing(*alice) && playing(*erin), 15'000);
    }

    void aMemberWithoutTheVideoStaysWithoutIt()
    {
        const QString daves = copyInto(m_episode1, QStringLiteral("dave"), QStringLiteral("episode1.mkv"));
        HeadlessProcess* alice = participant(QStringLiteral("Alice"), {QStringLiteral("--create"), m_episode1});
        const auto joined = alice->await(headlessEvent("joined"));
        QVERIFY(joined);
        HeadlessProcess* dave = participant(
            QStringLiteral("Dave"), {QStringLiteral("--join"), QString::fromStdString((*joined)["code"]), daves});
        QVERIFY(alice->await(headlessEvent("ready")));
        QVERIFY(dave->await(headlessEvent("ready")));
        QVERIFY(alice->await(headlessEvent("participants", {{"count", 2}})));

        alice->send({{"command", "queue"}, {"file", m_episode2.toStdString()}});
        const Json unmatched = {{"index", 1}, {"title", "episode2.mkv"}, {"matched", false}};
        QVERIFY(dave->await(headlessEvent(
            "playlist",
            {{"current", 0}, {"entries", {{{"index", 0}, {"title", "episode1.mkv"}, {"matched", true}}, unmatched}}})));
        alice->mark();
        dave->mark();
        alice->send({{"command", "next"}});

        // Dave is told which file he lacks; the room waits for him as for one
        // still loading, within the bound after a change of video, then plays on.
        QVERIFY(dave->await(
            headlessEvent("playlist", {{"current", 1}, {"missing", "Fichier introuvable : episode2.mkv"}})));
        QVERIFY(alice->await(headlessEvent("ready", {{"title", "episode2.mkv"}})));
        QVERIFY(alice->await(headlessEvent("waiting", {{"notice", "En attente de Dave…"}})));
        QVERIFY(alice->await(headlessEvent("playback", {{"playing", true}}), 45'000));
        QVERIFY(!dave->await(headlessEvent("ready", {{"title", "episode2.mkv"}}), 0));
        dave->mark();
        dave->send({{"command", "status"}});
        const auto status = dave->await(headlessEvent("status"));
        QVERIFY(status);
        QVERIFY((*status)["playing"] == false);
        QVERIFY((*status)["participants"] == 2);
        // Still in the room: he leaves it as anyone does.
        dave->send({{"command", "leave"}});
        QCOMPARE(dave->waitForExit(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPlaylistParty)
#include "test_playlist_party.moc"
