/*
 * Decides when a held play may start, from a stored wait, the member list and the database's time.
 * fromJson rejects or bounds what was stored, then judge combines notReady, the deadline and
 * publisherOf into one verdict. The functions keep no state and read no clock, so equal inputs
 * give every member the same verdict.
 */
#include "data/services/sync/start_barrier.h"

#include "data/models/json_fields.h"

#include <algorithm>

namespace quorvel {

using namespace std::chrono;

Json StartWait::toJson() const
{
    return {{"byId", byId.toStdString()}, {"byName", byName.toStdString()}, {"sinceMs", sinceMs}, {"boundMs", boundMs}};
}

std::optional<StartWait> StartWait::fromJson(const Json* value)
{
    if (!value || !value->is_object())
        return std::nullopt;
    try {
        StartWait wait{.byId = json_fields::text(*value, "byId"),
                       .byName = json_fields::text(*value, "byName"),
                       .sinceMs = json_fields::integer(*value, "sinceMs", 0),
                       .boundMs = json_fields::integer(*value, "boundMs", 0)};
        // A sinceMs of 0, also the default passed above, is refused: without a start time no
        // deadline can be computed.
        if (wait.byId.isEmpty() || wait.sinceMs <= 0)
            return std::nullopt;
        // However long a record asks for, nobody waits beyond the longest bound.
        wait.boundMs = std::clamp<std::int64_t>(wait.boundMs, 0, start_barrier::boundAfterVideoChange.count());
        return wait;
    } catch (const RecordFormatError&) {
        return std::nullopt;
    }
}

namespace start_barrier {

namespace {

bool holdsBack(const BarrierMember& member)
{
    return !member.absent && member.state &&
           (*member.state == MemberPlayerState::loading || *member.state == MemberPlayerState::buffering);
}

// The candidates are tried in a fixed order, so members holding the same data name the same
// publisher; with everyone absent the id is empty.
QString publisherOf(const StartWait& wait, const QList<BarrierMember>& members, const QString& hostId)
{
    const auto answering = [&](const QString& id) {
        return std::any_of(members.begin(), members.end(),
                           [&](const BarrierMember& member) { return member.id == id && !member.absent; });
    };
    if (answering(wait.byId))
        return wait.byId;
    if (answering(hostId))
        return hostId;
    const auto first =
        std::find_if(members.begin(), members.end(), [](const BarrierMember& member) { return !member.absent; });
    return first == members.end() ? QString() : first->id;
}

} // namespace

QStringList notReady(const QList<BarrierMember>& members)
{
    QStringList names;
    for (const BarrierMember& member : members)
        if (holdsBack(member))
            names.append(member.name);
    return names;
}

milliseconds boundFor(std::optional<milliseconds> sinceVideoChange)
{
    // Strictly less: a press 29,999 ms after the change gets 30 s, one at 30,000 ms gets 10 s, as
    // does one with no known change.
    return sinceVideoChange && *sinceVideoChange < boundAfterVideoChange ? boundAfterVideoChange : bound;
}

BarrierVerdict judge(const std::optional<StartWait>& wait, const QList<BarrierMember>& members, const QString& hostId,
                     std::int64_t nowMs, std::optional<std::int64_t> lastCommandMs)
{
    if (!wait || (lastCommandMs && *lastCommandMs >= wait->sinceMs))
        return {};
    const std::int64_t deadline = wait->sinceMs + wait->boundMs;
    // With sinceMs 100,000 and boundMs 10,000 the deadline is 110,000: the wait opens there at the
    // latest, still counts at 120,000, and is dropped from 120,001.
    if (nowMs > deadline + forgottenAfter.count())
        return {};
    BarrierVerdict verdict{.waitingFor = notReady(members), .publisherId = publisherOf(*wait, members, hostId)};
    verdict.kind =
        verdict.waitingFor.isEmpty() || nowMs >= deadline ? BarrierVerdict::Kind::open : BarrierVerdict::Kind::waiting;
    // At the deadline members may still be loading; their names are dropped so that an open
    // verdict lists nobody.
    if (verdict.kind == BarrierVerdict::Kind::open)
        verdict.waitingFor.clear();
    return verdict;
}

bool pausesForStall(bool settingOn, bool roomPlaying, const QList<milliseconds>& stalledFor)
{
    return settingOn && roomPlaying &&
           std::any_of(stalledFor.begin(), stalledFor.end(), [](milliseconds stalled) { return stalled > stallBound; });
}

QString waitingNotice(const QStringList& names)
{
    if (names.isEmpty())
        return {};
    QString who = names.last();
    // The last name is set apart from the comma list: a, b, c become "a, b et c".
    if (names.size() > 1)
        who = names.mid(0, names.size() - 1).join(u", ") % u" et " % who;
    return u"En attente de " % who % u"…";
}

} // namespace start_barrier
} // namespace quorvel
