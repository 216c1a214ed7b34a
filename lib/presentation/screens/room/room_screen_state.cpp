#include "presentation/screens/room/room_screen_state.h"

#include "core/database/database_clock.h"
#include "core/errors/app_exception.h"
#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/firebase_room_service.h"
#include "data/services/presence/room_presence.h"
#include "data/services/sync/playback_correction.h"
#include "data/services/sync/sync_engine_service.h"
#include "data/services/user_session_notifier.h"
#include "presentation/providers/provider_container.h"
#include "presentation/providers/video_state_notifier.h"
#include "presentation/screens/room/room_screen_rules.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <cstdlib>

namespace quorvel {

using namespace std::chrono;

namespace {

// Corrections are many and small: logged only when asked for
// (QT_LOGGING_RULES="quorvel.sync.correction.debug=true").
Q_LOGGING_CATEGORY(correctionLog, "quorvel.sync.correction", QtWarningMsg)

// A remote position further than this from ours is sought to, at most once
// per this much time.
constexpr std::int64_t maxDriftMs = 2000;
constexpr milliseconds minJumpSpacing{2000};
// How often a guest compares its position with the room's.
constexpr milliseconds correctionPeriod{300};
// A player this close to the end has ended: the last frame stops short of the
// duration by up to a frame.
constexpr milliseconds endMargin{250};

std::int64_t wholeMs(microseconds duration)
{
    return duration_cast<milliseconds>(duration).count();
}

// A position in whole milliseconds, within the video.
milliseconds clampedToVideo(microseconds position, microseconds duration)
{
    return milliseconds(std::clamp<std::int64_t>(wholeMs(position), 0, std::max<std::int64_t>(wholeMs(duration), 0)));
}

// After a wait: the screen was destroyed or taken away meanwhile.
bool gone(const QPointer<RoomScreenState>& self)
{
    return !self || !self->isMounted();
}

} // namespace

RoomScreenState::RoomScreenState(ProviderContainer& container, RoomModel room, QString videoPath,
                                 ControllerFactory makeController, QObject* parent)
    : QObject(parent), m_container(container), m_room(std::move(room)), m_videoPath(std::move(videoPath)),
      m_makeController(std::move(makeController))
{
    connect(&m_correctionTimer, &QTimer::timeout, this, &RoomScreenState::_correctPlayback);
}

RoomScreenState::~RoomScreenState()
{
    if (m_mounted)
        dispose();
}

void RoomScreenState::initState()
{
    startDetached(_initPlayer(), QStringLiteral("initPlayer"));
    startDetached(_initSync(), QStringLiteral("initSync"));
}

QCoro::Task<> RoomScreenState::_initPlayer()
{
    const QPointer<RoomScreenState> self(this);
    try {
        _vc = m_makeController(m_videoPath);
        // Opening runs up to its first wait at once, which makes the picture's
        // output. The view shows it from now on: the file opens only once a
        // video item has attached to that output.
        QCoro::Task<> opening = _vc->initialize();
        m_video = new VideoControllerBinding(_vc.get(), this);
        connect(m_video, &VideoControllerBinding::seekStarted, this, [this] {
            m_seekUnderWay = true;
            _updateDisplayedDrift();
        });
        connect(m_video, &VideoControllerBinding::seekEnded, this,
                [this](milliseconds position) { startDetached(seekForRoom(position), QStringLiteral("seekForRoom")); });
        Q_EMIT videoChanged();
        co_await std::move(opening);
        if (!self)
            co_return;
        m_tickListener = makeVideoListener([this] { _onPlayerTick(); });
        _vc->addListener(m_tickListener);
        if (!m_mounted)
            co_return;
        setPlayerReady(true);
        VideoStateNotifier& videoState = m_container.videoStateProvider();
        videoState.setReady();
        videoState.setDuration(_vc->duration());
        _applyPendingSync();
    } catch (...) {
        if (!self)
            co_return;
        const QString error = exceptionText(std::current_exception());
        AppLogger::playerLine(u"❌ Player: " % error);
        if (m_mounted)
            setPlayerError(error);
    }
}

QCoro::Task<> RoomScreenState::_initSync()
{
    const std::optional<UserSessionModel> session = m_container.userSessionProvider().state();
    if (!session)
        co_return;
    _isHost = session->isHost;
    Q_EMIT isHostChanged();

    SyncEngineService& engine = m_container.syncEngineServiceProvider();
    const QPointer<RoomScreenState> self(this);
    engine.onHeartbeatRequest = [self, &engine] {
        // A heartbeat taken while a command is under way would publish the
        // state being left, numbered above the command: everyone would go
        // back to it until the next heartbeat.
        if (self && self->_playerReady && !self->_isApplyingRemote && !self->_actingLocally())
            engine.publishHeartbeat(self->_vc->isPlaying(), self->_vc->position());
    };
    engine.initialize(
        _isHost,
        [self](const SyncStateModel& state) {
            if (self)
                self->_onSyncReceived(state);
        },
        m_room.id, session->id, session->name);

    DatabaseClock& clock = m_container.databaseClockProvider();
    connect(&clock, &DatabaseClock::settled, this, &RoomScreenState::_applyPendingSync, Qt::UniqueConnection);
    clock.start(session->id);
    m_correctionTimer.start(correctionPeriod);
    m_presence = new RoomPresence(m_container, m_room.id, session->id, this);
    connect(m_presence, &RoomPresence::absentIdsChanged, this, &RoomScreenState::absentIdsChanged);
    connect(&m_container.roomStreamProvider(m_room.id), &StreamEntrySignals::changed, this,
            &RoomScreenState::_onRoomChanged);

    const bool isHost = _isHost;
    const QString roomId = m_room.id;
    FirebaseChatService& chat = m_container.firebaseChatServiceProvider();
    // The opening pause at 0 becomes the room's first state.
    if (isHost)
        co_await engine.publishPause(0us);
    // The services belong to the container, which may go with a destroyed screen.
    if (!self)
        co_return;
    co_await chat.sendSystemMessage(session->name % u" a " % (isHost ? u"créé" : u"rejoint") % u" la salle", roomId);
}

QStringList RoomScreenState::absentIds() const
{
    return m_presence ? m_presence->absentIds() : QStringList();
}

void RoomScreenState::_onRoomChanged()
{
    UserSessionNotifier& sessions = m_container.userSessionProvider();
    const auto& room = m_container.roomStreamProvider(m_room.id).value();
    if (!m_mounted || m_leaving || !sessions.state() || !room || !*room)
        return;
    // A member who takes over the role, or a former host who comes back to
    // find it taken: every screen follows the record.
    const bool isHost = (*room)->hostId == sessions.state()->id;
    if (isHost == _isHost)
        return;
    _isHost = isHost;
    m_container.syncEngineServiceProvider().setHost(isHost);
    sessions.updateRoomInfo(isHost, m_room.id);
    AppLogger::info(isHost ? QStringLiteral("Rôle: hôte") : QStringLiteral("Rôle: invité"));
    Q_EMIT isHostChanged();
}

void RoomScreenState::_onSyncReceived(const SyncStateModel& state)
{
    if (!m_mounted)
        return;
    _pendingSync = state;
    _applyPendingSync();
}

void RoomScreenState::_applyPendingSync()
{
    // A playing room's position is read on the database's clock: not before
    // its first probe, or a clock seconds off would send the player there.
    if (_pendingSync && _playerReady && m_mounted && m_container.databaseClockProvider().hasSettled())
        startDetached(_applySyncState(*_pendingSync), QStringLiteral("applySyncState"));
}

QCoro::Task<> RoomScreenState::_applySyncState(SyncStateModel state)
{
    if (!m_mounted || !_playerReady)
        co_return;
    const QPointer<RoomScreenState> self(this);
    const SyncEngineService& engine = m_container.syncEngineServiceProvider();
    // A command the player refuses ends the application here: the overlay
    // must not stay up, nor the player's reports be ignored, for good.
    const auto ended = qScopeGuard([self] {
        if (self) {
            self->_isApplyingRemote = false;
            self->setSyncing(false);
        }
    });

    switch (state.commandType) {
    case SyncCommandType::play:
        _isApplyingRemote = true;
        setSyncing(true);
        // A play that took a while to arrive starts where the room is by now.
        co_await _vc->seekTo(clampedToVideo(state.roomPosition(engine.databaseNow()), _vc->duration()));
        if (gone(self))
            co_return;
        co_await _vc->play();
        if (gone(self))
            co_return;
        _isApplyingRemote = false;
        setSyncing(false);
        setDriftMs(0);
        break;

    case SyncCommandType::pause:
    case SyncCommandType::seek:
        _isApplyingRemote = true;
        setSyncing(true);
        co_await _vc->seekTo(state.position);
        if (gone(self))
            co_return;
        co_await _vc->pause();
        if (gone(self))
            co_return;
        _isApplyingRemote = false;
        setSyncing(false);
        setDriftMs(0);
        break;

    case SyncCommandType::heartbeat: {
        // It tells where the room was before our own command or seek; going
        // back there would undo it.
        if (_actingLocally())
            co_return;
        const microseconds target = state.correctedPosition(engine.databaseNow());
        const std::int64_t drift = wholeMs(_vc->position()) - wholeMs(target);
        setDriftMs(drift);
        if (std::abs(drift) > maxDriftMs) {
            co_await _jumpTo(target);
            if (gone(self))
                co_return;
        }
        if (state.playbackState == PlaybackState::playing && !_vc->isPlaying())
            co_await _vc->play();
        else if (state.playbackState == PlaybackState::paused && _vc->isPlaying())
            co_await _vc->pause();
        break;
    }
    }
    if (!gone(self))
        Q_EMIT syncApplied(state);
}

void RoomScreenState::_onPlayerTick()
{
    if (!_playerReady || !m_mounted || _isApplyingRemote)
        return;
    VideoStateNotifier& videoState = m_container.videoStateProvider();
    videoState.setPosition(_vc->position());
    videoState.setPlaying(_vc->isPlaying());
    // The gap to where the room is now, a playing room's position advanced
    // on the database's clock.
    if (const std::optional<microseconds> room = m_container.syncEngineServiceProvider().roomPosition())
        setDriftMs(wholeMs(_vc->position() - *room));
}

void RoomScreenState::_correctPlayback()
{
    _updateDisplayedDrift();
    const SyncEngineService& engine = m_container.syncEngineServiceProvider();
    const std::optional<microseconds> room = engine.roomPosition();
    // The host is the room's position; a guest follows only a playing room,
    // and not while a command of its own or of the room is being carried out.
    const bool following = m_mounted && _playerReady && !_isHost && !_isApplyingRemote && !_actingLocally() && room &&
                           engine.lastState()->playbackState == PlaybackState::playing && _vc->isPlaying();
    const PlaybackCorrection correction =
        following ? correctionFor(_vc->position() - *room, m_speed) : PlaybackCorrection{};
    if (correction.kind == PlaybackCorrection::Kind::seek) {
        _setSpeed(1.0);
        startDetached(_jumpTo(*room), QStringLiteral("jump to the room"));
        return;
    }
    _setSpeed(correction.speed);
}

void RoomScreenState::_setSpeed(double speed)
{
    if (speed == m_speed)
        return;
    if (m_speed == 1.0)
        qCDebug(correctionLog) << "correction starts at speed" << speed;
    else if (speed == 1.0)
        qCDebug(correctionLog) << "correction ends";
    m_speed = speed;
    startDetached(_vc->setSpeed(speed), QStringLiteral("playback speed"));
}

QCoro::Task<> RoomScreenState::_jumpTo(microseconds target)
{
    if (m_sinceJump.isValid() && milliseconds(m_sinceJump.elapsed()) < minJumpSpacing)
        co_return;
    m_sinceJump.start();
    const QPointer<RoomScreenState> self(this);
    const auto ended = qScopeGuard([self] {
        if (self) {
            self->_isApplyingRemote = false;
            self->setSyncing(false);
        }
    });
    _isApplyingRemote = true;
    setSyncing(true);
    co_await _vc->seekTo(clampedToVideo(target, _vc->duration()));
}

void RoomScreenState::togglePlayPause()
{
    startDetached(_togglePlayPause(), QStringLiteral("togglePlayPause"));
}

QCoro::Task<> RoomScreenState::_togglePlayPause()
{
    if (_playerReady)
        co_await playOrPause(!_vc->isPlaying());
}

QCoro::Task<> RoomScreenState::playOrPause(bool play)
{
    if (!_playerReady || _vc->isPlaying() == play)
        co_return;
    SyncEngineService& engine = m_container.syncEngineServiceProvider();
    const QPointer<RoomScreenState> self(this);
    // Play on a video that has ended starts it again, for everyone.
    const microseconds duration = _vc->duration();
    const bool ended = duration > 0us && duration - _vc->position() <= endMargin;
    const microseconds position = play && ended ? 0us : _vc->position();
    ++_ownCommandsUnderWay;
    const auto taken = qScopeGuard([self] {
        if (self)
            --self->_ownCommandsUnderWay;
    });
    // The player goes first, then the room is told: the room's position is
    // stamped when the player has started, so that the others, who start
    // where the room is by the time they hear of it, land where this player
    // is, whatever the write takes.
    if (!play) {
        co_await _vc->pause();
        if (self)
            co_await engine.publishPause(position);
    } else {
        // A seek to where the player stands would hold it back by a decode
        // that the room's stamp does not count.
        if (position != _vc->position())
            co_await _vc->seekTo(clampedToVideo(position, _vc->duration()));
        if (!gone(self))
            co_await _vc->play();
        if (!gone(self))
            co_await engine.publishPlay(position);
    }
}

QCoro::Task<> RoomScreenState::seekForRoom(milliseconds position)
{
    m_seekUnderWay = false;
    if (!_playerReady)
        co_return;
    SyncEngineService& engine = m_container.syncEngineServiceProvider();
    const QPointer<RoomScreenState> self(this);
    const milliseconds target = clampedToVideo(position, _vc->duration());
    ++_ownCommandsUnderWay;
    const auto taken = qScopeGuard([self] {
        if (self) {
            --self->_ownCommandsUnderWay;
            self->_updateDisplayedDrift();
        }
    });
    // The bar's last step may still be on its way to the player: the room
    // is told once the player is there.
    co_await _vc->seekTo(target);
    if (gone(self))
        co_return;
    if (_vc->isPlaying())
        co_await engine.publishPlay(target);
    else
        co_await engine.publishPause(target);
}

void RoomScreenState::leaveRoom()
{
    startDetached(_leaveRoom(), QStringLiteral("leaveRoom"));
}

void RoomScreenState::answerLeaveConfirmation(const QVariant& answer)
{
    if (!m_leaveAnswered)
        return;
    m_leaveConfirmed = answer.typeId() == QMetaType::Bool && answer.toBool();
    m_leaveAnswered->complete();
}

QCoro::Task<> RoomScreenState::_leaveRoom()
{
    UserSessionNotifier& sessions = m_container.userSessionProvider();
    if (!sessions.state() || m_leaveAnswered || m_leaving)
        co_return;

    const QPointer<RoomScreenState> self(this);
    m_leaveConfirmed = false;
    m_leaveAnswered.emplace();
    const Completion answered = *m_leaveAnswered;
    Q_EMIT leaveConfirmationRequested();
    co_await answered;
    if (!self)
        co_return;
    m_leaveAnswered.reset();
    if (!m_leaveConfirmed || !m_mounted)
        co_return;
    co_await _leave();
}

void RoomScreenState::leaveNow()
{
    startDetached(leaveWithoutAsking(), QStringLiteral("leaveRoom"));
}

QCoro::Task<> RoomScreenState::leaveWithoutAsking()
{
    if (!m_container.userSessionProvider().state() || !m_mounted)
        co_return;
    // A question still open is answered by leaving.
    if (m_leaveAnswered) {
        m_leaveConfirmed = true;
        m_leaveAnswered->complete();
        co_return;
    }
    co_await _leave();
}

QCoro::Task<> RoomScreenState::_leave()
{
    // From here on the room is being left: another press asks nothing more.
    if (m_leaving)
        co_return;
    m_leaving = true;
    const QPointer<RoomScreenState> self(this);
    // The container outlives the screen, which may go while this waits.
    ProviderContainer& container = m_container;
    UserSessionNotifier& sessions = container.userSessionProvider();

    const QString roomId = m_room.id;
    if (const std::optional<UserSessionModel> session = sessions.state()) {
        if (m_presence)
            co_await m_presence->withdraw();
        co_await container.firebaseChatServiceProvider().sendSystemMessage(session->name % u" a quitté la salle",
                                                                           roomId);
        co_await container.firebaseRoomServiceProvider().leaveRoom(roomId, session->id);
    }
    sessions.leaveRoom();
    container.videoStateProvider().reset();
    if (self && m_mounted)
        Q_EMIT closeRequested();
}

void RoomScreenState::dispose()
{
    m_mounted = false;
    m_correctionTimer.stop();
    m_container.databaseClockProvider().stop();
    if (m_video)
        m_video->release();
    if (_vc) {
        if (m_tickListener)
            _vc->removeListener(m_tickListener);
        startDetached(_vc->dispose(), QStringLiteral("dispose player"));
    }
    startDetached(m_container.syncEngineServiceProvider().dispose(), QStringLiteral("dispose sync"));
    delete m_presence;
    m_presence = nullptr;
    // A leave question still open has no one left to answer it.
    if (m_leaveAnswered)
        m_leaveAnswered->complete();
}

void RoomScreenState::setShowChat(bool show)
{
    if (_showChat == show)
        return;
    _showChat = show;
    Q_EMIT showChatChanged();
}

void RoomScreenState::setPlayerReady(bool ready)
{
    if (_playerReady == ready)
        return;
    _playerReady = ready;
    Q_EMIT playerReadyChanged();
}

void RoomScreenState::setPlayerError(const QString& error)
{
    _playerError = error;
    Q_EMIT playerErrorChanged();
}

void RoomScreenState::setSyncing(bool syncing)
{
    if (_isSyncing == syncing)
        return;
    _isSyncing = syncing;
    Q_EMIT isSyncingChanged();
}

void RoomScreenState::setDriftMs(std::int64_t drift)
{
    if (_driftMs == drift)
        return;
    _driftMs = drift;
    Q_EMIT driftMsChanged();
    _updateDisplayedDrift();
}

void RoomScreenState::_updateDisplayedDrift()
{
    const SyncEngineService& engine = m_container.syncEngineServiceProvider();
    const std::optional<SyncStateModel>& room = engine.lastState();
    const std::optional<UserSessionModel> session = m_container.userSessionProvider().state();
    const DriftReference reference{
        .isHost = _isHost,
        .actingLocally = _actingLocally(),
        .localPlaying = _playerReady && _vc->isPlaying(),
        .roomPlaying = room && room->playbackState == PlaybackState::playing,
        .givenByOther = room && session && room->updatedByUserId != session->id,
        .age = room ? std::optional(duration_cast<microseconds>(engine.databaseNow() - room->serverTimestamp))
                    : std::nullopt};
    const std::int64_t displayed = m_mounted && RoomScreenRules::driftIsMeaningful(reference) ? _driftMs : 0;
    if (displayed == m_displayedDriftMs)
        return;
    m_displayedDriftMs = displayed;
    Q_EMIT displayedDriftMsChanged();
}

} // namespace quorvel
