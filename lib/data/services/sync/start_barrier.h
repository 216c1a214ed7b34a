#pragma once

#include "core/utils/json.h"
#include "data/services/presence/member_playback.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvel {

// A play held until the room is ready: who pressed it and when, on the
// database's clock, and how long it may wait. Kept beside the room, so that
// every member judges the same wait from the same data.
struct StartWait {
    QString byId;
    QString byName;
    std::int64_t sinceMs = 0;
    std::int64_t boundMs = 0;

    Json toJson() const;
    // None for a value that is no wait.
    static std::optional<StartWait> fromJson(const Json* value);

    friend bool operator==(const StartWait&, const StartWait&) = default;
};

// One listed member as the barrier sees it.
struct BarrierMember {
    QString id;
    QString name;
    // None for a member that tells no state (an older client).
    std::optional<MemberPlayerState> state;
    // Shown as having stopped answering.
    bool absent = false;
};

// What every member concludes from the same wait and the same records.
struct BarrierVerdict {
    enum class Kind {
        // No wait, or one that something later has settled.
        none,
        // Someone is still loading or buffering, and the bound is not reached.
        waiting,
        // Everyone is ready, or the bound is reached: the room starts.
        open,
    };

    Kind kind = Kind::none;
    // The names waited for, in list order.
    QStringList waitingFor;
    // The member who publishes the play once open: the one who pressed it,
    // else (it has gone) the host, else the first member still answering.
    QString publisherId;

    friend bool operator==(const BarrierVerdict&, const BarrierVerdict&) = default;
};

namespace start_barrier {

// Nobody waits longer for the others than this, from the press.
inline constexpr std::chrono::milliseconds bound{10'000};
// After the room's video changed, opening the next one takes longer.
inline constexpr std::chrono::milliseconds boundAfterVideoChange{30'000};
// A member whose player stalls while the room plays holds the room once it
// has stalled longer than this, if the room's setting says so.
inline constexpr std::chrono::milliseconds stallBound{2000};
// A wait nobody acted on this long past its bound (everyone left meanwhile)
// is history, not a play to carry out on entering.
inline constexpr std::chrono::milliseconds forgottenAfter{10'000};

// The names of the members to wait for, in list order: those loading or
// buffering that still answer. One that tells no state is not waited for.
QStringList notReady(const QList<BarrierMember>& members);

// The bound of a wait pressed `sinceVideoChange` after the room's video last
// changed (none: not since we entered).
std::chrono::milliseconds boundFor(std::optional<std::chrono::milliseconds> sinceVideoChange);

// The wait as every member judges it at the database's time `nowMs`, when the
// room's last play or pause was published at `lastCommandMs`: a command
// published after the wait (a pause, or a play that started the room)
// settles it.
BarrierVerdict judge(const std::optional<StartWait>& wait, const QList<BarrierMember>& members, const QString& hostId,
                     std::int64_t nowMs, std::optional<std::int64_t> lastCommandMs);

// Whether the playing room pauses for its members stalled this long each:
// only when the room's setting says so, and one has stalled beyond stallBound.
bool pausesForStall(bool settingOn, bool roomPlaying, const QList<std::chrono::milliseconds>& stalledFor);

// "En attente de Léo…", "En attente de Léo et Inès…", "En attente de Léo,
// Inès et Noé…"; empty for nobody.
QString waitingNotice(const QStringList& names);

} // namespace start_barrier
} // namespace quorvel
