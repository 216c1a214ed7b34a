/*
 * Runs one stay in a room, from opening the file to letting everything go. initState starts two
 * independent tasks, one for the player and one for the sync session, and whichever ends up second
 * hands the player to the readiness object. From then on the room's record drives the host role,
 * the follower drives playback, and the leave flow decides when the screen may close. Tasks that
 * wait hold a QPointer to the screen and check it, with _mounted where the player is touched,
 * before using members again. dispose clears _mounted first, so late results are dropped.
 */
#include "presentation/screens/room/room_screen_state.h"

#include "core/errors/app_exception.h"
#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "data/services/chat_outbox.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/firebase_room_service.h"
#include "data/services/presence/room_presence.h"
#include "data/services/sync/sync_engine_service.h"
#include "data/services/user_session_notifier.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/room/room_playlist.h"
#include "presentation/widgets/clipboard.h"

#include <QFileInfo>
#include <QPointer>

namespace quorvel {

using namespace std::chrono;

// Members are built in the order the header declares them, so _room and _host exist before the
// follower and the leave flow. The initialisers read _room.id because the room parameter has been
// moved from. Without a session, the host powers get an empty member id.
RoomScreenState::RoomScreenState(ProviderContainer& container, RoomModel room, QString videoPath,
                                 ControllerFactory makeController, QObject* parent)
    : QObject(parent), _container(container), _room(std::move(room)), _videoPath(std::move(videoPath)),
      _makeController(std::move(makeController)),
      _connection(new ConnectionStatus(container.connectionHealthProvider(), this)),
      _playlist(new RoomPlaylist(container, *this, this)),
      _host(new HostPowers(
          {.rest = container.firebaseRestServiceProvider(),
           .rooms = container.firebaseRoomServiceProvider(),
           .chat = container.firebaseChatServiceProvider()},
          _room.id, container.userSessionProvider().state() ? container.userSessionProvider().state()->id : QString(),
          this)),
      _follower(container.syncEngineServiceProvider(), container.databaseClockProvider(),
                container.videoStateProvider()),
      _leaveFlow({.sessions = container.userSessionProvider(),
                  .chat = container.firebaseChatServiceProvider(),
                  .rooms = container.firebaseRoomServiceProvider(),
                  .videoState = container.videoStateProvider()},
                 _room.id),
      _roomSpeed(new RoomSpeedControl(
          _follower, [this] { return playerTakesKeys(); }, this))
{
    connect(&_follower, &PlaybackFollower::isSyncingChanged, this, &RoomScreenState::isSyncingChanged);
    connect(&_follower, &PlaybackFollower::driftMsChanged, this, &RoomScreenState::driftMsChanged);
    connect(&_follower, &PlaybackFollower::displayedDriftMsChanged, this, &RoomScreenState::displayedDriftMsChanged);
    connect(&_follower, &PlaybackFollower::syncApplied, this, &RoomScreenState::syncApplied);
    connect(&_follower, &PlaybackFollower::roomStateHeard, &_notices, &RoomNotices::playbackChanged);
    connect(&_leaveFlow, &LeaveFlow::confirmationRequested, this, &RoomScreenState::leaveConfirmationRequested);
    connect(&_leaveFlow, &LeaveFlow::left, this, &RoomScreenState::closeRequested);
    connect(&_leaveFlow, &LeaveFlow::quitReady, this, &RoomScreenState::quitReady);
    _host->setRoom(_room);
    // The gate asks _host at the moment of a command, so a change of role or of the room's setting
    // counts at once. _host is a child object and so outlives the follower, which is a member.
    _follower.setCommandGate([this] { return _host->canControlPlayback(); });
    // A removed member is not asked to confirm. The signal goes out before leaving starts, so the
    // view can say why the screen closes.
    connect(_host, &HostPowers::removedFromRoom, this, [this] {
        Q_EMIT removedByHost();
        startDetached(_leaveFlow.leaveWithoutAsking(), QStringLiteral("leave after removal"));
    });

    _chatOutbox =
        new ChatOutbox(container.firebaseRestServiceProvider(), _room.id, container.options().chatOutbox, this);
    ChatMessagesStream& chat = container.chatMessagesProvider(_room.id);
    // The outbox gets the whole current message list at every change, or an empty one while the
    // stream has no value.
    connect(&chat, &StreamEntrySignals::changed, _chatOutbox,
            [this, &chat] { _chatOutbox->settle(chat.value().value_or(QList<ChatMessageModel>())); });

    connect(&_keyboard, &RoomKeyboard::playPauseRequested, this, [this] {
        if (playerTakesKeys())
            togglePlayPause();
    });
    connect(&_keyboard, &RoomKeyboard::seekRequested, this, [this](milliseconds step) {
        // playerTakesKeys has checked that _video exists, which is what makes this call valid
        // before the player is made and after it fails.
        if (playerTakesKeys())
            _video->seekBy(step);
    });
    // No check here: the speed control was given playerTakesKeys when it was made.
    connect(&_keyboard, &RoomKeyboard::speedStepRequested, _roomSpeed, &RoomSpeedControl::step);
    connect(&_keyboard, &RoomKeyboard::chatToggleRequested, this, [this] { setShowChat(!_showChat); });
}

RoomScreenState::~RoomScreenState()
{
    // The view may have called dispose already; _mounted keeps it from running twice.
    if (_mounted)
        dispose();
}

void RoomScreenState::initState()
{
    // Without a session the player still opens, but the outbox gets an empty id and name,
    // _initSync returns at once and the playlist does not start.
    const std::optional<UserSessionModel> session = _container.userSessionProvider().state();
    _chatOutbox->open(session ? session->id : QString(), session ? session->name : QString());
    startDetached(_initPlayer(), QStringLiteral("initPlayer"));
    startDetached(_initSync(), QStringLiteral("initSync"));
    if (session)
        _playlist->start();
}

QCoro::Task<> RoomScreenState::_initPlayer()
{
    const QPointer<RoomScreenState> self(this);
    try {
        // A factory that throws ends in the catch below, with no binding made. An error while
        // opening surfaces at the co_await instead, when _video and _sound already exist.
        _vc = _makeController(_videoPath);
        // Opening runs up to its first wait at once, which makes the picture's
        // output. The view shows it from now on: the file opens only once a
        // video item has attached to that output.
        QCoro::Task<> opening = _vc->initialize();
        _video = new VideoControllerBinding(_vc.get(), this);
        _sound = new SoundAndTracksControls(_vc->soundAndTracks(), _room.id,
                                            QUrl::fromLocalFile(QFileInfo(_videoPath).absolutePath()), this);
        _keyboard.setSound(_sound);
        connect(_video, &VideoControllerBinding::seekStarted, &_follower, &PlaybackFollower::seekStarted);
        connect(_video, &VideoControllerBinding::seekEnded, &_follower, [this](milliseconds position) {
            startDetached(_follower.seekForRoom(position), QStringLiteral("seekForRoom"));
        });
        Q_EMIT videoChanged();
        co_await std::move(opening);
        // The screen may have been destroyed during the wait, or disposed of and still be alive;
        // neither may start the follower.
        if (!self || !_mounted)
            co_return;
        setPlayerReady(true);
        _follower.start(*_vc);
        // _readiness exists here if _initSync got that far first. Otherwise _initSync finds
        // _playerReady set and makes this call itself.
        if (_readiness)
            _readiness->playerOpened(*_vc);
    } catch (...) {
        // After a failure _playerReady stays false, so the keys, openVideo and holdVideo do
        // nothing.
        if (!self)
            co_return;
        const QString error = exceptionText(std::current_exception());
        AppLogger::playerLine(u"❌ Player: " % error);
        if (_mounted)
            setPlayerError(error);
    }
}

QCoro::Task<> RoomScreenState::_initSync()
{
    const std::optional<UserSessionModel> session = _container.userSessionProvider().state();
    if (!session)
        co_return;
    // The session gives the role at entry; from then on _onRoomChanged takes it from the room's
    // record.
    _isHost = session->isHost;
    Q_EMIT isHostChanged();

    SyncEngineService& engine = _container.syncEngineServiceProvider();
    const QPointer<RoomScreenState> self(this);
    engine.setPlayer(&_follower);
    _notices.setSelfId(session->id);
    // The engine belongs to the container and can outlive this screen, so its callback holds a
    // QPointer and drops states that arrive afterwards.
    engine.initialize(
        _isHost,
        [self](const SyncStateModel& state) {
            if (self)
                self->_follower._onSyncReceived(state);
        },
        _room.id, session->id, session->name);
    _follower.join(_isHost, session->id);

    ProviderContainer& container = _container;
    const QString roomId = _room.id;
    _presence = new RoomPresence({.presence = container.presenceServiceProvider(),
                                  .rooms = container.firebaseRoomServiceProvider(),
                                  .chat = container.firebaseChatServiceProvider(),
                                  .sessions = container.userSessionProvider(),
                                  .latestRoom = [&container, roomId]() -> const RoomModel* {
                                      // Gives null both before the stream has a value and when
                                      // that value holds no room.
                                      const auto& record = container.roomStreamProvider(roomId).value();
                                      return record && *record ? &**record : nullptr;
                                  }},
                                 container.options().presenceLimits, roomId, session->id, this);
    connect(_presence, &RoomPresence::absentIdsChanged, this, &RoomScreenState::absentIdsChanged);
    _readiness = new RoomReadiness(container, _follower, roomId, session->id, session->name, this);
    connect(_presence, &RoomPresence::absentIdsChanged, _readiness,
            [this] { _readiness->setAbsentIds(_presence->absentIds()); });
    if (_playerReady)
        _readiness->playerOpened(*_vc);
    Q_EMIT readinessChanged();
    _leaveFlow.setPresence(_presence);
    connect(&container.roomStreamProvider(roomId), &StreamEntrySignals::changed, this,
            &RoomScreenState::_onRoomChanged);
    // The record already read is where the notices of later ones start from.
    if (const auto& record = container.roomStreamProvider(roomId).value(); record && *record)
        _notices.roomChanged(**record);

    // Copied because _onRoomChanged may change _isHost during the wait below, while the message
    // must tell the role the user entered with.
    const bool isHost = _isHost;
    FirebaseChatService& chat = container.firebaseChatServiceProvider();
    // The opening pause at 0 becomes the room's first state.
    if (isHost)
        co_await engine.publishPause(0us);
    // The services belong to the container, which may go with a destroyed screen.
    if (!self)
        co_return;
    // For a user named Ana this reads "Ana a créé la salle" as host and "Ana a rejoint la salle"
    // as guest. The host's line follows the published pause.
    co_await chat.sendSystemMessage(session->name % u" a " % (isHost ? u"créé" : u"rejoint") % u" la salle", roomId);
}

QCoro::Task<bool> RoomScreenState::openVideo(QString path)
{
    if (!_mounted || !_playerReady || !_vc)
        co_return false;
    const QPointer<RoomScreenState> self(this);
    // The follower lets go before the file is swapped, so the room's commands are not followed on
    // a player between two videos.
    _follower.hold();
    if (_readiness)
        _readiness->playerLeft();
    try {
        co_await _vc->open(path);
    } catch (...) {
        if (self)
            AppLogger::playerLine(u"❌ Player: " % exceptionText(std::current_exception()));
        // _videoPath still names the earlier file, and the follower stays held until a later
        // openVideo succeeds. _playerReady is untouched, so another attempt is accepted.
        co_return false;
    }
    if (!self || !_mounted)
        co_return false;
    _videoPath = path;
    _follower.start(*_vc);
    if (_readiness)
        _readiness->playerOpened(*_vc);
    co_return true;
}

void RoomScreenState::holdVideo()
{
    if (!_mounted || !_playerReady || !_vc)
        return;
    _follower.hold();
    if (_readiness)
        _readiness->playerLeft();
    // The player stays ready, so openVideo can take it up again and restart the follower.
    startDetached(_vc->pause(), QStringLiteral("pause without the room's video"));
}

QStringList RoomScreenState::absentIds() const
{
    return _presence ? _presence->absentIds() : QStringList();
}

void RoomScreenState::_onRoomChanged()
{
    UserSessionNotifier& sessions = _container.userSessionProvider();
    const auto& room = _container.roomStreamProvider(_room.id).value();
    const LeaveFlow::State leave = _leaveFlow.state();
    const bool leaving = leave == LeaveFlow::State::leaving || leave == LeaveFlow::State::left;
    // Once leaving has begun, a record that names another host no longer changes anything here.
    if (!_mounted || leaving || !sessions.state() || !room || !*room)
        return;
    _notices.roomChanged(**room);
    // Done for every record, even with the role unchanged, since the follower's command gate
    // relies on what _host knows.
    _host->setRoom(**room);
    // A member who takes over the role, or a former host who comes back to
    // find it taken: every screen follows the record.
    const bool isHost = (*room)->hostId == sessions.state()->id;
    // When the role passes from A to B, A sees true become false and B the reverse; other members
    // stop here.
    if (isHost == _isHost)
        return;
    _isHost = isHost;
    // Follower, engine and session all learn the role before isHostChanged, so whoever reacts to
    // the signal finds them in agreement.
    _follower.setHost(isHost);
    _container.syncEngineServiceProvider().setHost(isHost);
    sessions.updateRoomInfo(isHost, _room.id);
    AppLogger::info(isHost ? QStringLiteral("Rôle: hôte") : QStringLiteral("Rôle: invité"));
    Q_EMIT isHostChanged();
}

bool RoomScreenState::playerTakesKeys() const
{
    return _mounted && _playerReady && _video && !isSyncing();
}

void RoomScreenState::togglePlayPause()
{
    startDetached(_follower._togglePlayPause(), QStringLiteral("togglePlayPause"));
}

InviteCopy RoomScreenState::copyInvite() const
{
    const QString invite = _container.serverChoiceProvider().invite(_room.code);
    const InviteCopy copy = RoomScreenRules::inviteCopy(invite);
    // With no invite to give, the clipboard keeps what it held.
    if (copy.copied)
        Clipboard::setText(invite);
    return copy;
}

void RoomScreenState::leaveRoom()
{
    startDetached(_leaveFlow._leaveRoom(), QStringLiteral("leaveRoom"));
}

void RoomScreenState::followInvite(const QString& invite)
{
    // A second link clicked while the question is open, or while leaving, is ignored and does not
    // replace the first.
    if (_leaveFlow.state() != LeaveFlow::State::staying)
        return;
    // Set before leaving starts, so that the invite is in place when the question is asked and
    // when the room is left.
    _inviteToFollow = invite;
    Q_EMIT inviteToFollowChanged();
    leaveRoom();
}

void RoomScreenState::answerLeaveConfirmation(const QVariant& answer)
{
    _leaveFlow.answer(answer);
    // A no keeps the user here, and the invite is forgotten.
    if (_leaveFlow.state() == LeaveFlow::State::staying && !_inviteToFollow.isEmpty()) {
        _inviteToFollow.clear();
        Q_EMIT inviteToFollowChanged();
    }
}

void RoomScreenState::quit()
{
    _leaveFlow.quit();
}

void RoomScreenState::dispose()
{
    // First of all, so that a task resuming later, a key press or a new record finds the screen
    // gone and stops at its check.
    _mounted = false;
    _playlist->stop();
    // The window goes on without the room: its keys are no longer the room's.
    _keyboard.setWindow(nullptr);
    // Before the follower stops: its play gate goes with it.
    if (_readiness) {
        // Deleted here and not left to the parent: children go after the members, and this one
        // holds a reference to _follower.
        _readiness->stop();
        delete _readiness;
        // Cleared before the signal, so bindings that read the property again get null and not a
        // deleted object.
        _readiness = nullptr;
        Q_EMIT readinessChanged();
    }
    _follower.stop();
    // The binding was given a plain pointer to the player and, as a child object, is destroyed
    // after _vc.
    if (_video)
        _video->release();
    if (_vc)
        startDetached(_vc->dispose(), QStringLiteral("dispose player"));
    // dispose cannot wait, so the engine's shutdown, like the player's, is started detached and
    // may finish later.
    startDetached(_container.syncEngineServiceProvider().dispose(), QStringLiteral("dispose sync"));
    delete _presence;
    // absentIds() checks this pointer and gives an empty list from now on.
    _presence = nullptr;
    _leaveFlow.close();
    _chatOutbox->close();
}

void RoomScreenState::setShowChat(bool show)
{
    // An unchanged value emits nothing, which lets a two-way binding settle.
    if (_showChat == show)
        return;
    _showChat = show;
    Q_EMIT showChatChanged();
}

void RoomScreenState::setChatDraft(const QString& draft)
{
    if (_chatDraft == draft)
        return;
    _chatDraft = draft;
    Q_EMIT chatDraftChanged();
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
    // No comparison here: each failure is signalled, and even an empty text counts as an error,
    // because hasPlayerError tests presence.
    _playerError = error;
    Q_EMIT playerErrorChanged();
}

} // namespace quorvel
