#pragma once

#include <QString>
#include <QStringList>

namespace quorvel::paths {

// Where each record lives in the shared database.
inline QString room(const QString& roomId)
{
    return u"rooms/" % roomId;
}
inline QString roomParticipants(const QString& roomId)
{
    return room(roomId) % u"/participants";
}
inline QString roomSync(const QString& roomId)
{
    return room(roomId) % u"/sync";
}
inline QString roomMessages(const QString& roomId)
{
    return room(roomId) % u"/messages";
}
inline QString roomMessage(const QString& roomId, const QString& messageId)
{
    return roomMessages(roomId) % u'/' % messageId;
}
inline QString roomPresence(const QString& roomId)
{
    return u"presence/" % roomId;
}
inline QString presence(const QString& roomId, const QString& userId)
{
    return roomPresence(roomId) % u'/' % userId;
}
inline QString startWait(const QString& roomId)
{
    return u"starts/" % roomId;
}
// Beside the room: the room's record keeps the members it always had.
inline QString playlist(const QString& roomId)
{
    return u"playlists/" % roomId;
}
inline QString playlistCurrent(const QString& roomId)
{
    return playlist(roomId) % u"/current";
}
inline QString playlistEntry(const QString& roomId, int index)
{
    return playlist(roomId) % u"/entries/" % QString::number(index);
}
// Who a member is to the rules: its user id against the signed-in uid it
// writes with, in both directions so that each rule looks one up directly.
// One uid may hold several user ids (the user's processes sharing one
// account); a user id has one uid.
inline QString roomMembers(const QString& roomId)
{
    return u"members/" % roomId;
}
inline QString member(const QString& roomId, const QString& userId)
{
    return roomMembers(roomId) % u'/' % userId;
}
inline QString roomMemberUids(const QString& roomId)
{
    return u"memberUids/" % roomId;
}
inline QString memberUid(const QString& roomId, const QString& uid, const QString& userId)
{
    return roomMemberUids(roomId) % u'/' % uid % u'/' % userId;
}
// What the host decided for the room: locked, who controls playback, who is banned.
inline QString roomSettings(const QString& roomId)
{
    return u"roomSettings/" % roomId;
}
// The database's time of the room's latest presence stamp.
inline QString roomActivity(const QString& roomId)
{
    return u"activity/" % roomId;
}
// Every location that lives and dies with the room, but its code entry.
inline QStringList roomLocations(const QString& roomId)
{
    return {room(roomId),         roomPresence(roomId), roomMembers(roomId), roomMemberUids(roomId),
            roomSettings(roomId), roomActivity(roomId), playlist(roomId),    startWait(roomId)};
}
inline QString clockProbe(const QString& userId)
{
    return u"clock/" % userId;
}
inline QString code(const QString& code)
{
    return u"codes/" % code.toUpper();
}

} // namespace quorvel::paths
