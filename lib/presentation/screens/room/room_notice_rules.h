#pragma once

#include "data/models/room_model.h"
#include "data/models/sync_state_model.h"

#include <QString>

#include <chrono>
#include <optional>

namespace quorvel::notice_rules {

// A move of the room's position this far from where the previous state had it
// by now is a seek; less is a resend or the play's own start-up.
inline constexpr std::chrono::milliseconds seekBeyond{1500};

// What a notice says, and whether it is a seek: seeks in a run give one notice.
struct Notice {
    QString text;
    bool isSeek = false;

    friend bool operator==(const Notice&, const Notice&) = default;
};

// The notice for the room's state `now` following `before`, or none: none for
// the first state heard, for one of `selfId`'s, for the same publication read
// again and for a heartbeat; "{nom} a mis en pause", "{nom} a repris la
// lecture", "{nom} : vitesse ×1,5" when the room's speed changed, or a seek ("{nom} a avancé à 12:31", "{nom} est
// revenu à 03:05") when the position moved beyond seekBeyond from where `before` had it.
std::optional<Notice> playbackNotice(const std::optional<SyncStateModel>& before, const SyncStateModel& now,
                                     const QString& selfId);

// "{nom} est maintenant l'hôte" when the room's host changed to someone other
// than `selfId`; none for the first record read, an unchanged host or a
// record without one. The name is the participant's, else the record's.
std::optional<Notice> hostNotice(const std::optional<RoomModel>& before, const RoomModel& now, const QString& selfId);

} // namespace quorvel::notice_rules
