// The room player's sound and tracks against a real libmpv: what the tracks
// menu lists, and what each control makes the engine do, read back from the
// engine itself.
#include "core/player/sw_video_controller.h"
#include "presentation/video/sound_and_tracks_controls.h"
#include "task_wait.h"
#include "track_list_reading.h"
#include "video_clips.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mpv/client.h>

#include <memory>

using namespace quorvel;
using Kind = MediaTrack::Kind;

namespace {

// The two ids differ only in their last digit. Choices saved under the first must come back for it
// and stay unknown to the second.
const QString roomId = QStringLiteral("5d3c2b1a-0000-4000-8000-00000000000a");
const QString otherRoomId = QStringLiteral("5d3c2b1a-0000-4000-8000-00000000000b");

// A player opened on a file, with the controls the room gives it.
struct OpenedPlayer {
    // Declared before controls so that it is destroyed after them: controls are built on the
    // object that controller->soundAndTracks() returns.
    std::unique_ptr<SWVideoController> controller;
    std::unique_ptr<SoundAndTracksControls> controls;

    // The opening is started first, the controls are made while it is under way, and only then is
    // it waited for. The constructor returns once the opening task has finished, but the track
    // list may still arrive later, which is why the cases wait for it themselves.
    OpenedPlayer(const QString& path, const QString& room)
        : controller(createController(path, PlayerOutputs::headless()))
    {
        QCoro::Task<> opening = controller->initialize();
        controls = std::make_unique<SoundAndTracksControls>(controller->soundAndTracks(), room);
        waitForTask(std::move(opening));
    }
    // A destructor cannot co_await, so it waits here until disposal has finished. Both members
    // still exist during that wait; controls then go before controller.
    ~OpenedPlayer() { waitForTask(controller->dispose()); }

    // The reference is good only as long as this player lives.
    PlayerSoundAndTracks& sound() const { return *controller->soundAndTracks(); }

    // The engine's own value of a property, as text.
    QString engineValue(const char* property) const
    {
        // libmpv allocates the text and the caller must release it with mpv_free, which accepts
        // null. A property that cannot be read gives null, turned here into an empty string, so a
        // comparison fails instead of crashing.
        char* value = mpv_get_property_string(controller->videoOutput()->engine()->get(), property);
        const QString text = value ? QString::fromUtf8(value) : QString();
        mpv_free(value);
        return text;
    }
};

} // namespace

// Each case opens its own player on a clip made once in initTestCase, then compares what the
// controls say with what the engine reports. Engine changes arrive through the event loop, hence
// the QTRY_ macros wherever a value has to travel.
class TestPlayerTracks : public QObject {
    Q_OBJECT

private:
    // Must last as long as the test object, since the settings are written inside it.
    QTemporaryDir m_configHome;
    QTemporaryDir m_dir;
    QString m_clip;
    QString m_nextClip;

private Q_SLOTS:
    void initTestCase()
    {
        // libmpv needs the C numeric locale, so this comes before any player is created.
        prepareMpvLocale();
        // Settings of this run alone, whatever else runs beside it.
        QVERIFY(m_configHome.isValid());
        // On Unix, QSettings takes its folder from this variable. It is set before init() builds
        // the first QSettings of the run, so that init()'s clear() cannot reach the person's real
        // settings.
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
        // A QSettings built without arguments picks its file from these two names.
        QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
        m_clip = makeClipWithTracks(QDir(m_dir.path()), QStringLiteral("clip.mkv"), 3);
        // It has the same number of tracks as the first clip, so a choice made on one can be
        // looked for on the other.
        m_nextClip = makeClipWithTracks(QDir(m_dir.path()), QStringLiteral("suite.mkv"), 3);
    }

    // Each case starts without saved sound or choices.
    void init() { QSettings().clear(); }

    void menuListsTheFilesTracks()
    {
        const OpenedPlayer player(m_clip, roomId);
        // The five tracks are two of sound and three of subtitles, the last of these being
        // clip.srt. Waiting for the full count lets the comparisons below run at once.
        QTRY_COMPARE(player.sound().tracks().size(), size_t(5));
        QCOMPARE(labels(*player.controls->audioTracks()),
                 (QStringList{QStringLiteral("Français (par défaut)"), QStringLiteral("Anglais — Commentaires")}));
        // Row 0 is "Aucun", so three subtitle tracks make four rows. The audio menu has no such
        // row.
        QCOMPARE(labels(*player.controls->subtitleTracks()),
                 (QStringList{QStringLiteral("Aucun"), QStringLiteral("Français (par défaut)"),
                              QStringLiteral("Anglais"), QStringLiteral("clip.srt (externe)")}));
        // The engine's own picks: the first sound track, the file beside the video.
        QCOMPARE(selectedRow(*player.controls->audioTracks()), 0);
        QCOMPARE(selectedRow(*player.controls->subtitleTracks()), 3);
    }

    void choosingATrackSetsTheEngine()
    {
        const OpenedPlayer player(m_clip, roomId);
        QTRY_COMPARE(player.sound().tracks().size(), size_t(5));
        TrackListModel& audio = *player.controls->audioTracks();
        TrackListModel& subtitles = *player.controls->subtitleTracks();

        // A row, not an engine id. Engine ids start at 1 for each kind and the audio menu starts
        // with a real track, so row 1 is aid 2.
        player.controls->chooseAudioTrack(1);
        QTRY_COMPARE(player.engineValue("aid"), QStringLiteral("2"));
        // The model has a wait of its own because its selection may follow the engine's value a
        // little later.
        QTRY_COMPARE(selectedRow(audio), 1);

        // With "Aucun" in row 0, a subtitle row and its engine id coincide: row 2 is sid 2.
        player.controls->chooseSubtitleTrack(2);
        QTRY_COMPARE(player.engineValue("sid"), QStringLiteral("2"));
        QTRY_COMPARE(selectedRow(subtitles), 2);

        // "Aucun" turns the subtitles off.
        player.controls->chooseSubtitleTrack(0);
        // mpv gives "no" as the value of a track property that is turned off.
        QTRY_COMPARE(player.engineValue("sid"), QStringLiteral("no"));
        QTRY_COMPARE(selectedRow(subtitles), 0);
        QVERIFY(!player.sound().selectedTrack(Kind::subtitle));
    }

    void unknownTrackIsRefused()
    {
        const OpenedPlayer player(m_clip, roomId);
        QTRY_COMPARE(player.sound().tracks().size(), size_t(5));
        // Set up before the request, so that a failure told at once is counted too.
        QSignalSpy failed(player.controls.get(), &SoundAndTracksControls::failed);
        // This call takes an engine id. The clip's sound tracks are 1 and 2, so 3 is the first
        // missing one, although a subtitle track 3 exists: ids are looked up within their kind.
        player.controls->selectTrack(Kind::audio, 3);
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Aucune piste audio n° 3."));
        QCOMPARE(player.controls->notice(), QStringLiteral("Aucune piste audio n° 3."));
        // A refused request leaves the former track playing.
        QCOMPARE(player.engineValue("aid"), QStringLiteral("1"));
    }

    void volumeAndMuteFollowTheEngine()
    {
        const OpenedPlayer player(m_clip, roomId);
        SoundAndTracksControls& controls = *player.controls;
        QSignalSpy shown(&controls, &SoundAndTracksControls::noticeShown);

        controls.setVolume(40);
        // The volume is a floating-point property, which mpv writes with six decimals.
        QTRY_COMPARE(player.engineValue("volume"), QStringLiteral("40.000000"));
        QTRY_COMPARE(controls.volume(), 40);
        QCOMPARE(controls.notice(), QStringLiteral("Volume : 40 %"));
        QCOMPARE(controls.noticeLevel(), 40);

        // Steps pressed faster than the engine answers all count.
        controls.stepVolume(-1);
        controls.stepVolume(-1);
        controls.stepVolume(-1);
        // Three steps of 5 take 40 to 25. Were each step counted from the last level the engine
        // reported, quick presses could all ask for 35.
        QTRY_COMPARE(controls.volume(), 25);
        QCOMPARE(player.engineValue("volume"), QStringLiteral("25.000000"));
        // Qt gives 120 for one notch of an ordinary wheel. One notch is one step up, from 25 to
        // 30.
        controls.turnWheel(120);
        QTRY_COMPARE(controls.volume(), 30);

        // Kept within 0 to 100; a step at the end still shows the level.
        controls.setVolume(180);
        QTRY_COMPARE(controls.volume(), 100);
        // Counted once the level has settled at 100, so that the single notice added below can
        // only come from the step.
        const int before = shown.count();
        controls.stepVolume(1);
        // Compared without waiting: the engine has no change to report at 100, so the notice must
        // be shown by the call itself.
        QCOMPARE(shown.count(), before + 1);
        QCOMPARE(controls.notice(), QStringLiteral("Volume : 100 %"));
        controls.setVolume(-20);
        QTRY_COMPARE(controls.volume(), 0);

        controls.toggleMute();
        QTRY_COMPARE(player.engineValue("mute"), QStringLiteral("yes"));
        QTRY_VERIFY(controls.muted());
        QCOMPARE(controls.notice(), QStringLiteral("Son coupé"));
        // A notice that is not about a level carries -1, which no volume from 0 to 100 can be
        // mistaken for.
        QCOMPARE(controls.noticeLevel(), -1);
        controls.toggleMute();
        QTRY_COMPARE(player.engineValue("mute"), QStringLiteral("no"));
        QTRY_VERIFY(!controls.muted());
    }

    void subtitleDelayMovesByTenths()
    {
        const OpenedPlayer player(m_clip, roomId);
        SoundAndTracksControls& controls = *player.controls;
        controls.shiftSubtitleDelay(1);
        controls.shiftSubtitleDelay(1);
        controls.shiftSubtitleDelay(1);
        // Each unit is 0.1 s: three make 0.3, and five back make -0.2. The engine writes a point,
        // the notice a French comma and an explicit sign.
        QTRY_COMPARE(player.engineValue("sub-delay"), QStringLiteral("0.300000"));
        QTRY_COMPARE(controls.notice(), QStringLiteral("Décalage des sous-titres : +0,3 s"));
        controls.shiftSubtitleDelay(-5);
        QTRY_COMPARE(player.engineValue("sub-delay"), QStringLiteral("-0.200000"));
        QTRY_COMPARE(controls.notice(), QStringLiteral("Décalage des sous-titres : -0,2 s"));
        // A delay set directly is not rounded to tenths: 1.25 reaches the engine whole.
        controls.setSubtitleDelay(1.25);
        QTRY_COMPARE(player.sound().subtitleDelay(), 1.25);
        QCOMPARE(player.engineValue("sub-delay"), QStringLiteral("1.250000"));
    }

    void subtitleFilesAreLoadedOrRefused()
    {
        const OpenedPlayer player(m_clip, roomId);
        QTRY_COMPARE(player.sound().tracks().size(), size_t(5));
        SoundAndTracksControls& controls = *player.controls;
        QSignalSpy failed(&controls, &SoundAndTracksControls::failed);
        const QDir dir(m_dir.path());

        const QString chosen = writeSubtitleFile(dir, QStringLiteral("Choisis.VTT.srt"), "Choisis");
        controls.loadSubtitleFile(QUrl::fromLocalFile(chosen));
        // value(4) gives an empty string while the list has no fifth row, so polling can begin
        // before the track exists.
        QTRY_COMPARE(labels(*controls.subtitleTracks()).value(4), QStringLiteral("Choisis.VTT.srt (externe)"));
        // Rows 0 to 3 are "Aucun" and the three first subtitle tracks. The loaded file comes after
        // them and is selected without another call.
        QCOMPARE(selectedRow(*controls.subtitleTracks()), 4);
        QCOMPARE(player.engineValue("sid"), QStringLiteral("4"));

        // This file exists, so its refusal rests on its suffix. The next case is the reverse, an
        // accepted suffix with no file, and the last one is a folder.
        const QString notSubtitles = writeSubtitleFile(dir, QStringLiteral("notes.txt"), "Rien");
        const struct {
            QString path;
            QString message;
        } refused[] = {
            {notSubtitles,
             QStringLiteral("Ce fichier n'est pas un fichier de sous-titres (.srt, .ass, .vtt ou .sub) : notes.txt")},
            {dir.filePath(QStringLiteral("absent.ass")),
             u"Fichier de sous-titres introuvable : " % dir.filePath(QStringLiteral("absent.ass"))},
            {dir.path(),
             QStringLiteral("Ce fichier n'est pas un fichier de sous-titres (.srt, .ass, .vtt ou .sub) : ") %
                 QFileInfo(dir.path()).fileName()},
        };
        for (const auto& c : refused) {
            failed.clear();
            // A dialog closed without a file asks for nothing: the first
            // failure told is the file's.
            controls.loadSubtitleFile(QUrl());
            controls.loadSubtitlePath(c.path);
            // A count of exactly 1 also shows that the empty URL above raised no failure.
            QTRY_COMPARE(failed.count(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), c.message);
        }
        // The five tracks of the start and the one file accepted: the refused ones added nothing.
        QCOMPARE(player.sound().tracks().size(), size_t(6));
    }

    // The sound is the person's, from one start to the next; a track chosen
    // in a room is taken again for that room's next file, not another room's.
    void soundAndChoicesCarryOver()
    {
        {
            // The inner block disposes of this player before the next one opens, so the two never
            // run at the same time.
            const OpenedPlayer first(m_clip, roomId);
            QTRY_COMPARE(first.sound().tracks().size(), size_t(5));
            first.controls->setVolume(35);
            first.controls->setMuted(true);
            first.controls->chooseAudioTrack(1);
            first.controls->chooseSubtitleTrack(0);
            // Waiting for the engine before the block ends makes sure the choices took effect
            // before disposal.
            QTRY_COMPARE(first.engineValue("sid"), QStringLiteral("no"));
            QTRY_COMPARE(first.engineValue("aid"), QStringLiteral("2"));
            QTRY_VERIFY(first.controls->muted());
        }
        const OpenedPlayer next(m_nextClip, roomId);
        QTRY_COMPARE(next.controls->volume(), 35);
        QTRY_VERIFY(next.controls->muted());
        QCOMPARE(next.engineValue("volume"), QStringLiteral("35.000000"));
        // The clip alone would start on aid 1 and sid 3, as the other room shows below, so 2 and
        // "no" come from the saved choice.
        QTRY_COMPARE(next.engineValue("aid"), QStringLiteral("2"));
        QTRY_COMPARE(next.engineValue("sid"), QStringLiteral("no"));

        const OpenedPlayer elsewhere(m_nextClip, otherRoomId);
        QTRY_COMPARE(elsewhere.sound().tracks().size(), size_t(5));
        QTRY_COMPARE(elsewhere.controls->volume(), 35);
        // The tracks are the engine's own picks again, while the volume of 35 above is shared
        // between rooms.
        QCOMPARE(elsewhere.engineValue("aid"), QStringLiteral("1"));
        QCOMPARE(elsewhere.engineValue("sid"), QStringLiteral("3"));
    }
};

// Supplies an event loop without a display, which is enough for a player with headless outputs.
QTEST_GUILESS_MAIN(TestPlayerTracks)
#include "test_player_tracks.moc"
