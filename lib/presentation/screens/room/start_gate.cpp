/*
 * Holds back a play while other members are not ready and releases it later. The follower asks the
 * gate at each play; a held play is stored as a wait, which comes back through the watched stream
 * and is judged together with the members' states and the time of the last settling command. When
 * the verdict opens and names this member, the play is published and the wait cleared. The
 * coroutines check that the object still exists after an await before they touch its members, and
 * stop ends judging and takes the gate back from the follower.
 */
#include "presentation/screens/room/start_gate.h"

#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "data/services/sync/sync_engine_service.h"
#include "presentation/screens/room/playback_follower.h"

#include <QPointer>

namespace quorvel {

using namespace std::chrono;

namespace {

constexpr milliseconds tickPeriod{250};

std::int64_t msSinceEpoch(Instant instant)
{
    return duration_cast<milliseconds>(instant.time_since_epoch()).count();
}

// Whether a state tells that the room moved on from any wait before it.
bool settlesWaits(const SyncStateModel& state)
{
    // A heartbeat of a paused room is the one state that settles nothing: it only repeats that the
    // room stands still, as it does during a wait.
    return state.commandType != SyncCommandType::heartbeat || state.playbackState == PlaybackState::playing;
}

} // namespace

StartGate::StartGate(StartWaitService& waits, SyncEngineService& engine, PlaybackFollower& follower, Room room,
                     QString roomId, QString selfId, QString selfName, QObject* parent)
    : QObject(parent), m_waits(waits), m_engine(engine), m_follower(follower), m_room(std::move(room)),
      m_roomId(std::move(roomId)), m_selfId(std::move(selfId)), m_selfName(std::move(selfName)),
      m_stream(m_waits.watch(m_roomId))
{
    // News of a wait, stored by us or by another member, arrives here; an empty value means that
    // none is stored.
    m_stream.listen(this, [this](const std::optional<StartWait>& wait) {
        m_wait = wait;
        judge();
    });
    connect(&m_tick, &QTimer::timeout, this, &StartGate::judge);
    m_follower.setPlayGate([this] { return _holdsPlay(); });
}

void StartGate::stop()
{
    m_stopped = true;
    m_tick.stop();
    // The gate given to the follower captures this object, so it is withdrawn here and cannot be
    // called once the object is gone.
    m_follower.setPlayGate({});
}

void StartGate::roomStateHeard(const SyncStateModel& state)
{
    if (!settlesWaits(state))
        return;
    // The larger time is kept, so a state that arrives late with an older timestamp does not move
    // the last command back.
    m_lastCommandMs = std::max(m_lastCommandMs.value_or(0), msSinceEpoch(state.serverTimestamp));
    judge();
}

void StartGate::judge()
{
    if (m_stopped)
        return;
    // The database's clock is used rather than the local one, because the wait and the commands
    // are compared with it across members.
    const BarrierVerdict verdict = start_barrier::judge(m_wait, m_room.members(), m_room.hostId(),
                                                        msSinceEpoch(m_engine.databaseNow()), m_lastCommandMs);
    // The timer is needed only while there is a wait to judge; a running one is left alone, since
    // a restart at each call would push its next tick back.
    if (verdict.kind == BarrierVerdict::Kind::none)
        m_tick.stop();
    else if (!m_tick.isActive())
        m_tick.start(tickPeriod);
    // A wait is known by its sinceMs. The verdict can stay open over several ticks while the play
    // is on its way, and this comparison keeps the play from being published again for the same
    // wait.
    if (verdict.kind == BarrierVerdict::Kind::open && verdict.publisherId == m_selfId &&
        m_startedWait != m_wait->sinceMs)
        startDetached(_publishStart(), QStringLiteral("start the room"));
    // Listeners hear only of a changed verdict, not of each tick. The start above comes before
    // this return and relies on m_startedWait instead.
    if (verdict == m_verdict)
        return;
    // Our wait settled by someone's command: it is taken away, so that a
    // member entering later does not take it for one still running.
    if (verdict.kind == BarrierVerdict::Kind::none && m_verdict.kind != BarrierVerdict::Kind::none && m_wait &&
        m_wait->byId == m_selfId && m_startedWait != m_wait->sinceMs)
        startDetached(m_waits.clear(m_roomId), QStringLiteral("clear a settled wait"));
    if (verdict.kind == BarrierVerdict::Kind::waiting && m_verdict.kind != BarrierVerdict::Kind::waiting)
        AppLogger::info(u"Démarrage en attente: " % verdict.waitingFor.join(u", "));
    m_verdict = verdict;
    Q_EMIT changed();
}

bool StartGate::canStartNow() const
{
    return m_verdict.kind == BarrierVerdict::Kind::waiting && m_room.hostId() == m_selfId;
}

void StartGate::startNow()
{
    if (canStartNow())
        startDetached(_publishStart(), QStringLiteral("start the room now"));
}

bool StartGate::_holdsPlay()
{
    if (m_stopped)
        return false;
    // Pressed again while the room waits: it goes on waiting.
    if (m_holding || m_verdict.kind == BarrierVerdict::Kind::waiting)
        return true;
    // Our own state is left out: the player of the person pressing play does not hold the room
    // back here.
    QList<BarrierMember> others = m_room.members();
    others.removeIf([this](const BarrierMember& member) { return member.id == m_selfId; });
    if (start_barrier::notReady(others).isEmpty())
        return false;
    // The coroutine runs at once up to its first suspension, so m_holding is already set when this
    // returns and a second press is caught above.
    startDetached(_hold(true), QStringLiteral("hold the start"));
    return true;
}

void StartGate::pauseForStall()
{
    // Nothing is done when a pause, a hold or a wait is already under way, so repeated stall
    // reports lead to one pause.
    if (!m_stopped && !m_pausing && !m_holding && m_verdict.kind == BarrierVerdict::Kind::none)
        startDetached(_pauseForStall(), QStringLiteral("pause for a stalled player"));
}

QCoro::Task<> StartGate::_pauseForStall()
{
    const QPointer<StartGate> self(this);
    m_pausing = true;
    AppLogger::info(QStringLiteral("Lecture bloquée chez un membre: la salle attend"));
    // The pause goes out before the wait is stored. In the other order the pause would be a
    // command newer than the wait and would settle it at once.
    co_await m_follower.playOrPause(false);
    if (!self)
        co_return;
    co_await _hold(false);
    if (self)
        m_pausing = false;
}

QCoro::Task<> StartGate::_hold(bool playIfUnstored)
{
    const QPointer<StartGate> self(this);
    m_holding = true;
    const std::optional<StartWait> held =
        co_await m_waits.hold(m_roomId, m_selfId, m_selfName, start_barrier::boundFor(m_room.sinceVideoChange()));
    if (!self)
        co_return;
    m_holding = false;
    // Unwritten, the wait would hold nobody but us: the play goes out now.
    if (!held) {
        if (playIfUnstored)
            co_await m_follower.playOrPause(true, false);
        co_return;
    }
    // The watch tells the same, later: judged at once, so that the notice
    // shows as the press is answered.
    m_wait = held;
    judge();
}

QCoro::Task<> StartGate::_publishStart()
{
    const QPointer<StartGate> self(this);
    // Noted before the first await, so that a tick during the publishing finds this wait already
    // started.
    m_startedWait = m_wait ? std::optional(m_wait->sinceMs) : std::nullopt;
    AppLogger::info(QStringLiteral("Démarrage de la salle"));
    co_await m_follower.playOrPause(true, false);
    if (!self)
        co_return;
    // The wait is cleared after the play has gone out, so the room is not left for a moment with
    // neither.
    co_await m_waits.clear(m_roomId);
}

} // namespace quorvel
