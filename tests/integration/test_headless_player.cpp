// The sound and tracks of real `quorvel --headless` participants: the
// commands change the player, which tells its own values back as events and
// in "status"; bad commands answer an error and change nothing; the sound
// and a room's track choices are the person's, from one run to the next.
#include "db_server.h"
#include "headless_process.h"
#include "video_clips.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

using Json = quorvel::Json;

namespace {

// The selected track's id of that type, or null when none is.
Json selectedId(const Json& tracks, const char* type)
{
    // Ids are numbered per type: in the clip used here an audio track 1 and a subtitle track 1
    // exist side by side, so the type is compared before the id is returned.
    for (const Json& track : tracks) {
        if (track["type"] == type && track["selected"] == true)
            return track["id"];
    }
    // A null here equals the nullptr a test passes for "subtitles off", which lets one comparison
    // cover both cases.
    return nullptr;
}

// Matches a "tracks" event in which both selections hold at once, so waiting for a change of one
// type also checks that the other type was left alone.
HeadlessProcess::Match tracksWhere(Json audio, Json sub)
{
    // The two values are captured by copy because the matcher is called after this function has
    // returned.
    return [audio, sub](const Json& e) {
        // The event name is tested first, so e["tracks"] is only read on an event of the kind that
        // carries it.
        return e.value("event", std::string()) == "tracks" && selectedId(e["tracks"], "audio") == audio &&
               selectedId(e["tracks"], "sub") == sub;
    };
}

} // namespace

// Each test launches its own processes against one database server and one clip made once. A test
// talks to a participant by sending a command and waiting for the event that answers it.
class TestHeadlessPlayer : public QObject {
    Q_OBJECT

private:
    // Holds the clip, the subtitle file written by a test and one settings folder per person.
    // Declared first, so it is destroyed after the processes and the server.
    QTemporaryDir m_dir;
    QString m_clip;
    std::unique_ptr<DbServer> m_server;
    // Held by pointer so that the references the tests keep stay valid when the vector grows:
    // Alice is still used after two more participants are added.
    std::vector<std::unique_ptr<HeadlessProcess>> m_participants;

    // A participant whose settings live in `settings`, a folder of its own.
    HeadlessProcess* participant(const QString& name, const QString& settings, const QStringList& arguments)
    {
        // The rest of the environment is inherited; only the settings folder is redirected.
        // Passing the same `settings` twice gives the second process what the first one saved,
        // which is how a later run of one person is played.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(m_dir.path()).filePath(settings));
        auto& process = m_participants.emplace_back(std::make_unique<HeadlessProcess>(name));
        process->start(QStringList{QStringLiteral("--headless"), QStringLiteral("--database-url"),
                                   m_server->baseUrl().toString(), QStringLiteral("--name"), name} +
                           arguments + QStringList{m_clip},
                       environment);
        return process.get();
    }

    // Asks for the state and waits for the reply. The result is empty if none comes, so callers
    // check it with QVERIFY before dereferencing it.
    std::optional<Json> statusOf(HeadlessProcess& p)
    {
        // Marked before sending, so that a status received for an earlier request is not taken for
        // this one's answer.
        p.mark();
        p.send({{"command", "status"}});
        return p.await(headlessEvent("status"));
    }

private Q_SLOTS:
    // Runs once before the tests. A failed QVERIFY here keeps the test functions from running
    // without a server.
    void initTestCase()
    {
        m_clip = makeClipWithTracks(QDir(m_dir.path()), QStringLiteral("film.mkv"), 5);
        m_server = std::make_unique<DbServer>();
        QVERIFY(m_server->start());
    }

    // Qt Test calls this after each test function, also when a QVERIFY returned early, so no
    // participant lives on into the next test.
    void cleanup() { dropParticipantsShowingLogsOnFailure(m_participants); }

    void commandsChangeThePlayerAndAreReadBack()
    {
        HeadlessProcess& alice =
            *participant(QStringLiteral("Alice"), QStringLiteral("alice"), {QStringLiteral("--create")});
        QVERIFY(alice.await(headlessEvent("ready")));
        // The engine's own picks: the first sound track, the file beside the video.
        QVERIFY(alice.await(tracksWhere(1, 3)));
        const auto opened = statusOf(alice);
        QVERIFY(opened);
        QCOMPARE((*opened)["volume"].get<int>(), 100);
        QCOMPARE((*opened)["muted"].get<bool>(), false);
        QCOMPARE((*opened)["subDelay"].get<double>(), 0.0);
        // The order counts as well as the content: audio tracks, then the video's own subtitles,
        // then film.srt, which takes the next subtitle id, 3, and has its file name as title.
        const Json expectedTracks = Json::parse(R"([
            {"id": 1, "type": "audio", "language": "fra", "title": "", "selected": true},
            {"id": 2, "type": "audio", "language": "eng", "title": "Commentaires", "selected": false},
            {"id": 1, "type": "sub", "language": "fra", "title": "", "selected": false},
            {"id": 2, "type": "sub", "language": "eng", "title": "", "selected": false},
            {"id": 3, "type": "sub", "language": "", "title": "film.srt", "selected": true}
        ])");
        QCOMPARE((*opened)["tracks"].dump(), expectedTracks.dump());

        // Opened by the last command below, this file becomes subtitle track 4, after the two in
        // the video and film.srt.
        const QString chosenFile = writeSubtitleFile(QDir(m_dir.path()), QStringLiteral("choisis.vtt"), "");
        // The rows run in order on one player and each builds on those before: the mute answers
        // expect volume 40 from the first row, and the subtitle rows expect audio 2 from the row
        // that chose it. Moving a row changes the expected answers.
        const struct {
            Json command;
            HeadlessProcess::Match answer;
        } commands[] = {
            {{{"command", "volume"}, {"value", 40}}, headlessEvent("sound", {{"volume", 40}, {"muted", false}})},
            {{{"command", "mute"}, {"value", true}}, headlessEvent("sound", {{"volume", 40}, {"muted", true}})},
            // Asked again, the answer is the state as it is.
            {{{"command", "mute"}, {"value", true}}, headlessEvent("sound", {{"volume", 40}, {"muted", true}})},
            {{{"command", "track"}, {"type", "audio"}, {"id", 2}}, tracksWhere(2, 3)},
            {{{"command", "track"}, {"type", "sub"}, {"id", nullptr}}, tracksWhere(2, nullptr)},
            {{{"command", "track"}, {"type", "sub"}, {"id", 1}}, tracksWhere(2, 1)},
            {{{"command", "subdelay"}, {"seconds", -0.4}}, headlessEvent("subDelay", {{"seconds", -0.4}})},
            {{{"command", "subtitles"}, {"file", chosenFile.toStdString()}}, tracksWhere(2, 4)},
        };
        for (const auto& c : commands) {
            // A fresh mark for each row matters for the repeated mute, whose expected event is
            // identical to the one just received.
            alice.mark();
            alice.send(c.command);
            QVERIFY2(alice.await(c.answer), c.command.dump().c_str());
        }

        // Covers a value just past its range (101), wrong JSON types, an unknown id, an unknown
        // track type, a path that does not exist and an existing file of the wrong kind. The
        // messages are compared in full, so rewording one in the application means changing it
        // here.
        const struct {
            Json command;
            const char* message;
        } refused[] = {
            {{{"command", "volume"}, {"value", 101}}, "« volume » attend « value », un nombre de 0 à 100."},
            {{{"command", "volume"}, {"value", "fort"}}, "« volume » attend « value », un nombre de 0 à 100."},
            {{{"command", "mute"}, {"value", "oui"}}, "« mute » attend « value », true ou false."},
            {{{"command", "track"}, {"type", "audio"}, {"id", 9}}, "Aucune piste audio n° 9."},
            {{{"command", "track"}, {"type", "video"}, {"id", 1}},
             "« track » attend « type », \"audio\" ou \"sub\", et « id », un numéro de piste ou null."},
            {{{"command", "subtitles"}, {"file", "/nulle/part.srt"}},
             "Fichier de sous-titres introuvable : /nulle/part.srt"},
            {{{"command", "subtitles"}, {"file", m_clip.toStdString()}},
             "Ce fichier n'est pas un fichier de sous-titres (.srt, .ass, .vtt ou .sub) : film.mkv"},
            {{{"command", "subdelay"}, {"seconds", "1"}},
             "« subdelay » attend « seconds », un nombre de secondes (négatif pour avancer)."},
        };
        for (const auto& c : refused) {
            alice.mark();
            alice.send(c.command);
            QVERIFY2(alice.await(headlessEvent("error", {{"message", c.message}})), c.command.dump().c_str());
        }

        // Nothing refused changed anything.
        const auto after = statusOf(alice);
        QVERIFY(after);
        QCOMPARE((*after)["volume"].get<int>(), 40);
        QCOMPARE((*after)["muted"].get<bool>(), true);
        QCOMPARE((*after)["subDelay"].get<double>(), -0.4);
        // Audio 2 and subtitle 4 are what the accepted commands left selected; the refused audio 9
        // must not have cleared the first.
        QCOMPARE(selectedId((*after)["tracks"], "audio").dump(), "2");
        QCOMPARE(selectedId((*after)["tracks"], "sub").dump(), "4");
        // The five tracks of the start plus choisis.vtt, which comes last, at index 5.
        QCOMPARE((*after)["tracks"].size(), size_t(6));
        QCOMPARE((*after)["tracks"][5]["title"].get<std::string>(), "choisis.vtt");
        alice.send({{"command", "leave"}});
        QCOMPARE(alice.waitForExit(), 0);
    }

    // Bob's sound comes back on his next run; his choice of tracks in this
    // room comes back when he returns to it. Alice's own stay hers.
    void aPersonsSoundAndChoicesComeBack()
    {
        // A folder other than the "alice" of the previous test, where the volume was set to 40 and
        // the sound muted. Sharing it would spoil the check for volume 100 at the end.
        HeadlessProcess& alice =
            *participant(QStringLiteral("Alice"), QStringLiteral("alice-host"), {QStringLiteral("--create")});
        const auto joined = alice.await(headlessEvent("joined"));
        QVERIFY(joined);
        const QString code = QString::fromStdString((*joined)["code"]);

        HeadlessProcess& bob =
            *participant(QStringLiteral("Bob"), QStringLiteral("bob"), {QStringLiteral("--join"), code});
        QVERIFY(bob.await(headlessEvent("ready")));
        // The default selection is awaited first, so the later track events can only come from
        // Bob's commands.
        QVERIFY(bob.await(tracksWhere(1, 3)));
        bob.send({{"command", "volume"}, {"value", 20}});
        QVERIFY(bob.await(headlessEvent("sound", {{"volume", 20}})));
        bob.send({{"command", "track"}, {"type", "audio"}, {"id", 2}});
        QVERIFY(bob.await(tracksWhere(2, 3)));
        bob.send({{"command", "track"}, {"type", "sub"}, {"id", nullptr}});
        QVERIFY(bob.await(tracksWhere(2, nullptr)));
        bob.send({{"command", "leave"}});
        // The first run must be over before the next starts, as both use the folder "bob". Alice
        // stays in the room meanwhile.
        QCOMPARE(bob.waitForExit(), 0);

        HeadlessProcess& back =
            *participant(QStringLiteral("Bob"), QStringLiteral("bob"), {QStringLiteral("--join"), code});
        QVERIFY(back.await(headlessEvent("ready")));
        // No command was sent by this process, so the selection was restored. Null shows that
        // turning subtitles off is remembered as a choice: with nothing remembered, film.srt (3)
        // would be selected.
        QVERIFY(back.await(tracksWhere(2, nullptr)));
        const auto bobs = statusOf(back);
        QVERIFY(bobs);
        QCOMPARE((*bobs)["volume"].get<int>(), 20);
        QCOMPARE(selectedId((*bobs)["tracks"], "audio").dump(), "2");
        QVERIFY(selectedId((*bobs)["tracks"], "sub").is_null());

        // Alice was in the same room throughout, so her unchanged values show that Bob's choices
        // do not spread to the others.
        const auto alices = statusOf(alice);
        QVERIFY(alices);
        QCOMPARE((*alices)["volume"].get<int>(), 100);
        QCOMPARE(selectedId((*alices)["tracks"], "audio").dump(), "1");
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestHeadlessPlayer)
#include "test_headless_player.moc"
