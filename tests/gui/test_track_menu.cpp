// The sound and tracks controls of the video view in a real window over a
// real player: the tracks menu, the mute button and the keys, each checked by
// what the engine itself then reports.
#include "core/constants/app_theme.h"
#include "core/player/sw_video_controller.h"
#include "presentation/screens/room/room_keyboard.h"
#include "presentation/video/sound_and_tracks_controls.h"
#include "quick_items.h"
#include "task_wait.h"
#include "video_clips.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <mpv/client.h>

#include <memory>

// A statically linked QML module registers itself only when its plugin is imported in the program,
// so the scene's `import Quorvel` depends on this.
Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;

namespace {

// `sound` is a required property: creation fails unless init() passes the controls in as an
// initial property. The text field is there only to take the keyboard focus in the typing test.
constexpr auto scene = R"(
import QtQuick
import QtQuick.Controls
import Quorvel

Window {
    required property SoundAndTracksControls sound
    width: 640; height: 400; visible: true; color: "black"
    TextField { objectName: "field"; width: 200 }
    PlayerNotice { controls: sound; anchors.centerIn: parent }
    Row {
        anchors { right: parent.right; bottom: parent.bottom }
        VolumeControl { controls: sound }
        TrackMenu { controls: sound }
    }
}
)";

} // namespace

// The clip and the QML engine serve the whole run. init() builds the player, controls, window and
// keyboard anew for each test and cleanup() takes them down, so no test starts from another's
// state.
class TestTrackMenu : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_configHome;
    QTemporaryDir m_dir;
    QString m_clip;
    // Declared before m_window, so it is destroyed after it: the window's QML objects must not
    // outlive their engine.
    QQmlEngine m_engine;
    std::unique_ptr<SWVideoController> m_controller;
    std::unique_ptr<SoundAndTracksControls> m_controls;
    std::unique_ptr<QQuickWindow> m_window;
    // The room's keys, acting on these controls.
    std::unique_ptr<RoomKeyboard> m_keyboard;

    // Asks libmpv itself, not the controls, so a passing check means the request reached the
    // player. Numbers come as text with six decimals ("95.000000"); a property that can't be read
    // gives an empty string.
    QString engineValue(const char* property) const
    {
        char* value = mpv_get_property_string(m_controller->videoOutput()->engine()->get(), property);
        const QString text = value ? QString::fromUtf8(value) : QString();
        // The string belongs to the caller and must go back through libmpv's own function, which
        // accepts null.
        mpv_free(value);
        return text;
    }

    QQuickItem* named(const char* name) const { return itemNamed(m_window->contentItem(), QLatin1String(name)); }
    // Looks among the window's objects, not its items as named() does, since a Qt Quick popup is
    // not an item. A menu that is not found counts as closed.
    bool menuOpen() const
    {
        const auto* menu = m_window->findChild<QObject*>(QStringLiteral("tracksMenu"));
        return menu && menu->property("visible").toBool();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // libmpv needs the C numeric locale, which creating the Qt application may have changed,
        // so this comes before the first controller.
        prepareMpvLocale();
        // Settings of this run alone, whatever else runs beside it.
        QVERIFY(m_configHome.isValid());
        // Must come before the first QSettings: init() clears the settings, and without this it
        // would clear the user's own.
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
        AppTheme::installFonts();
        // The style can't change once Qt Quick Controls is loaded, so it is set before any scene
        // is built.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        m_engine.addImportPath(QStringLiteral("qrc:/"));
        m_clip = makeClipWithTracks(QDir(m_dir.path()), QStringLiteral("film.mkv"), 3);
    }

    void init()
    {
        QSettings().clear();
        m_controller = createController(m_clip, PlayerOutputs::headless());
        // Started but not awaited yet, so that the controls exist while the player is still
        // opening.
        QCoro::Task<> opening = m_controller->initialize();
        m_controls = std::make_unique<SoundAndTracksControls>(m_controller->soundAndTracks(), QStringLiteral("room"));
        waitForTask(std::move(opening));
        QTRY_COMPARE(m_controller->soundAndTracks()->tracks().size(), size_t(5));
        QQmlComponent component(&m_engine);
        component.setData(scene, QUrl());
        m_window.reset(qobject_cast<QQuickWindow*>(
            component.createWithInitialProperties({{QStringLiteral("sound"), QVariant::fromValue(m_controls.get())}})));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->requestActivate();
        // Keys and focus checks need an active window, not just a visible one.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_keyboard = std::make_unique<RoomKeyboard>();
        m_keyboard->setWindow(m_window.get());
        m_keyboard->setSound(m_controls.get());
    }

    // Takes things down from user to used: the keyboard holds the window and controls, the scene
    // reads the controls, and they act on the controller. The controller is destroyed only once
    // its dispose() has finished.
    void cleanup()
    {
        m_keyboard.reset();
        m_window.reset();
        m_controls.reset();
        waitForTask(m_controller->dispose());
        m_controller.reset();
    }

    void menuChoosesTheTrackThePlayerThenShows()
    {
        clickCentre(named("tracksButton"));
        QTRY_VERIFY(named("subtitleTrack2") && named("subtitleTrack2")->isVisible());
        // Entry 0 of the subtitles is "none", so subtitleTrack2 is the engine's sid 2. The sound
        // tracks have no such entry: audioTrack1 is aid 2.
        QCOMPARE(named("subtitleTrack0")->property("text").toString(), QStringLiteral("Aucun"));
        QCOMPARE(named("audioTrack1")->property("text").toString(), QStringLiteral("Anglais — Commentaires"));
        QVERIFY(named("subtitleTrack3")->property("chosen").toBool());
        QVERIFY(named("audioTrack0")->property("chosen").toBool());
        QVERIFY(m_window->grabWindow().save(QStringLiteral(QUORVEL_SCREENSHOT_DIR "/track_menu.png")));

        clickCentre(named("subtitleTrack2"));
        QTRY_COMPARE(engineValue("sid"), QStringLiteral("2"));
        QTRY_VERIFY(!menuOpen());
        // Opened again to see that the mark moved with the player's choice.
        clickCentre(named("tracksButton"));
        QTRY_VERIFY(named("subtitleTrack2")->property("chosen").toBool());
        QVERIFY(!named("subtitleTrack3")->property("chosen").toBool());

        // The keyboard starts on the sound track in use; the arrows move
        // through the menu, not the volume, and Enter chooses.
        QTRY_VERIFY(named("audioTrack0")->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Down);
        QVERIFY(named("audioTrack1")->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTRY_COMPARE(engineValue("aid"), QStringLiteral("2"));
        QTRY_VERIFY(!menuOpen());
        // Had Down also reached the room's keys, this would read 95.
        QCOMPARE(engineValue("volume"), QStringLiteral("100.000000"));

        clickCentre(named("tracksButton"));
        QTRY_VERIFY(menuOpen());
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!menuOpen());
        QCOMPARE(engineValue("aid"), QStringLiteral("2"));
    }

    void muteButtonAndKeysActOnThePlayer()
    {
        clickCentre(named("muteButton"));
        QTRY_COMPARE(engineValue("mute"), QStringLiteral("yes"));
        QTRY_COMPARE(named("playerNotice")->property("opacity").toDouble(), 1.0);
        QCOMPARE(named("playerNoticeText")->property("text").toString(), QStringLiteral("Son coupé"));

        // The rows build on each other, so their order matters: the click above left the sound
        // muted, so M turns it on; the volume goes 100, 95, 100, and the delay 0, 0.1, 0, -0.1.
        const struct {
            Qt::Key key;
            const char* property;
            const char* value;
        } keys[] = {
            {Qt::Key_M, "mute", "no"},
            {Qt::Key_Down, "volume", "95.000000"},
            {Qt::Key_Up, "volume", "100.000000"},
            {Qt::Key_X, "sub-delay", "0.100000"},
            {Qt::Key_Z, "sub-delay", "0.000000"},
            {Qt::Key_Z, "sub-delay", "-0.100000"},
        };
        for (const auto& k : keys) {
            QTest::keyClick(m_window.get(), k.key);
            QTRY_COMPARE(engineValue(k.property), QLatin1String(k.value));
        }

        // Typed into a text field, they are letters. The player takes
        // requests in order: once the delay has moved after them, a mute
        // they had asked for would have been carried out too.
        named("field")->forceActiveFocus();
        typeText(m_window.get(), QStringLiteral("mzx"));
        QTest::keyClick(m_window.get(), Qt::Key_Down);
        QCOMPARE(named("field")->property("text").toString(), QStringLiteral("mzx"));
        named("field")->setFocus(false);
        // Moves the focus out of the field so that the next X is a room key again.
        m_window->contentItem()->forceActiveFocus();
        QTest::keyClick(m_window.get(), Qt::Key_X);
        // The loop left the delay at -0.1, and one X adds 0.1.
        QTRY_COMPARE(engineValue("sub-delay"), QStringLiteral("0.000000"));
        QCOMPARE(engineValue("mute"), QStringLiteral("no"));
        QCOMPARE(engineValue("volume"), QStringLiteral("100.000000"));
    }
};

// Creates the application before the test object, whose QML engine member needs one.
QTEST_MAIN(TestTrackMenu)
#include "test_track_menu.moc"
