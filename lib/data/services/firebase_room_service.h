#pragma once

#include "core/database/value_stream.h"
#include "core/errors/result.h"
#include "data/models/room_model.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

class FirebaseRestService;

// Creates, finds, joins and leaves rooms in the shared database, and watches
// them. Holds nothing but the REST client; never throws to its callers.
class FirebaseRoomService {
public:
    static constexpr int maxParticipants = 10;
    // Durations may differ by at most this many whole seconds.
    static constexpr std::chrono::seconds durationTolerance{2};
    static constexpr QStringView codeAlphabet = u"ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    static constexpr int codeLength = 6;

    explicit FirebaseRoomService(FirebaseRestService& rest) : _rest(rest) {}

    QCoro::Task<Result<RoomModel>> createRoom(QString hostId, QString hostName, std::chrono::microseconds videoDuration,
                                              QString videoHash);
    // The active room behind a code as typed (blanks and case do not matter).
    QCoro::Task<Result<RoomModel>> getRoomByCode(QString code);
    QCoro::Task<Result<RoomModel>> joinRoom(QString code, QString userId, QString userName,
                                            std::chrono::microseconds videoDuration, QString videoHash);
    // Removes every entry of the user; marks the room inactive when nobody is left.
    QCoro::Task<> leaveRoom(QString roomId, QString userId);
    // Takes a member who has stopped answering off the list, freeing its
    // seat. True when this call took it off: several members may try at once,
    // and only one of them should say so.
    QCoro::Task<bool> removeParticipant(QString roomId, QString userId);
    // Puts back on the list a member taken off it while it could not answer
    // (a long sleep), if a seat is free. True once it is listed again.
    QCoro::Task<bool> reenterRoom(QString roomId, QString userId, QString userName, bool isHost);
    // Makes `newHost` the room's host, provided `formerHostId` still is: of
    // several members trying at once, one wins. True for that one.
    QCoro::Task<bool> takeOverHost(QString roomId, QString formerHostId, QString newHostId, QString newHostName);
    // The room's record, or nothing when it is absent or unreadable.
    ValueStream<std::optional<RoomModel>> watchRoom(const QString& roomId);

    static QString _generateCode();
    // Claims codes/{CODE} for the room unless another room holds it; then
    // draws other codes and updates the room's record. The code held, or
    // nothing when no code could be claimed.
    QCoro::Task<std::optional<QString>> _claimCode(QString roomId, QString code);
    static QString _roomPath(const QString& roomId);
    static QString _codePath(const QString& code);

private:
    using ParticipantsChange = std::function<Result<QList<ParticipantModel>>(QList<ParticipantModel>)>;
    // Applies `change` to the stored participant list and writes the list back
    // only if nobody changed it meanwhile, redoing the change on the newer list.
    // Gives the list written.
    QCoro::Task<Result<QList<ParticipantModel>>> _updateParticipants(QString roomId, ParticipantsChange change);

    FirebaseRestService& _rest;
};

} // namespace quorvel
