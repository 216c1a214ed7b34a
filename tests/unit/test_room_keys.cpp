/*
 * Checks how a key press becomes a room command and how the help describes those keys. A table
 * feeds key and modifier pairs to roomCommandFor, and describe flattens the optional variant it
 * returns into a short text that the rows can state. Two further tests read the other views:
 * roomKeys for duplicate presses, and roomKeysHelp with roomKeysHelpModel for the French lines and
 * their order. The tests share no state.
 */
#include "presentation/screens/room/room_keys.h"

#include <QTest>

#include <set>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// The command as a short text, so that a table of cases can name it.
QString describe(const std::optional<RoomCommand>& command)
{
    // An empty optional means the press asks for nothing in the room; the rows expect it as
    // "none".
    if (!command)
        return QStringLiteral("none");
    return std::visit(
        [](const auto& c) -> QString {
            using C = std::decay_t<decltype(c)>;
            // The branch is picked at compile time, so step or steps is read only from types that
            // have it. The last else prints whatever is left as a speed: a new command with a
            // steps field needs its own branch above it, or it would compile and be reported as
            // "speed".
            if constexpr (std::is_same_v<C, room_command::PlayPause>)
                return QStringLiteral("play/pause");
            else if constexpr (std::is_same_v<C, room_command::SeekBy>)
                return u"seek " % QString::number(c.step.count());
            else if constexpr (std::is_same_v<C, room_command::ToggleFullScreen>)
                return QStringLiteral("full screen");
            else if constexpr (std::is_same_v<C, room_command::ToggleWindowFullScreen>)
                return QStringLiteral("window full screen");
            else if constexpr (std::is_same_v<C, room_command::ToggleChat>)
                return QStringLiteral("chat");
            else if constexpr (std::is_same_v<C, room_command::ToggleHelp>)
                return QStringLiteral("help");
            else if constexpr (std::is_same_v<C, room_command::StepVolume>)
                return u"volume " % QString::number(c.steps);
            else if constexpr (std::is_same_v<C, room_command::ToggleMute>)
                return QStringLiteral("mute");
            else if constexpr (std::is_same_v<C, room_command::ShiftSubtitleDelay>)
                return u"subtitle delay " % QString::number(c.steps);
            else
                return u"speed " % QString::number(c.steps);
        },
        *command);
}

} // namespace

// The room's keys: which press asks for what, and the help listing them.
class TestRoomKeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds this by the _data suffix and runs commandOfAPress once per row. Column names
    // and types have to match the QFETCH calls there.
    void commandOfAPress_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("command");
        // A value streamed into a row must have exactly its column's type, hence the int(...)
        // around keys and the Qt::KeyboardModifiers(...) around a single modifier.
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        QTest::newRow("Space") << int(Qt::Key_Space) << none << "play/pause";
        QTest::newRow("k") << int(Qt::Key_K) << none << "play/pause";
        // The number is the count of the step and its sign the direction: 5 s back is "seek
        // -5000".
        QTest::newRow("←") << int(Qt::Key_Left) << none << "seek -5000";
        QTest::newRow("→") << int(Qt::Key_Right) << none << "seek 5000";
        QTest::newRow("Shift+←") << int(Qt::Key_Left) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "seek -1000";
        QTest::newRow("Shift+→") << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "seek 1000";
        // Keypad arrows arrive with KeypadModifier set, which must not change their meaning.
        QTest::newRow("keypad →") << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::KeypadModifier) << "seek 5000";
        QTest::newRow("j") << int(Qt::Key_J) << none << "seek -10000";
        QTest::newRow("l") << int(Qt::Key_L) << none << "seek 10000";
        QTest::newRow("f") << int(Qt::Key_F) << none << "full screen";
        QTest::newRow("F11") << int(Qt::Key_F11) << none << "window full screen";
        QTest::newRow("↑") << int(Qt::Key_Up) << none << "volume 1";
        QTest::newRow("↓") << int(Qt::Key_Down) << none << "volume -1";
        QTest::newRow("keypad ↑") << int(Qt::Key_Up) << Qt::KeyboardModifiers(Qt::KeypadModifier) << "volume 1";
        QTest::newRow("m") << int(Qt::Key_M) << none << "mute";
        // Volume, subtitle and speed texts give steps, not amounts: by the help, one step is 0.1 s
        // for subtitles and 0.25 for speed.
        QTest::newRow("z") << int(Qt::Key_Z) << none << "subtitle delay -1";
        QTest::newRow("x") << int(Qt::Key_X) << none << "subtitle delay 1";
        QTest::newRow("c") << int(Qt::Key_C) << none << "chat";
        QTest::newRow("[") << int(Qt::Key_BracketLeft) << none << "speed -1";
        QTest::newRow("]") << int(Qt::Key_BracketRight) << none << "speed 1";
        // Some layouts need Shift for the brackets.
        QTest::newRow("] with Shift") << int(Qt::Key_BracketRight) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                      << "speed 1";
        QTest::newRow("Ctrl+[") << int(Qt::Key_BracketLeft) << Qt::KeyboardModifiers(Qt::ControlModifier) << "none";
        // "?" is typed with Shift on most layouts, and without on some.
        QTest::newRow("? with Shift") << int(Qt::Key_Question) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "help";
        QTest::newRow("? alone") << int(Qt::Key_Question) << none << "help";
        // Letters with Shift or Control, and arrows with Control or Alt, are
        // the desktop's or another program's, not the room's.
        QTest::newRow("Shift+k") << int(Qt::Key_K) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "none";
        QTest::newRow("Ctrl+f") << int(Qt::Key_F) << Qt::KeyboardModifiers(Qt::ControlModifier) << "none";
        QTest::newRow("Ctrl+z") << int(Qt::Key_Z) << Qt::KeyboardModifiers(Qt::ControlModifier) << "none";
        // Shift gives the left and right arrows a finer seek, but up and down have no such
        // variant.
        QTest::newRow("Shift+↑") << int(Qt::Key_Up) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "none";
        QTest::newRow("Ctrl+Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers(Qt::ControlModifier) << "none";
        QTest::newRow("Alt+←") << int(Qt::Key_Left) << Qt::KeyboardModifiers(Qt::AltModifier) << "none";
        // Shift+→ alone seeks by 1 s; adding Control takes the press away from the room.
        QTest::newRow("Ctrl+Shift+→") << int(Qt::Key_Right)
                                      << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << "none";
        QTest::newRow("Return") << int(Qt::Key_Return) << none << "none";
        QTest::newRow("Tab") << int(Qt::Key_Tab) << none << "none";
        // Escape gives no room command, although the help lists it for leaving full screen.
        QTest::newRow("Escape") << int(Qt::Key_Escape) << none << "none";
    }
    void commandOfAPress()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, command);
        QCOMPARE(describe(roomCommandFor(key, modifiers)), command);
    }

    // Each press has one meaning: a second row for the same press would never act.
    void noPressIsTwiceInTheTable()
    {
        // Key and modifiers together identify a press: a plain Key_Left and one with Shift are two
        // entries, while a second plain Key_Left would make emplace return false and fail the test
        // with that row's keyName.
        std::set<std::pair<int, int>> seen;
        for (const RoomKey& row : roomKeys())
            QVERIFY2(seen.emplace(row.key, row.modifiers.toInt()).second, qPrintable(row.keyName.toString()));
    }

    // Keys doing the same share a line; the help also names the ways to the
    // same that are not keys of the room.
    void theHelpListsEveryKey()
    {
        const std::vector<RoomKeysHelpLine> lines = roomKeysHelp();
        const std::vector<std::pair<QString, QString>> expected = {
            {QStringLiteral("Espace / K"), QStringLiteral("Lecture / pause")},
            {QStringLiteral("← / →"), QStringLiteral("Reculer / avancer de 5 s")},
            {QStringLiteral("Maj+← / Maj+→"), QStringLiteral("Reculer / avancer de 1 s")},
            {QStringLiteral("J / L"), QStringLiteral("Reculer / avancer de 10 s")},
            {QStringLiteral("[ / ]"), QStringLiteral("Ralentir / accélérer la salle de 0,25")},
            {QStringLiteral("↑ / ↓"), QStringLiteral("Monter / baisser le volume")},
            {QStringLiteral("M"), QStringLiteral("Couper / rétablir le son")},
            {QStringLiteral("Z / X"), QStringLiteral("Sous-titres plus tôt / plus tard de 0,1 s")},
            {QStringLiteral("F"), QStringLiteral("Plein écran")},
            {QStringLiteral("F11"), QStringLiteral("Fenêtre en plein écran")},
            {QStringLiteral("C"), QStringLiteral("Afficher / masquer le chat")},
            {QStringLiteral("?"), QStringLiteral("Afficher / masquer cette aide")},
            {QStringLiteral("Double-clic"), QStringLiteral("Plein écran")},
            {QStringLiteral("Échap"), QStringLiteral("Quitter le plein écran, fermer cette aide")},
        };
        // This has to come before the loop: a failed QCOMPARE leaves the test, so expected[i] is
        // not read past its end.
        QCOMPARE(lines.size(), expected.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            QCOMPARE(lines[i].keys, expected[i].first);
            QCOMPARE(lines[i].label, expected[i].second);
        }
        // The same lines as a list of maps. Only the number of entries and the "keys" value of the
        // first one are checked here.
        const QVariantList model = roomKeysHelpModel();
        QCOMPARE(model.size(), qsizetype(lines.size()));
        QCOMPARE(model.first().toMap().value(QStringLiteral("keys")).toString(), QStringLiteral("Espace / K"));
    }
};

// No application object is created, as these tests need no event loop. The moc include below is
// needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(TestRoomKeys)
#include "test_room_keys.moc"
