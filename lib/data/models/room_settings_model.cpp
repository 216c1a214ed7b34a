/*
 * Reads a room's settings starting from the defaults, replacing each one only when its member is
 * present with the right type, so one bad member leaves the others in force.
 */
#include "data/models/room_settings_model.h"

namespace quorvel {

RoomSettingsModel RoomSettingsModel::fromJson(const Json* json)
{
    RoomSettingsModel settings;
    if (!json || !json->is_object())
        return settings;
    if (const auto locked = json->find("locked"); locked != json->end() && locked->is_boolean())
        settings.locked = locked->get<bool>();
    // Any string but the one controlText gives for host means everyone.
    if (const auto control = json->find("control"); control != json->end() && control->is_string())
        settings.control =
            *control == controlText(PlaybackControl::host) ? PlaybackControl::host : PlaybackControl::everyone;
    if (const auto banned = json->find("banned"); banned != json->end() && banned->is_object()) {
        for (const auto& [uid, flag] : banned->items()) {
            // Needs a JSON true: {"a": true, "b": "yes"} bans a alone.
            if (flag == true)
                settings.banned.insert(QString::fromStdString(uid));
        }
    }
    return settings;
}

const char* RoomSettingsModel::controlText(PlaybackControl control)
{
    return control == PlaybackControl::host ? "host" : "everyone";
}

} // namespace quorvel
