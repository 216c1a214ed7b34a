#pragma once

#include "data/models/room_settings_model.h"

#include <QList>
#include <QString>

namespace quorvel {

// What the host may do from a member's menu in the participant strip.
enum class HostAction { kick, handOver, lock, unlock, hostOnlyControl, everyoneControls };

struct HostMenuEntry {
    HostAction action;
    QString label;

    friend bool operator==(const HostMenuEntry&, const HostMenuEntry&) = default;
};

// Who may do what in a room, as the client shows it; the database's rules
// enforce the same.
namespace HostRules {

// The entries of the menu on `targetId`'s avatar for the member `selfId`:
// none but for the host; the room's own settings on every avatar, removing
// and handing over on the others'.
QList<HostMenuEntry> menuEntries(const QString& selfId, const QString& hostId, const QString& targetId,
                                 const RoomSettingsModel& settings);
// Whether the member may play, pause, seek or change the speed for the room.
bool mayControlPlayback(bool isHost, const RoomSettingsModel& settings);
// Why the playback controls are disabled for this member; empty when they are not.
QString controlRefusal(bool isHost, const RoomSettingsModel& settings);
// The info bar's line on the member's role: the room's usual one, unless the
// host keeps the playback to itself.
QString roleText(bool isHost, const RoomSettingsModel& settings);
// What the others are told of a member the host removed.
QString kickNotice(const QString& name);
// The names the headless face reads and writes actions by.
QString actionName(HostAction action);
std::optional<HostAction> actionNamed(const QString& name);

} // namespace HostRules

} // namespace quorvel
