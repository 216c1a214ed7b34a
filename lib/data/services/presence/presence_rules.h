#pragma once

#include "data/models/room_model.h"
#include "data/services/presence/presence_service.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvel {

// How long members may go unseen before the room acts.
struct PresenceLimits {
    // Each member stamps itself this often.
    std::chrono::milliseconds stampPeriod = std::chrono::seconds(10);
    // Unseen this long: shown as absent.
    std::chrono::milliseconds absentAfter = std::chrono::seconds(30);
    // A host unseen this long hands over its role.
    std::chrono::milliseconds hostAbsentAfter = std::chrono::seconds(15);
    // Unseen this long: taken off the list, its seat freed.
    std::chrono::milliseconds removedAfter = std::chrono::minutes(2);

    // All of them divided by `divisor`, for drills that cannot wait minutes.
    PresenceLimits shortenedBy(double divisor) const;
};

// What one member concludes from the room's stamps.
struct PresenceVerdict {
    // Members shown as absent, in list order.
    QStringList absent;
    // Members to take off the list.
    QList<ParticipantModel> gone;
    // This member is the one to take the host role: the host has left the
    // list or is absent, and of the members still answering it has been in
    // the room the longest.
    bool takesHost = false;

    friend bool operator==(const PresenceVerdict&, const PresenceVerdict&) = default;
};

// What a member knows of its own link from its own stamps: whether the
// others' stamps it holds can be trusted to be current.
struct OwnStamps {
    // Our latest stamp as the room's stamps were last read, and how long ago
    // that read came.
    std::optional<std::int64_t> read;
    std::chrono::milliseconds readAgo{0};
    // A stamp of ours failed, or went unanswered for longer than a stamp
    // period: the link may be down, and the stamps read as old as the outage.
    bool inDoubt = false;
    // Once one was written since: the database's time of the first one.
    std::optional<std::int64_t> acceptedSinceDoubt;
};

// The database's time now, by which the others may be judged; nothing while
// our own link is in doubt. Judging on stamps read before the link returned
// would call absent those who were never cut: so once a write of ours is in
// doubt, nobody is judged until a stamp of ours was written again and the stamps
// read since show it. Nor while our latest stamp read is too old to vouch for
// the clock.
std::optional<std::int64_t> judgingTime(const OwnStamps& own, const PresenceLimits& limits);

// Judges every member but `selfId` by its last stamp against the database's
// time now. A member without any stamp (a client that does not stamp) is
// taken to be there: it can neither be found absent nor take the host role.
PresenceVerdict judgePresence(const RoomModel& room, const LastSeen& lastSeen, std::int64_t databaseNowMs,
                              const QString& selfId, const PresenceLimits& limits);

} // namespace quorvel
