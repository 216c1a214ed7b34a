#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// The local user for this run: who they are and which room they are in. A value.
struct UserSessionModel {
    QString id;
    QString name;
    std::optional<QString> currentRoomId;
    bool isHost = false;

    // Keeps id and name; the room id is the one given (none when omitted or
    // when clearRoomId is set), the old one is never carried over.
    UserSessionModel copyWith(bool newIsHost, std::optional<QString> newRoomId = std::nullopt,
                              bool clearRoomId = false) const
    {
        return {.id = id, .name = name, .currentRoomId = clearRoomId ? std::nullopt : newRoomId, .isHost = newIsHost};
    }

    friend bool operator==(const UserSessionModel&, const UserSessionModel&) = default;
};

} // namespace quorvel
