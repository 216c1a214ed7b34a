#pragma once

#include "core/utils/json.h"
#include "data/models/date_time.h"
#include "data/models/participant_model.h"

#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <string_view>

namespace quorvel {

// A room and who is in it. A value: copies are independent and never change;
// a different participant list is a copy made with copyWith.
struct RoomModel {
    QString id;
    QString code;
    QString hostId;
    QString hostName;
    QString videoHash;
    std::chrono::microseconds videoDuration{};
    QList<ParticipantModel> participants;
    Instant createdAt{};
    bool isActive = true;

    // The record's members, all that fromJson reads: the chat and the
    // playback state stored beside them in the room are not part of it.
    static constexpr std::array<std::string_view, 9> members{
        "id", "code", "hostId", "hostName", "videoHash", "videoDurationMs", "participants", "createdAt", "isActive"};

    // Throws RecordFormatError on a member of the wrong type.
    static RoomModel fromJson(const Json& json);
    Json toJson() const;

    RoomModel copyWith(QList<ParticipantModel> newParticipants) const;

    // Equal rooms have the same id, code, host id, participants and activity;
    // the other fields take no part.
    friend bool operator==(const RoomModel& a, const RoomModel& b);
};

size_t qHash(const RoomModel& room, size_t seed = 0) noexcept;

} // namespace quorvel
