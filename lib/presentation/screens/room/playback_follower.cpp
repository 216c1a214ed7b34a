#include "presentation/screens/room/playback_follower.h"

#include "core/database/database_clock.h"
#include "core/utils/detached_task.h"
#include "core/utils/whole_ms.h"
#include "data/services/sync/playback_correction.h"
#include "data/services/sync/sync_engine_service.h"
#include "presentation/providers/video_state_notifier.h"
#include "presentation/screens/room/room_screen_rules.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quorvel {

using namespace std::chrono;

namespace {

// Corrections are many and small: logged only when asked for
// (QT_LOGGING_RULES="quorvel.sync.correction.debug=true").
Q_LOGGING_CATEGORY(correctionLog, "quorvel.sync.correction", QtWarningMsg)

// Jumps to the room's position are at least this far apart.
constexpr milliseconds minJumpSpacing{2000};
// How often a guest compares its position with the room's.
constexpr milliseconds correctionPeriod{300};
// A player this close to the end has ended: the last frame stops short of the
// duration by up to a frame.
constexpr milliseconds endMargin{250};

// A position in whole milliseconds, within the video.
milliseconds clampedToVideo(microseconds position, microseconds duration)
{
    return milliseconds(std::clamp<std::int64_t>(wholeMs(position), 0, std::max<std::int64_t>(wholeMs(duration), 0)));
}

// After a wait: the follower was destroyed or stopped meanwhile.
bool gone(const QPointer<PlaybackFollower>& self)
{
    return !self || self->state() == PlaybackFollower::State::stopped;
}

} // namespace

PlaybackFollower::PlaybackFollower(SyncEngineService& engine, DatabaseClock& clock, VideoStateNotifier& videoState,
                                   QObject* parent)
    : QObject(parent), m_engine(engine), m_clock(clock), m_videoState(videoState)
{
    connect(&m_correctionTimer, &QTimer::timeout, this, &PlaybackFollower::_correctPlayback);
}

void PlaybackFollower::join(bool isHost, const QString& selfId)
{
    m_isHost = isHost;
    m_selfId = selfId;
    connect(&m_clock, &DatabaseClock::settled, this, &PlaybackFollower::_applyPendingSync, Qt::UniqueConnection);
    m_clock.start(selfId);
    m_correctionTimer.start(correctionPeriod);
}

void PlaybackFollower::setHost(bool isHost)
{
    m_isHost = isHost;
}

void PlaybackFollower::start(SWVideoController& player)
{
    if (m_state != State::waiting)
        return;
    m_player = &player;
    connect(m_player, &SWVideoController::positionChanged, this, &PlaybackFollower::_onPlayerTick);
    connect(m_player, &SWVideoController::playingChanged, this, &PlaybackFollower::_onPlayerTick);
    setState(State::following);
    m_held = false;
    m_videoState.setReady();
    m_videoState.setDuration(m_player->duration());
    _applyPendingSync();
}

void PlaybackFollower::hold()
{
    if (!isReady())
        return;
    m_player->disconnect(this);
    // What the room said before is about the file being left.
    m_pendingSync.reset();
    m_pendingFollowsUnheard = false;
    m_held = true;
    setState(State::waiting);
}

void PlaybackFollower::stop()
{
    if (m_state == State::stopped)
        return;
    setState(State::stopped);
    m_correctionTimer.stop();
    if (m_selfId)
        m_clock.stop();
    if (m_player)
        m_player->disconnect(this);
}

void PlaybackFollower::setState(State state)
{
    const bool wasSyncing = isSyncing();
    m_state = state;
    if (isSyncing() != wasSyncing)
        Q_EMIT isSyncingChanged();
}

void PlaybackFollower::beginApplying()
{
    if (isReady())
        setState(State::applying);
}

void PlaybackFollower::endApplying()
{
    if (m_state == State::applying)
        setState(State::following);
}

void PlaybackFollower::_onSyncReceived(const SyncStateModel& state)
{
    if (m_state == State::stopped)
        return;
    // A heartbeat heard while another file opens may tell where the host was
    // in the one being left; the next one tells where it is in the new one.
    if (!m_held || state.commandType != SyncCommandType::heartbeat)
        m_pendingSync = state;
    m_pendingFollowsUnheard = m_pendingFollowsUnheard || followsUnheardStates(m_roomHeard, state);
    _noteRoomSpeed();
    Q_EMIT roomStateHeard(std::exchange(m_roomHeard, state), state);
    _applyPendingSync();
}

void PlaybackFollower::_notePublished()
{
    m_roomHeard = m_engine.lastState();
    if (m_roomHeard)
        Q_EMIT published(*m_roomHeard);
    _noteRoomSpeed();
}

void PlaybackFollower::_noteRoomSpeed()
{
    const double speed = m_engine.roomSpeed();
    if (speed == m_roomSpeed)
        return;
    m_roomSpeed = speed;
    Q_EMIT roomSpeedChanged();
}

void PlaybackFollower::_applyPendingSync()
{
    // A playing room's position is read on the database's clock: not before
    // its first probe, or a clock seconds off would send the player there.
    if (m_pendingSync && isReady() && m_clock.hasSettled())
        startDetached(_applySyncState(*m_pendingSync, std::exchange(m_pendingFollowsUnheard, false)),
                      QStringLiteral("applySyncState"));
}

QCoro::Task<> PlaybackFollower::_applySyncState(SyncStateModel state, bool followsUnheard)
{
    if (!isReady())
        co_return;
    const QPointer<PlaybackFollower> self(this);
    // A command the player refuses ends the application here: the overlay
    // must not stay up, nor the player's reports be ignored, for good.
    const auto ended = qScopeGuard([self] {
        if (self)
            self->endApplying();
    });

    switch (state.commandType) {
    case SyncCommandType::play:
    case SyncCommandType::pause:
    case SyncCommandType::seek: {
        beginApplying();
        // Before the seek: a play starts at the room's speed.
        _setSpeed(state.playbackRate);
        const bool play = state.commandType == SyncCommandType::play;
        // A play that took a while to arrive starts where the room is by now,
        // within the video; a pause or seek goes exactly where it says.
        const microseconds target =
            play ? clampedToVideo(state.roomPosition(m_engine.databaseNow()), m_player->duration()) : state.position;
        const bool playingThere =
            play && m_player->isPlaying() && abs(m_player->position() - target) <= driftLimits::playOnWithin;
        if (!playingThere) {
            co_await m_player->seekTo(target);
            if (gone(self))
                co_return;
        }
        if (play)
            co_await m_player->play();
        else
            co_await m_player->pause();
        if (gone(self))
            co_return;
        endApplying();
        setDriftMs(0);
        break;
    }

    case SyncCommandType::heartbeat: {
        // It tells where the room was before our own command or seek; going
        // back there would undo it.
        if (_actingLocally())
            co_return;
        const microseconds target = state.correctedPosition(m_engine.databaseNow());
        const std::int64_t drift = m_engine.calculateDrift(m_player->position(), state);
        setDriftMs(drift);
        const bool jumps = milliseconds(std::llabs(drift)) > heartbeatSeekBeyond(followsUnheard, state.playbackRate);
        // A player that jumps or starts here (a joiner) does so at the room's
        // speed; one already under way is left to the correction.
        if (jumps || (state.playbackState == PlaybackState::playing && !m_player->isPlaying()))
            _setSpeed(state.playbackRate);
        if (jumps) {
            co_await _jumpTo(target);
            if (gone(self))
                co_return;
        }
        if (state.playbackState == PlaybackState::playing && !m_player->isPlaying())
            co_await m_player->play();
        else if (state.playbackState == PlaybackState::paused && m_player->isPlaying())
            co_await m_player->pause();
        break;
    }
    }
    if (!gone(self))
        Q_EMIT syncApplied(state);
}

void PlaybackFollower::_onPlayerTick()
{
    if (m_state != State::following)
        return;
    m_videoState.setPosition(m_player->position());
    m_videoState.setPlaying(m_player->isPlaying());
    if (m_engine.lastState())
        setDriftMs(m_engine.calculateDrift(m_player->position()));
}

void PlaybackFollower::_correctPlayback()
{
    _updateDisplayedDrift();
    _noteRoomSpeed();
    if (!isReady())
        return;
    const std::optional<microseconds> room = m_engine.roomPosition();
    // The host is the room's position; a guest follows only a playing room,
    // and not while a command of its own or of the room is being carried out.
    // Everyone plays at the room's speed.
    const bool following = m_state == State::following && !m_isHost && !_actingLocally() && room &&
                           m_engine.lastState()->playbackState == PlaybackState::playing && m_player->isPlaying();
    const PlaybackCorrection correction = following ? correctionFor(m_player->position() - *room, m_speed, m_roomSpeed)
                                                    : PlaybackCorrection{PlaybackCorrection::Kind::speed, m_roomSpeed};
    _setSpeed(correction.speed);
    if (correction.kind == PlaybackCorrection::Kind::seek)
        startDetached(_jumpTo(*room), QStringLiteral("jump to the room"));
}

void PlaybackFollower::_setSpeed(double speed)
{
    if (!m_player || speed == m_speed)
        return;
    if (m_speed == m_roomSpeed)
        qCDebug(correctionLog) << "correction starts at speed" << speed;
    else if (speed == m_roomSpeed)
        qCDebug(correctionLog) << "correction ends";
    m_speed = speed;
    startDetached(m_player->setSpeed(speed), QStringLiteral("playback speed"));
}

QCoro::Task<> PlaybackFollower::_jumpTo(microseconds target)
{
    if (m_sinceJump.isValid() && milliseconds(m_sinceJump.elapsed()) < minJumpSpacing)
        co_return;
    m_sinceJump.start();
    const QPointer<PlaybackFollower> self(this);
    const auto ended = qScopeGuard([self] {
        if (self)
            self->endApplying();
    });
    beginApplying();
    co_await m_player->seekTo(clampedToVideo(target, m_player->duration()));
}

QCoro::Task<> PlaybackFollower::_togglePlayPause()
{
    if (isReady())
        co_await playOrPause(!m_player->isPlaying());
}

QCoro::Task<> PlaybackFollower::playOrPause(bool play, bool throughGate)
{
    if (!isReady() || m_player->isPlaying() == play || !m_mayCommand())
        co_return;
    if (play && throughGate && m_holdsPlay && m_holdsPlay())
        co_return;
    SWVideoController& player = *m_player;
    SyncEngineService& engine = m_engine;
    const QPointer<PlaybackFollower> self(this);
    // Play on a video that has ended starts it again, for everyone.
    const microseconds duration = player.duration();
    const bool ended = duration > 0us && duration - player.position() <= endMargin;
    const microseconds position = play && ended ? 0us : player.position();
    ++m_ownCommandsUnderWay;
    const auto taken = qScopeGuard([self] {
        if (self)
            --self->m_ownCommandsUnderWay;
    });
    // The player goes first, then the room is told: the room's position is
    // stamped when the player has started, so that the others, who start
    // where the room is by the time they hear of it, land where this player
    // is, whatever the write takes.
    if (!play) {
        co_await player.pause();
        if (self)
            co_await engine.publishPause(position);
        if (self)
            self->_notePublished();
    } else {
        // A seek to where the player stands would hold it back by a decode
        // that the room's stamp does not count.
        if (position != player.position())
            co_await player.seekTo(clampedToVideo(position, player.duration()));
        if (!gone(self))
            co_await player.play();
        if (!gone(self))
            co_await engine.publishPlay(position);
        if (self)
            self->_notePublished();
    }
}

void PlaybackFollower::seekStarted()
{
    m_seekUnderWay = true;
    _updateDisplayedDrift();
}

QCoro::Task<> PlaybackFollower::seekForRoom(milliseconds position)
{
    m_seekUnderWay = false;
    if (!isReady() || !m_mayCommand())
        co_return;
    SyncEngineService& engine = m_engine;
    const QPointer<PlaybackFollower> self(this);
    const milliseconds target = clampedToVideo(position, m_player->duration());
    ++m_ownCommandsUnderWay;
    const auto taken = qScopeGuard([self] {
        if (self) {
            --self->m_ownCommandsUnderWay;
            self->_updateDisplayedDrift();
        }
    });
    // The bar's last step may still be on its way to the player: the room
    // is told once the player is there.
    co_await m_player->seekTo(target);
    if (gone(self))
        co_return;
    if (m_player->isPlaying())
        co_await engine.publishPlay(target);
    else
        co_await engine.publishPause(target);
    if (self)
        self->_notePublished();
}

QCoro::Task<> PlaybackFollower::setRoomSpeed(double speed)
{
    const double rate = room_speed::normalized(speed);
    if (!isReady() || rate == m_engine.roomSpeed())
        co_return;
    SyncEngineService& engine = m_engine;
    const QPointer<PlaybackFollower> self(this);
    ++m_ownCommandsUnderWay;
    const auto taken = qScopeGuard([self] {
        if (self)
            --self->m_ownCommandsUnderWay;
    });
    m_roomSpeed = rate;
    Q_EMIT roomSpeedChanged();
    _setSpeed(rate);
    co_await engine.publishSpeed(rate, m_player->isPlaying(), m_player->position());
    if (self)
        self->_notePublished();
}

bool PlaybackFollower::canReport() const
{
    return m_state == State::following && !_actingLocally();
}

bool PlaybackFollower::isPlaying() const
{
    return m_player && m_player->isPlaying();
}

microseconds PlaybackFollower::position() const
{
    return m_player ? m_player->position() : 0us;
}

void PlaybackFollower::setDriftMs(std::int64_t drift)
{
    if (m_driftMs == drift)
        return;
    m_driftMs = drift;
    Q_EMIT driftMsChanged();
    _updateDisplayedDrift();
}

void PlaybackFollower::_updateDisplayedDrift()
{
    const std::optional<SyncStateModel>& room = m_engine.lastState();
    const DriftReference reference{
        .isHost = m_isHost,
        .actingLocally = _actingLocally(),
        .localPlaying = isReady() && m_player->isPlaying(),
        .roomPlaying = room && room->playbackState == PlaybackState::playing,
        .givenByOther = room && m_selfId && room->updatedByUserId != *m_selfId,
        .age = room ? std::optional(duration_cast<microseconds>(m_engine.databaseNow() - room->serverTimestamp))
                    : std::nullopt};
    const std::int64_t displayed =
        m_state != State::stopped && RoomScreenRules::driftIsMeaningful(reference) ? m_driftMs : 0;
    if (displayed == m_displayedDriftMs)
        return;
    m_displayedDriftMs = displayed;
    Q_EMIT displayedDriftMsChanged();
}

} // namespace quorvel
