/*
 * Decides from plain values who is absent, who is to be removed and whether this member takes the
 * host role; it keeps no state and does no input or output. A caller first asks judgingTime for
 * the database's present time and, only if there is one, passes it to judgePresence with the
 * stamps.
 */
#include "data/services/presence/presence_rules.h"

#include <algorithm>
#include <optional>

namespace quorvel {

using namespace std::chrono;

PresenceLimits PresenceLimits::shortenedBy(double divisor) const
{
    const auto shortened = [divisor](milliseconds period) {
        // Never below 1 ms: 10000 ms divided by 20000 would otherwise be cut to 0.
        return milliseconds(std::max<std::int64_t>(1, std::int64_t(double(period.count()) / divisor)));
    };
    return {shortened(stampPeriod), shortened(absentAfter), shortened(hostAbsentAfter), shortened(removedAfter)};
}

std::optional<std::int64_t> judgingTime(const OwnStamps& own, const PresenceLimits& limits)
{
    // With a stamp period of 10 s, our own stamp may be up to 25 s old, which leaves room for one
    // missed stamp.
    if (!own.read || own.readAgo > limits.stampPeriod * 5 / 2)
        return std::nullopt;
    if (own.inDoubt && !(own.acceptedSinceDoubt && *own.read >= *own.acceptedSinceDoubt))
        return std::nullopt;
    // The database's clock is carried forward by locally measured elapsed time: a stamp of 100000
    // read 3000 ms ago gives 103000. The local wall clock plays no part.
    return *own.read + own.readAgo.count();
}

PresenceVerdict judgePresence(const RoomModel& room, const LastSeen& lastSeen, std::int64_t databaseNowMs,
                              const QString& selfId, const PresenceLimits& limits)
{
    // How long the member has gone unseen; nothing for one that never stamps.
    const auto unseenFor = [&](const QString& id) -> std::optional<milliseconds> {
        if (id == selfId)
            return 0ms;
        const auto stamp = lastSeen.find(id);
        if (stamp == lastSeen.end())
            return std::nullopt;
        // A stamp can be later than the estimated time; it then counts as seen just now, not as a
        // negative age.
        return milliseconds(std::max<std::int64_t>(0, databaseNowMs - *stamp));
    };

    PresenceVerdict verdict;
    bool hostListed = false;
    bool hostAbsent = false;
    for (const ParticipantModel& participant : room.participants) {
        const std::optional<milliseconds> unseen = unseenFor(participant.id);
        if (participant.id == room.hostId) {
            hostListed = true;
            hostAbsent = unseen && *unseen > limits.hostAbsentAfter;
        }
        if (unseen && *unseen > limits.absentAfter)
            verdict.absent.append(participant.id);
        if (unseen && *unseen > limits.removedAfter)
            verdict.gone.append(participant);
    }

    if (!hostListed || hostAbsent) {
        const ParticipantModel* successor = nullptr;
        for (const ParticipantModel& participant : room.participants) {
            const std::optional<milliseconds> unseen = unseenFor(participant.id);
            // Candidates are held to the host's shorter limit: by default a member unseen for 20 s
            // is not yet shown absent, but cannot become host.
            if (participant.id == room.hostId || !unseen || *unseen > limits.hostAbsentAfter)
                continue;
            // Equal join times are settled by id, so members judging the same data pick the same
            // successor, whatever the list order.
            if (!successor ||
                std::tie(participant.joinedAt, participant.id) < std::tie(successor->joinedAt, successor->id))
                successor = &participant;
        }
        verdict.takesHost = successor && successor->id == selfId;
    }
    return verdict;
}

} // namespace quorvel
