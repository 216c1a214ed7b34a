#pragma once

#include "core/utils/json.h"

#include <QSet>
#include <QString>

namespace quorvel {

// Who may play, pause, seek and change the speed.
enum class PlaybackControl { everyone, host };

// What the host decided for its room, kept beside the room's record
// (roomSettings/{roomId}) so that readers of the record are not affected.
struct RoomSettingsModel {
    // Nobody new joins; members already in stay.
    bool locked = false;
    PlaybackControl control = PlaybackControl::everyone;
    // The uids removed by the host, which cannot join again.
    QSet<QString> banned;

    // Anyone's writing: a member of the wrong type or value reads as the
    // default, so that no record can keep a room from opening.
    static RoomSettingsModel fromJson(const Json* json);

    static const char* controlText(PlaybackControl control);

    friend bool operator==(const RoomSettingsModel&, const RoomSettingsModel&) = default;
};

} // namespace quorvel
