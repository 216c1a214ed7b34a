#pragma once

#include "core/utils/json.h"
#include "presentation/headless/headless_player_commands.h"
#include "presentation/screens/room/host_rules.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <variant>

namespace quorvel {

// One line of standard input of the headless participant, read.
struct HeadlessCommand {
    enum class Kind { Play, Pause, Toggle, Seek, Speed, Say, Status, Leave, Player, Queue, Next, Host };

    Kind kind = Kind::Status;
    // Seek: where to, from the start of the video.
    std::chrono::milliseconds position{0};
    // Speed: the room's new speed, within its range.
    double speed = 1.0;
    // Say: the message as written. Queue: the video file.
    QString text;
    // Player: about the sound or the tracks.
    PlayerCommand player;
    // Host: what the host does, and to whom (a member's name) when it is
    // about a member.
    HostAction host = HostAction::lock;
    QString member;
};

// The command a line holds, or the French reason it holds none. Members other
// than those a command uses are ignored.
std::variant<HeadlessCommand, QString> parseHeadlessCommand(QByteArrayView line);

// One line of standard output: {"event": name, "t": ms, ...members}, with
// its line break. `members` is an object; text that is not valid UTF-8 is
// written with replacement characters rather than lost.
QByteArray headlessEventLine(const char* name, std::chrono::milliseconds time, const Json& members = Json::object());

} // namespace quorvel
