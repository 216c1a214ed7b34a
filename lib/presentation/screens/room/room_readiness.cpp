/*
 * Gathers what each participant's player is doing, turns it into statuses for the view, and feeds
 * the gate that makes the room wait. Reports from the presence streams, the room record and the
 * local player all end in _refresh, which rebuilds the combined picture and then lets the gate
 * judge it. The local state goes out through _report, which also refreshes. A timer repeats the
 * work each second, because silence and stalls grow longer without any signal.
 */
#include "presentation/screens/room/room_readiness.h"

#include "core/database/database_clock.h"
#include "core/player/sw_video_controller.h"
#include "data/services/sync/sync_engine_service.h"
#include "presentation/screens/room/playback_follower.h"

namespace quorvel {

using namespace std::chrono;

// The gate is given functions rather than values, so that it reads the members, host and time
// since a video change as they are when it asks.
RoomReadiness::RoomReadiness(ProviderContainer& container, PlaybackFollower& follower, QString roomId, QString selfId,
                             QString selfName, QObject* parent)
    : QObject(parent), m_container(container), m_follower(follower), m_roomId(std::move(roomId)),
      m_selfId(std::move(selfId)), m_roomStream(container.roomStreamProvider(m_roomId)),
      m_reporter(container.presenceServiceProvider(), m_roomId, m_selfId),
      m_playbackStream(container.presenceServiceProvider().watchPlayback(m_roomId)),
      m_stampStream(container.presenceServiceProvider().watch(m_roomId)),
      m_gate(container.startWaitServiceProvider(), container.syncEngineServiceProvider(), follower,
             {.members = [this] { return _members(); },
              .hostId = [this] { return room() ? room()->hostId : QString(); },
              .sinceVideoChange = [this]() -> std::optional<milliseconds> {
                  // A timer that was never started means no video change has been seen, which
                  // differs from one that happened 0 ms ago.
                  if (!m_sinceVideoChange.isValid())
                      return std::nullopt;
                  return milliseconds(m_sinceVideoChange.elapsed());
              }},
             m_roomId, m_selfId, std::move(selfName))
{
    m_playbackStream.listen(this, [this](const RoomPlayback& playback) {
        m_told = playback;
        _refresh();
    });
    m_stampStream.listen(this, [this](const LastSeen& lastSeen) {
        m_lastSeen = lastSeen;
        _refresh();
    });
    connect(&m_roomStream, &StreamEntrySignals::changed, this, &RoomReadiness::_onRoomChanged);
    connect(&m_follower, &PlaybackFollower::displayedDriftMsChanged, this, &RoomReadiness::_report);
    connect(&m_follower, &PlaybackFollower::roomStateHeard, this,
            [this](const std::optional<SyncStateModel>&, const SyncStateModel& now) { m_gate.roomStateHeard(now); });
    connect(&m_follower, &PlaybackFollower::published, &m_gate, &StartGate::roomStateHeard);
    connect(&m_gate, &StartGate::changed, this, &RoomReadiness::waitChanged);
    // The refresh comes before the stall check, so that _members gives the states as just rebuilt.
    connect(&m_second, &QTimer::timeout, this, [this] {
        _sampleOffsets();
        _refresh();
        _watchStalls();
    });
    m_second.start(1s);
    // The connections above bring only later changes, so the present room and local state are
    // taken in by hand.
    _onRoomChanged();
    _report();
}

const RoomModel* RoomReadiness::room() const
{
    const auto& record = m_roomStream.value();
    // Empty at either level gives null: no record yet, or a record without a room. Callers ask
    // again each time rather than keep the pointer across changes.
    return record && *record ? &**record : nullptr;
}

void RoomReadiness::_onRoomChanged()
{
    if (const RoomModel* current = room()) {
        // Another video for the room: opening it may take everyone longer.
        if (m_videoHash && *m_videoHash != current->videoHash)
            m_sinceVideoChange.start();
        m_videoHash = current->videoHash;
    }
    _refresh();
}

MemberPlayerState RoomReadiness::localState() const
{
    return playerStateOf(m_player, m_player && m_player->isBuffering(), m_player && m_player->isPlaying(),
                         m_everPlayed);
}

void RoomReadiness::playerOpened(SWVideoController& player)
{
    m_player = &player;
    // Unique connections keep a second call with the same player from making each change report
    // twice.
    connect(&player, &SWVideoController::playingChanged, this, &RoomReadiness::_report, Qt::UniqueConnection);
    connect(&player, &SWVideoController::bufferingChanged, this, &RoomReadiness::_report, Qt::UniqueConnection);
    _report();
}

void RoomReadiness::playerLeft()
{
    // Disconnected before the pointer is dropped, so the old player can no longer trigger reports.
    // m_everPlayed is cleared as well, since it describes that player and not the next.
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = nullptr;
    m_everPlayed = false;
    _report();
}

void RoomReadiness::setAbsentIds(const QStringList& absentIds)
{
    m_absent = absentIds;
    _refresh();
}

void RoomReadiness::stop()
{
    m_reporter.stop();
    m_gate.stop();
    m_second.stop();
}

void RoomReadiness::_report()
{
    // Latched before localState() reads it below, so that a later pause is still told apart from a
    // player that has not played yet.
    if (m_player && m_player->isPlaying())
        m_everPlayed = true;
    const std::optional<microseconds> roundTrip = m_container.databaseClockProvider().lastRoundTrip();
    m_reporter.report(
        {.state = localState(),
         .offsetMs = m_follower.displayedDriftMs(),
         .roundTripMs = roundTrip ? std::optional(duration_cast<milliseconds>(*roundTrip).count()) : std::nullopt,
         .pauseOnStall = m_pauseOnStall});
    _refresh();
}

QList<BarrierMember> RoomReadiness::_members() const
{
    QList<BarrierMember> members;
    if (const RoomModel* current = room()) {
        for (const ParticipantModel& participant : current->participants) {
            const auto told = m_playback.find(participant.id);
            // A participant who has reported nothing stays in the list with an empty state, so the
            // gate can tell silence from absence.
            members.append({.id = participant.id,
                            .name = participant.name,
                            .state = told == m_playback.end() ? std::nullopt : told->state,
                            .absent = m_absent.contains(participant.id)});
        }
    }
    return members;
}

void RoomReadiness::_refresh()
{
    // Started again from what was heard, so that our own values are laid over a copy and m_told
    // keeps the database's version.
    m_playback = m_told;
    // Ours as it is now, not as the database last heard it.
    MemberPlayback& own = m_playback[m_selfId];
    own.state = localState();
    own.offsetMs = m_follower.displayedDriftMs();
    own.pauseOnStall = m_pauseOnStall;

    QHash<QString, MemberStatus> statuses;
    if (const RoomModel* current = room()) {
        const std::int64_t nowMs =
            duration_cast<milliseconds>(m_container.syncEngineServiceProvider().databaseNow().time_since_epoch())
                .count();
        for (const ParticipantModel& participant : current->participants) {
            const auto told = m_playback.find(participant.id);
            const auto stamp = m_lastSeen.find(participant.id);
            // Our own entry gets no age. For others a stamp ahead of our clock is held at 0: now
            // 10000 and stamp 10400 would give -400.
            const std::optional<milliseconds> lastSeenAgo =
                participant.id == m_selfId || stamp == m_lastSeen.end()
                    ? std::nullopt
                    : std::optional(milliseconds(std::max<std::int64_t>(0, nowMs - *stamp)));
            statuses.insert(participant.id,
                            member_status::status(told == m_playback.end() ? std::nullopt : std::optional(*told),
                                                  participant.id == current->hostId, lastSeenAgo));
        }
    }
    // This runs at least once a second, so the signal is kept for real changes.
    if (statuses != m_statuses) {
        m_statuses = statuses;
        Q_EMIT statusesChanged();
    }
    // The host's setting counts for the whole room; with no room, or a host not heard from, it is
    // off. When we are the host, the values laid over above make our change count at once.
    const auto host = room() ? m_playback.find(room()->hostId) : m_playback.end();
    const bool roomPausesOnStall = host != m_playback.end() && host->pauseOnStall;
    if (roomPausesOnStall != m_roomPausesOnStall) {
        m_roomPausesOnStall = roomPausesOnStall;
        Q_EMIT pauseOnStallChanged();
    }
    // Last, because the gate calls back into _members, which reads the m_playback rebuilt above.
    m_gate.judge();
}

void RoomReadiness::setPauseOnStall(bool pause)
{
    const RoomModel* current = room();
    // Only the host may change this, and only to a new value; other calls are ignored.
    if (!current || current->hostId != m_selfId || m_pauseOnStall == pause)
        return;
    m_pauseOnStall = pause;
    _report();
}

void RoomReadiness::_watchStalls()
{
    const RoomModel* current = room();
    if (!current)
        return;
    // Built anew each second, so whoever stopped buffering drops out: 3 s of stall, a moment of
    // playing and a new stall count from 0 again.
    QHash<QString, QElapsedTimer> stalledSince;
    QList<milliseconds> stalledFor;
    for (const BarrierMember& member : _members()) {
        if (member.id == m_selfId || member.absent || member.state != MemberPlayerState::buffering)
            continue;
        QElapsedTimer since = m_stalledSince.value(member.id);
        if (!since.isValid())
            since.start();
        stalledSince.insert(member.id, since);
        stalledFor.append(milliseconds(since.elapsed()));
    }
    m_stalledSince = stalledSince;
    // Each member keeps the stall times but only the host acts on them, so the room is not paused
    // several times over, and a new host already has the times.
    if (current->hostId == m_selfId &&
        start_barrier::pausesForStall(m_roomPausesOnStall, m_player && m_player->isPlaying(), stalledFor))
        m_gate.pauseForStall();
}

void RoomReadiness::_sampleOffsets()
{
    const RoomModel* current = room();
    if (!current)
        return;
    const auto now = steady_clock::now();
    for (const ParticipantModel& participant : current->participants) {
        const auto told = m_playback.find(participant.id);
        // Only members other than the host who are playing give a sample, since a paused or
        // loading player's offset says nothing about how well playback keeps together.
        if (participant.id != current->hostId && told != m_playback.end() && told->state == MemberPlayerState::playing)
            m_offsets.add(now, told->offsetMs);
    }
    // Judged on the 95th percentile, so a rare outlier among the samples does not decide the
    // health.
    const SyncHealth health = member_status::health(m_offsets.p95(now));
    if (health == m_health)
        return;
    m_health = health;
    Q_EMIT healthChanged();
}

QVariantMap RoomReadiness::statuses() const
{
    QVariantMap map;
    for (auto it = m_statuses.cbegin(); it != m_statuses.cend(); ++it)
        map.insert(it.key(), QVariant::fromValue(*it));
    return map;
}

} // namespace quorvel
