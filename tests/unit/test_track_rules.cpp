// The rules of the player's sound and tracks that need no player: reading
// libmpv's track list, the labels of the tracks menu and its lists, the
// notices, the wheel, and the choice of a track kept for a room.
#include "core/player/media_track.h"
#include "presentation/video/player_preferences.h"
#include "presentation/video/sound_and_tracks_controls.h"
#include "presentation/video/track_list_model.h"
#include "track_list_reading.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using Kind = MediaTrack::Kind;

namespace {

// Texts are read as UTF-8 for titles such as "Forcés". An empty language or title stands for a tag
// the file does not carry, and the default and external marks are left unset.
MediaTrack track(Kind kind, int id, const char* language, const char* title, bool selected = false)
{
    return {.kind = kind,
            .id = id,
            .language = QString::fromUtf8(language),
            .title = QString::fromUtf8(title),
            .selected = selected};
}

} // namespace

class TestTrackRules : public QObject {
    Q_OBJECT

private:
    // A member, so the directory outlives each test and is removed with the test object.
    QTemporaryDir m_configHome;

private Q_SLOTS:
    // Qt Test runs this once before the other tests and runs none of them if it fails. Without a
    // valid temporary directory, no test gets as far as writing to the user's own settings.
    void initTestCase()
    {
        // Settings of this run alone, whatever else runs beside it.
        QVERIFY(m_configHome.isValid());
        // On Linux, QSettings keeps the user's files under this directory, so it must be set
        // before the first QSettings is made.
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
        // A QSettings built without arguments takes its organization and application from these
        // two names, so they too come before its first use.
        QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
        QSettings().clear();
    }

    void trackListIsReadFromTheEnginesList()
    {
        // Eight entries give four tracks. The video track, the subtitle without an id, the one
        // whose id is the text "4" and the bare string are dropped, while the others keep their
        // order. A video and an audio track share id 1 here: an id identifies a track only within
        // its kind.
        const Json list = Json::parse(R"([
            {"id": 1, "type": "video", "selected": true},
            {"id": 1, "type": "audio", "lang": "fra", "default": true, "selected": true},
            {"id": 2, "type": "audio", "lang": "eng", "title": "Commentaires"},
            {"id": 3, "type": "sub", "title": "film.srt", "external": true, "selected": true},
            {"type": "sub", "lang": "deu"},
            {"id": "4", "type": "sub"},
            {"id": 5, "type": "audio", "lang": 7, "title": null, "default": "yes"},
            "not a track"
        ])");
        const std::vector<MediaTrack> expected{
            {.kind = Kind::audio, .id = 1, .language = QStringLiteral("fra"), .isDefault = true, .selected = true},
            {.kind = Kind::audio, .id = 2, .language = QStringLiteral("eng"), .title = QStringLiteral("Commentaires")},
            {.kind = Kind::subtitle, .id = 3, .title = QStringLiteral("film.srt"), .external = true, .selected = true},
            // Members of the wrong type read as absent; the track stays.
            {.kind = Kind::audio, .id = 5},
        };
        QCOMPARE(tracksFromTrackList(list), expected);
        // An object or a null in place of the list gives no tracks instead of an error.
        QVERIFY(tracksFromTrackList(Json::object()).empty());
        QVERIFY(tracksFromTrackList(Json()).empty());
    }

    // Qt Test calls trackLabels once for each row added here. The column names and types must
    // match those that trackLabels fetches, and the values of a row must follow the order of the
    // columns.
    void trackLabels_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<bool>("external");
        QTest::addColumn<QString>("label");
        QTest::newRow("three-letter tag")
            << QStringLiteral("fra") << QStringLiteral("") << false << false << QStringLiteral("Français");
        QTest::newRow("bibliographic tag")
            << QStringLiteral("fre") << QStringLiteral("") << false << false << QStringLiteral("Français");
        QTest::newRow("two-letter tag") << QStringLiteral("en") << QStringLiteral("") << false << false
                                        << QStringLiteral("Anglais");
        QTest::newRow("upper-case tag") << QStringLiteral("DEU") << QStringLiteral("") << false << false
                                        << QStringLiteral("Allemand");
        QTest::newRow("language and title") << QStringLiteral("eng") << QStringLiteral("Commentaires") << false << false
                                            << QStringLiteral("Anglais — Commentaires");
        // The comparison ignores case: "français" adds nothing to "Français", so the label is not
        // "Français — français".
        QTest::newRow("title that repeats the language")
            << QStringLiteral("fra") << QStringLiteral("français") << false << false << QStringLiteral("Français");
        QTest::newRow("title alone") << QStringLiteral("") << QStringLiteral("Version longue") << false << false
                                     << QStringLiteral("Version longue");
        // With neither language nor title, the label falls back to the track's id, which
        // trackLabels sets to 7.
        QTest::newRow("neither") << QStringLiteral("") << QStringLiteral("") << false << false
                                 << QStringLiteral("Piste 7");
        // "und" counts as no language at all, so it leads to the numbered label and is never shown
        // as a tag.
        QTest::newRow("undetermined language")
            << QStringLiteral("und") << QStringLiteral("") << false << false << QStringLiteral("Piste 7");
        QTest::newRow("unknown tag as written")
            << QStringLiteral("xyz") << QStringLiteral("") << false << false << QStringLiteral("xyz");
        // A tag the model has no French name for stays as written, even when Qt could name the
        // language.
        QTest::newRow("known to Qt, not named here")
            << QStringLiteral("fin") << QStringLiteral("") << false << false << QStringLiteral("fin");
        QTest::newRow("external") << QStringLiteral("") << QStringLiteral("film.srt") << false << true
                                  << QStringLiteral("film.srt (externe)");
        QTest::newRow("default") << QStringLiteral("jpn") << QStringLiteral("") << true << false
                                 << QStringLiteral("Japonais (par défaut)");
        // The marks follow the name in a fixed order, external before default.
        QTest::newRow("both marks") << QStringLiteral("spa") << QStringLiteral("") << true << true
                                    << QStringLiteral("Espagnol (externe) (par défaut)");
    }

    void trackLabels()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(bool, isDefault);
        QFETCH(bool, external);
        QFETCH(QString, label);
        const MediaTrack t{.kind = Kind::audio,
                           .id = 7,
                           .language = language,
                           .title = title,
                           .isDefault = isDefault,
                           .external = external};
        QCOMPARE(TrackListModel::trackLabel(t), label);
    }

    // Each list holds its own kind; subtitles start with "Aucun", chosen
    // exactly when no subtitle track is.
    void listsKeepTheirKindAndOfferNoSubtitles()
    {
        TrackListModel audio(Kind::audio);
        TrackListModel subtitles(Kind::subtitle);
        // The "Aucun" row is there before any tracks are set, while the audio list starts empty.
        QCOMPARE(labels(subtitles), QStringList{QStringLiteral("Aucun")});
        QCOMPARE(audio.rowCount(), 0);

        // One list mixing both kinds goes to both models, with the same ids used in each kind, so
        // a model that filtered by id or by position would show the wrong rows.
        const std::vector<MediaTrack> tracks{track(Kind::audio, 1, "fra", "", true),
                                             track(Kind::subtitle, 1, "fra", ""), track(Kind::audio, 2, "eng", ""),
                                             track(Kind::subtitle, 2, "eng", "")};
        audio.setTracks(tracks);
        subtitles.setTracks(tracks);
        QCOMPARE(labels(audio), (QStringList{QStringLiteral("Français"), QStringLiteral("Anglais")}));
        QCOMPARE(labels(subtitles),
                 (QStringList{QStringLiteral("Aucun"), QStringLiteral("Français"), QStringLiteral("Anglais")}));
        QCOMPARE(selectedRow(audio), 0);
        QCOMPARE(selectedRow(subtitles), 0);
        // Two optionals, one inside the other: the outer one is empty when the row does not exist,
        // the inner one when the row is "Aucun". Row 0 therefore gives a value that holds no id,
        // while rows 3 and -1 give nothing. A caller that merged the two would turn subtitles off
        // on an invalid row.
        QCOMPARE(subtitles.trackIdAt(0), std::optional<std::optional<int>>(std::optional<int>()));
        QCOMPARE(subtitles.trackIdAt(2), std::optional<std::optional<int>>(2));
        QCOMPARE(subtitles.trackIdAt(3), std::nullopt);
        QCOMPARE(subtitles.trackIdAt(-1), std::nullopt);
        // Through the role, "Aucun" is a null variant, so it cannot be taken for a track with id
        // 0.
        QVERIFY(subtitles.data(subtitles.index(0), TrackListModel::TrackIdRole).isNull());
        QCOMPARE(subtitles.data(subtitles.index(1), TrackListModel::TrackIdRole).toInt(), 1);

        // Another choice keeps the items (an open menu stays as it is);
        // other tracks replace them.
        QSignalSpy reset(&subtitles, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&subtitles, &QAbstractItemModel::dataChanged);
        std::vector<MediaTrack> chosen = tracks;
        // Index 3 is subtitle 2, which "Aucun" and subtitle 1 precede in the model, hence row 2
        // below.
        chosen[3].selected = true;
        subtitles.setTracks(chosen);
        QCOMPARE(selectedRow(subtitles), 2);
        QCOMPARE(reset.count(), 0);
        // The choice moves from row 0 to row 2, yet one signal covers both rows. Setting the same
        // tracks again, just below, must emit nothing more.
        QCOMPARE(changed.count(), 1);
        subtitles.setTracks(chosen);
        QCOMPARE(changed.count(), 1);
        chosen.push_back(track(Kind::subtitle, 3, "", "film.srt", false));
        subtitles.setTracks(chosen);
        // A new track changes the rows themselves, so the model resets once, and the three
        // subtitles with "Aucun" make four rows.
        QCOMPARE(reset.count(), 1);
        QCOMPARE(subtitles.rowCount(), 4);
    }

    void keptChoiceFindsItsTrack()
    {
        const std::vector<MediaTrack> tracks{
            track(Kind::audio, 1, "fra", ""),
            track(Kind::audio, 2, "eng", "Commentaires"),
            track(Kind::audio, 3, "eng", ""),
            track(Kind::subtitle, 1, "fra", "Forcés"),
            track(Kind::subtitle, 2, "fra", "Complets"),
            track(Kind::subtitle, 3, "", "film.srt"),
        };
        // A track is sought within its kind, first by language and title, then by language alone:
        // "Doublage" is gone, so the choice falls to track 2, the first English one, while
        // "Complets" picks track 2 over the first French one. Without a language, the title has to
        // match. An empty optional means that nothing fits, whereas TrackPick{} is a real answer:
        // no subtitles.
        const struct {
            const char* what;
            Kind kind;
            TrackChoice choice;
            std::optional<TrackPick> pick;
        } cases[] = {
            {"same language and title",
             Kind::audio,
             {.language = QStringLiteral("eng"), .title = QStringLiteral("Commentaires")},
             TrackPick{2}},
            {"same language, title gone",
             Kind::audio,
             {.language = QStringLiteral("eng"), .title = QStringLiteral("Doublage")},
             TrackPick{2}},
            {"the title decides among one language",
             Kind::subtitle,
             {.language = QStringLiteral("fra"), .title = QStringLiteral("Complets")},
             TrackPick{2}},
            {"language of another kind only", Kind::subtitle, {.language = QStringLiteral("eng")}, std::nullopt},
            {"no such language", Kind::audio, {.language = QStringLiteral("deu")}, std::nullopt},
            {"untagged, same title", Kind::subtitle, {.title = QStringLiteral("film.srt")}, TrackPick{3}},
            {"untagged, other title", Kind::subtitle, {.title = QStringLiteral("autre.srt")}, std::nullopt},
            {"none", Kind::subtitle, {.none = true}, TrackPick{}},
        };
        for (const auto& c : cases) {
            const std::optional<TrackPick> pick = pickTrack(tracks, c.kind, c.choice);
            // This check returns from the test when only one side has a value, so both ids can be
            // read once pick is known to be set.
            QVERIFY2(pick.has_value() == c.pick.has_value(), c.what);
            if (pick)
                QVERIFY2(pick->id == c.pick->id, c.what);
        }
        // Choosing no track is itself a choice to keep. For a track, the language and title are
        // kept but not its id, so the choice can be matched against another list of tracks.
        QCOMPARE(TrackChoice::of(std::nullopt), TrackChoice{.none = true});
        QCOMPARE(TrackChoice::of(tracks[1]),
                 (TrackChoice{.language = QStringLiteral("eng"), .title = QStringLiteral("Commentaires")}));
    }

    // Kept per room and per kind, and from one run to the next.
    void choicesAndSoundAreKept()
    {
        const QString room = QStringLiteral("0b0e7d4c-0000-4000-8000-000000000001");
        const QString other = QStringLiteral("0b0e7d4c-0000-4000-8000-000000000002");
        playerPreferences::saveTrackChoice(
            room, Kind::audio, {.language = QStringLiteral("eng"), .title = QStringLiteral("Commentaires")});
        playerPreferences::saveTrackChoice(room, Kind::subtitle, {.none = true});
        QCOMPARE(playerPreferences::trackChoice(room, Kind::audio),
                 (TrackChoice{.language = QStringLiteral("eng"), .title = QStringLiteral("Commentaires")}));
        // Subtitles turned off in a room are read back as a choice, unlike a room where nothing
        // was chosen, which gives an empty optional.
        QCOMPARE(playerPreferences::trackChoice(room, Kind::subtitle), TrackChoice{.none = true});
        QCOMPARE(playerPreferences::trackChoice(other, Kind::audio), std::nullopt);

        // Only the rooms chosen in most recently keep their choices.
        const auto roomNumber = [](int n) -> QString { return u"room-" % QString::number(n); };
        // Starting at 1 adds one room fewer than the maximum. With the room saved above, the store
        // is exactly full and nothing has been dropped yet.
        for (int n = 1; n < playerPreferences::maxRoomsWithTrackChoices; ++n)
            playerPreferences::saveTrackChoice(roomNumber(n), Kind::audio, {.none = true});
        QVERIFY(playerPreferences::trackChoice(room, Kind::audio));
        // Chosen in again, room 1 is the latest once more; the first room,
        // then room 2, are the oldest.
        playerPreferences::saveTrackChoice(roomNumber(1), Kind::subtitle, {.none = true});
        // One room too many, so the oldest goes, with its audio and subtitle choices together. It
        // was read just before, which shows that reading does not renew a room. The numbers 50 and
        // 51 are new rooms only while the maximum is 50 or less; if it is raised, they must be
        // raised too.
        playerPreferences::saveTrackChoice(roomNumber(50), Kind::audio, {.none = true});
        QCOMPARE(playerPreferences::trackChoice(room, Kind::audio), std::nullopt);
        QCOMPARE(playerPreferences::trackChoice(room, Kind::subtitle), std::nullopt);
        QCOMPARE(playerPreferences::trackChoice(roomNumber(2), Kind::audio), TrackChoice{.none = true});
        playerPreferences::saveTrackChoice(roomNumber(51), Kind::audio, {.none = true});
        QCOMPARE(playerPreferences::trackChoice(roomNumber(2), Kind::audio), std::nullopt);
        // Room 1 was renewed by a subtitle choice alone, yet its audio choice has survived: age is
        // counted per room, not per kind.
        for (int n : {1, 3, 50, 51})
            QCOMPARE(playerPreferences::trackChoice(roomNumber(n), Kind::audio), TrackChoice{.none = true});

        playerPreferences::saveSound({.volume = 35, .muted = true});
        const auto sound = playerPreferences::sound();
        QVERIFY(sound);
        QCOMPARE(sound->volume, 35);
        QVERIFY(sound->muted);
    }

    // The rows fix the format: a comma for decimals, a sign except on zero, at least one decimal
    // and as many as three. So 12 reads "+12,0" and 0.25 reads "+0,25".
    void notices_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("later") << 0.3 << QStringLiteral("Décalage des sous-titres : +0,3 s");
        QTest::newRow("earlier") << -1.2 << QStringLiteral("Décalage des sous-titres : -1,2 s");
        QTest::newRow("none") << 0.0 << QStringLiteral("Décalage des sous-titres : 0,0 s");
        // In binary floating point this sum is slightly more than 0.3, and the notice must not
        // show the excess.
        QTest::newRow("sum of steps") << 0.1 + 0.1 + 0.1 << QStringLiteral("Décalage des sous-titres : +0,3 s");
        QTest::newRow("whole seconds") << 12.0 << QStringLiteral("Décalage des sous-titres : +12,0 s");
        QTest::newRow("milliseconds") << 0.25 << QStringLiteral("Décalage des sous-titres : +0,25 s");
        QTest::newRow("one millisecond") << -0.001 << QStringLiteral("Décalage des sous-titres : -0,001 s");
    }

    void notices()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(SoundAndTracksControls::subtitleDelayNotice(seconds), text);
    }

    void volumeNotices()
    {
        QCOMPARE(SoundAndTracksControls::volumeNotice(45, false), QStringLiteral("Volume : 45 %"));
        QCOMPARE(SoundAndTracksControls::volumeNotice(0, false), QStringLiteral("Volume : 0 %"));
        // Muting wins over the level, which is not shown then. A volume of 0 without muting still
        // reads as a percentage.
        QCOMPARE(SoundAndTracksControls::volumeNotice(45, true), QStringLiteral("Son coupé"));
        QCOMPARE(SoundAndTracksControls::subtitleFileFilters(),
                 QStringList{QStringLiteral("Sous-titres (*.srt *.ass *.vtt *.sub)")});
    }

    // A notch is a step; a touchpad's small turns add up, in either direction.
    void wheelTurnsAddUpToSteps()
    {
        // A notch is 120 units. Three turns of 40 reach 120 and give one step on the third; two of
        // -60 give one step down on the second. At the end, -30 is held back, and 150 added to it
        // makes 120: one step, with nothing left over.
        const struct {
            int angleDelta;
            int steps;
        } turns[] = {{120, 1}, {-120, -1}, {240, 2},  {40, 0},  {40, 0},
                     {40, 1},  {-60, 0},   {-60, -1}, {-30, 0}, {150, 1}};
        // Kept by the caller and updated by each call, so the rows depend on one another and their
        // order matters.
        int remainder = 0;
        for (const auto& turn : turns)
            QCOMPARE(SoundAndTracksControls::wheelSteps(turn.angleDelta, remainder), turn.steps);
    }
};

QTEST_GUILESS_MAIN(TestTrackRules)
#include "test_track_rules.moc"
