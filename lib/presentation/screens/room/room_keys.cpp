/*
 * Keeps the room's keys in one table and reads it in two ways: a key press is matched against its
 * rows to find a command, and the help is built by walking the same rows. A key added to the table
 * therefore works and is listed at once. Row order matters to both, since the lookup takes the
 * first match and the help joins only neighbouring rows.
 */
#include "presentation/screens/room/room_keys.h"

#include <QVariantMap>

namespace quorvel {

using namespace std::chrono_literals;
using namespace room_command;

namespace {

// Rows that share a help line must stay next to each other with identical labels, which is why
// both directions of a step carry the same text.
const RoomKey keys[] = {
    {Qt::Key_Space, Qt::NoModifier, PlayPause{}, u"Espace", u"Lecture / pause"},
    {Qt::Key_K, Qt::NoModifier, PlayPause{}, u"K", u"Lecture / pause"},
    {Qt::Key_Left, Qt::NoModifier, SeekBy{-5s}, u"←", u"Reculer / avancer de 5 s"},
    {Qt::Key_Right, Qt::NoModifier, SeekBy{5s}, u"→", u"Reculer / avancer de 5 s"},
    {Qt::Key_Left, Qt::ShiftModifier, SeekBy{-1s}, u"Maj+←", u"Reculer / avancer de 1 s"},
    {Qt::Key_Right, Qt::ShiftModifier, SeekBy{1s}, u"Maj+→", u"Reculer / avancer de 1 s"},
    {Qt::Key_J, Qt::NoModifier, SeekBy{-10s}, u"J", u"Reculer / avancer de 10 s"},
    {Qt::Key_L, Qt::NoModifier, SeekBy{10s}, u"L", u"Reculer / avancer de 10 s"},
    {Qt::Key_BracketLeft, Qt::NoModifier, StepSpeed{-1}, u"[", u"Ralentir / accélérer la salle de 0,25"},
    {Qt::Key_BracketRight, Qt::NoModifier, StepSpeed{1}, u"]", u"Ralentir / accélérer la salle de 0,25"},
    {Qt::Key_Up, Qt::NoModifier, StepVolume{1}, u"↑", u"Monter / baisser le volume"},
    {Qt::Key_Down, Qt::NoModifier, StepVolume{-1}, u"↓", u"Monter / baisser le volume"},
    {Qt::Key_M, Qt::NoModifier, ToggleMute{}, u"M", u"Couper / rétablir le son"},
    {Qt::Key_Z, Qt::NoModifier, ShiftSubtitleDelay{-1}, u"Z", u"Sous-titres plus tôt / plus tard de 0,1 s"},
    {Qt::Key_X, Qt::NoModifier, ShiftSubtitleDelay{1}, u"X", u"Sous-titres plus tôt / plus tard de 0,1 s"},
    {Qt::Key_F, Qt::NoModifier, ToggleFullScreen{}, u"F", u"Plein écran"},
    {Qt::Key_F11, Qt::NoModifier, ToggleWindowFullScreen{}, u"F11", u"Fenêtre en plein écran"},
    {Qt::Key_C, Qt::NoModifier, ToggleChat{}, u"C", u"Afficher / masquer le chat"},
    {Qt::Key_Question, Qt::NoModifier, ToggleHelp{}, u"?", u"Afficher / masquer cette aide"},
};

bool isNonLetterCharacter(int key)
{
    // Arrows and function keys have codes above this range, so they keep Shift: Shift+Left stays
    // the 1 s step and does not become the 5 s one.
    return key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde && !(key >= Qt::Key_A && key <= Qt::Key_Z);
}

} // namespace

std::span<const RoomKey> roomKeys()
{
    return keys;
}

std::optional<RoomCommand> roomCommandFor(int key, Qt::KeyboardModifiers modifiers)
{
    // Qt may flag a key as coming from the keypad, and the exact comparison below would then miss
    // it.
    modifiers &= ~Qt::KeypadModifier;
    if (isNonLetterCharacter(key))
        modifiers &= ~Qt::ShiftModifier;
    for (const RoomKey& row : keys) {
        // Modifiers must match exactly, so Ctrl+K finds no row and is left to others.
        if (row.key == key && row.modifiers == modifiers)
            return row.command;
    }
    return std::nullopt;
}

std::vector<RoomKeysHelpLine> roomKeysHelp()
{
    std::vector<RoomKeysHelpLine> lines;
    for (const RoomKey& row : keys) {
        // Only the last line is compared: Space and K give "Espace / K", while a row with the same
        // label further down would start a second line.
        if (!lines.empty() && lines.back().label == row.label)
            lines.back().keys += u" / " % row.keyName;
        else
            lines.push_back({row.keyName.toString(), row.label.toString()});
    }
    // Not keys of the room itself, but ways to the same, that the help names.
    lines.push_back({QStringLiteral("Double-clic"), QStringLiteral("Plein écran")});
    lines.push_back({QStringLiteral("Échap"), QStringLiteral("Quitter le plein écran, fermer cette aide")});
    return lines;
}

QVariantList roomKeysHelpModel()
{
    QVariantList model;
    for (const RoomKeysHelpLine& line : roomKeysHelp())
        model.append(QVariantMap{{QStringLiteral("keys"), line.keys}, {QStringLiteral("label"), line.label}});
    return model;
}

} // namespace quorvel
