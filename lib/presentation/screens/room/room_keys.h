#pragma once

#include <QString>
#include <QStringView>
#include <QVariantList>
#include <Qt>

#include <chrono>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace quorvel {

// What a key of the room asks for. Each kind is a type of its own, so that a
// new one cannot be added to the table without being carried out.
namespace room_command {
// As the play button: published to the room.
struct PlayPause {};
// Moves the video by `step` from where it is (back when negative); a run of
// steps is published once, as a drag of the seek bar is.
struct SeekBy {
    std::chrono::milliseconds step;
};
// Opens or closes the video's full-screen page; the window keeps its size.
struct ToggleFullScreen {};
// The window itself full screen, with the page; leaving gives it back.
struct ToggleWindowFullScreen {};
struct ToggleChat {};
struct ToggleHelp {};
// Up (positive) or down by `steps` of the volume's step.
struct StepVolume {
    int steps;
};
struct ToggleMute {};
// Later (positive) or earlier by `steps` of the subtitle delay's step.
struct ShiftSubtitleDelay {
    int steps;
};
// The room's speed faster (positive) or slower by `steps` of its step;
// published to the room.
struct StepSpeed {
    int steps;
};
} // namespace room_command

using RoomCommand = std::variant<room_command::PlayPause, room_command::SeekBy, room_command::ToggleFullScreen,
                                 room_command::ToggleWindowFullScreen, room_command::ToggleChat,
                                 room_command::ToggleHelp, room_command::StepVolume, room_command::ToggleMute,
                                 room_command::ShiftSubtitleDelay, room_command::StepSpeed>;

// One key of the room: the key and the modifiers held with it, what it does,
// and how the keys' help names both.
struct RoomKey {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    RoomCommand command;
    QStringView keyName;
    QStringView label;
};

// Every key of the room, in the order its help lists them.
std::span<const RoomKey> roomKeys();

// The command of a key press in the room, if it has one. Keypad keys count as
// the others. For a key that is a character other than a letter ("?"), Shift
// is ignored: some layouts need it to type the character at all.
std::optional<RoomCommand> roomCommandFor(int key, Qt::KeyboardModifiers modifiers);

// One line of the keys' help: the keys, joined by " / " when consecutive
// keys do the same, and what they do.
struct RoomKeysHelpLine {
    QString keys;
    QString label;
};
std::vector<RoomKeysHelpLine> roomKeysHelp();
// The same for QML: a list of {keys, label}.
QVariantList roomKeysHelpModel();

} // namespace quorvel
