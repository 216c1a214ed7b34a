#pragma once

#include "core/database/value_stream.h"
#include "core/errors/result.h"
#include "data/models/room_model.h"
#include "data/models/room_settings_model.h"
#include "data/services/room_membership.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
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

    // A room whose latest presence stamp is older than this is nobody's any
    // more: whoever comes across it deletes it, and frees its code.
    static constexpr std::chrono::hours staleAfter{24};

    explicit FirebaseRoomService(FirebaseRestService& rest) : _rest(rest), _membership(rest) {}

    QCoro::Task<Result<RoomModel>> createRoom(QString hostId, QString hostName, std::chrono::microseconds videoDuration,
                                              QString videoHash);
    // The active room behind a code as typed (blanks and case do not matter).
    // A stale room found there is deleted, and not found.
    QCoro::Task<Result<RoomModel>> getRoomByCode(QString code);
    QCoro::Task<Result<RoomModel>> joinRoom(QString code, QString userId, QString userName,
                                            std::chrono::microseconds videoDuration, QString videoHash);
    // Removes every entry of the user and its binding; deletes the room when
    // nobody is left.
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
    // The host gives its role to `newHostId`, a member of its choice. True
    // once written.
    QCoro::Task<bool> handOverHost(QString roomId, QString newHostId, QString newHostName);
    // The host removes a member: off the list, its binding and stamp taken
    // away, its uid banned so that it cannot join again. True once written.
    QCoro::Task<bool> kickMember(QString roomId, QString userId);
    // The host's settings for the room. True once written.
    QCoro::Task<bool> setLocked(QString roomId, bool locked);
    QCoro::Task<bool> setControl(QString roomId, PlaybackControl control);
    // The room's record, or nothing when it is absent or unreadable.
    ValueStream<std::optional<RoomModel>> watchRoom(const QString& roomId);
    // What the host decided for the room; the defaults while nothing is stored.
    ValueStream<RoomSettingsModel> watchSettings(const QString& roomId);
    RoomMembership& membership() { return _membership; }

    // True when the room is nobody's any more: closed by a client that marks
    // rooms inactive, or unstamped for `staleAfter` by the database's time.
    static bool _isStale(const RoomModel& room, std::optional<std::int64_t> lastActiveMs, std::int64_t nowMs);
    // Deletes the room with everything kept beside it and its code entry, in one write.
    QCoro::Task<bool> _deleteRoom(QString roomId, QString code);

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
    // Marks `hostId` alone as the host in the participant list.
    QCoro::Task<> _flagHost(QString roomId, QString hostId);

    FirebaseRestService& _rest;
    RoomMembership _membership;
};

} // namespace quorvel
