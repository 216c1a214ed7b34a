#pragma once

#include <QString>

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
inline QString clockProbe(const QString& userId)
{
    return u"clock/" % userId;
}
inline QString code(const QString& code)
{
    return u"codes/" % code.toUpper();
}

} // namespace quorvel::paths
