#pragma once

#include "core/player/sw_video_controller.h"
#include "data/models/room_model.h"
#include "data/models/sync_state_model.h"
#include "presentation/screens/room/connection_status.h"
#include "presentation/screens/room/host_powers.h"
#include "presentation/screens/room/leave_flow.h"
#include "presentation/screens/room/playback_follower.h"
#include "presentation/screens/room/room_keyboard.h"
#include "presentation/screens/room/room_notices.h"
#include "presentation/screens/room/room_readiness.h"
#include "presentation/screens/room/room_screen_rules.h"
#include "presentation/screens/room/room_speed_control.h"
#include "presentation/video/sound_and_tracks_controls.h"
#include "presentation/video/video_controller_binding.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class ChatOutbox;
class ProviderContainer;
class RoomPlaylist;
class RoomPresence;

// The room screen's state: opens the local file, starts the room's sync
// session and presence, follows the host role, and hands playback to its
// follower and leaving to its leave flow. The screen's layout binds to its
// properties.
class RoomScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made for a room the user has entered")
    Q_PROPERTY(QString roomId READ roomId CONSTANT)
    Q_PROPERTY(QString roomCode READ roomCode CONSTANT)
    Q_PROPERTY(bool playerReady READ playerReady NOTIFY playerReadyChanged)
    Q_PROPERTY(bool hasPlayerError READ hasPlayerError NOTIFY playerErrorChanged)
    Q_PROPERTY(QString playerError READ playerErrorText NOTIFY playerErrorChanged)
    Q_PROPERTY(bool isHost READ isHost NOTIFY isHostChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
    Q_PROPERTY(bool showChat READ showChat WRITE setShowChat NOTIFY showChatChanged)
    // What is typed in the chat and not sent; kept while the chat is hidden.
    Q_PROPERTY(QString chatDraft READ chatDraft WRITE setChatDraft NOTIFY chatDraftChanged)
    Q_PROPERTY(qint64 driftMs READ driftMs NOTIFY driftMsChanged)
    // The drift as the screen shows it: 0 while comparing says nothing.
    Q_PROPERTY(qint64 displayedDriftMs READ displayedDriftMs NOTIFY displayedDriftMsChanged)
    // Members who have stopped answering, shown greyed.
    Q_PROPERTY(QStringList absentIds READ absentIds NOTIFY absentIdsChanged)
    // The player as the video view reads it, from the moment it starts opening.
    Q_PROPERTY(quorvel::VideoControllerBinding* video READ video NOTIFY videoChanged)
    // Who played, paused, seeked or took over, shown over the video.
    Q_PROPERTY(quorvel::RoomNotices* notices READ notices CONSTANT)
    // The invite clicked in the chat that the user is asked to leave for;
    // once the room is left, the home screen opens it. Empty otherwise.
    Q_PROPERTY(QString inviteToFollow READ inviteToFollow NOTIFY inviteToFollowChanged)
    // The lines the user says here, from the moment they are said.
    Q_PROPERTY(quorvel::ChatOutbox* chatOutbox READ chatOutbox CONSTANT)
    // The room's keys; the screen gives it its window.
    Q_PROPERTY(quorvel::RoomKeyboard* keyboard READ keyboard CONSTANT)
    // The player's sound and tracks, made with `video`.
    Q_PROPERTY(quorvel::SoundAndTracksControls* sound READ sound NOTIFY videoChanged)
    Q_PROPERTY(quorvel::ConnectionStatus* connection READ connection CONSTANT)
    // Everyone's player, and the start that waits for it; made with the sync session.
    Q_PROPERTY(quorvel::RoomReadiness* readiness READ readiness NOTIFY readinessChanged)
    // The videos the room watches one after the other.
    Q_PROPERTY(quorvel::RoomPlaylist* playlist READ playlist CONSTANT)
    // The room's playback speed, shown and set by the player's controls.
    Q_PROPERTY(quorvel::RoomSpeedControl* roomSpeed READ roomSpeed CONSTANT)
    // The host's say over the room: the strip's menu, who controls playback.
    Q_PROPERTY(quorvel::HostPowers* host READ host CONSTANT)

public:
    using ControllerFactory = std::function<std::unique_ptr<SWVideoController>(const QString& path)>;

    RoomScreenState(
        ProviderContainer& container, RoomModel room, QString videoPath,
        ControllerFactory makeController = [](const QString& path) { return createController(path); },
        QObject* parent = nullptr);
    ~RoomScreenState() override;

    bool playerReady() const { return _playerReady; }
    const std::optional<QString>& playerError() const { return _playerError; }
    bool hasPlayerError() const { return _playerError.has_value(); }
    QString playerErrorText() const { return _playerError.value_or(QString()); }
    bool isHost() const { return _isHost; }
    bool isSyncing() const { return _follower.isSyncing(); }
    bool showChat() const { return _showChat; }
    void setShowChat(bool show);
    QString chatDraft() const { return _chatDraft; }
    void setChatDraft(const QString& draft);
    qint64 driftMs() const { return _follower.driftMs(); }
    qint64 displayedDriftMs() const { return _follower.displayedDriftMs(); }
    QStringList absentIds() const;
    SWVideoController* videoController() const { return _vc.get(); }
    const RoomModel& room() const { return _room; }
    QString roomId() const { return _room.id; }
    QString roomCode() const { return _room.code; }
    QString videoPath() const { return _videoPath; }
    VideoControllerBinding* video() const { return _video; }
    RoomNotices* notices() { return &_notices; }
    QString inviteToFollow() const { return _inviteToFollow; }
    ChatOutbox* chatOutbox() const { return _chatOutbox; }
    RoomKeyboard* keyboard() { return &_keyboard; }
    SoundAndTracksControls* sound() const { return _sound; }
    ConnectionStatus* connection() const { return _connection; }
    RoomReadiness* readiness() const { return _readiness; }
    RoomPlaylist* playlist() const { return _playlist; }
    RoomSpeedControl* roomSpeed() const { return _roomSpeed; }
    HostPowers* host() const { return _host; }
    bool isMounted() const { return _mounted; }
    PlaybackFollower& follower() { return _follower; }
    LeaveFlow& leaveFlow() { return _leaveFlow; }

    // Starts opening the player and the sync session, without waiting.
    Q_INVOKABLE void initState();
    // Releases the player and ends the sync session; the screen is gone.
    Q_INVOKABLE void dispose();

    QCoro::Task<> _initPlayer();
    QCoro::Task<> _initSync();
    // The room has moved to another video: the player opens this member's
    // file of it, paused at its start, and follows the room again once it
    // has. False when the player is not ready or could not open it.
    QCoro::Task<bool> openVideo(QString path);
    // The room has moved to a video this member does not have: the player
    // stops following the room and stays paused.
    void holdVideo();
    Q_INVOKABLE void togglePlayPause();
    // Copies the invite to this room onto the clipboard, when this server
    // has one; the view shows the message.
    Q_INVOKABLE quorvel::InviteCopy copyInvite() const;
    // The back arrow: asks first, through leaveConfirmationRequested.
    Q_INVOKABLE void leaveRoom();
    // An invite link clicked in the chat: asks, as leaving does, then leaves.
    Q_INVOKABLE void followInvite(const QString& invite);
    // The view's answer to leaveConfirmationRequested: true to leave, false or
    // an undefined value for no.
    Q_INVOKABLE void answerLeaveConfirmation(const QVariant& answer);
    // The window is closing or the process was told to end: leaves without
    // asking; quitReady follows, within the leave flow's limit.
    Q_INVOKABLE void quit();

Q_SIGNALS:
    void playerReadyChanged();
    void playerErrorChanged();
    void isHostChanged();
    void isSyncingChanged();
    void showChatChanged();
    void chatDraftChanged();
    void inviteToFollowChanged();
    void driftMsChanged();
    void displayedDriftMsChanged();
    void absentIdsChanged();
    void videoChanged();
    void readinessChanged();
    // The view shows the confirmation dialog and answers through
    // answerLeaveConfirmation.
    void leaveConfirmationRequested();
    // The view closes the room screen.
    void closeRequested();
    // The host removed the local member, which leaves; the view says so.
    void removedByHost();
    // Quitting is over: the process may end.
    void quitReady();
    // A state published to the room has been carried out on the local player.
    void syncApplied(const quorvel::SyncStateModel& state);

private:
    void setPlayerReady(bool ready);
    void setPlayerError(const QString& error);
    // Follows the room's record: the host role may change hands.
    void _onRoomChanged();
    // The player takes the keys once it is ready, and not while a command of
    // the room is being applied, as its controls.
    bool playerTakesKeys() const;

    ProviderContainer& _container;
    const RoomModel _room;
    // The file the player has open.
    QString _videoPath;
    ControllerFactory _makeController;
    bool _mounted = true;
    RoomPresence* _presence = nullptr;
    RoomReadiness* _readiness = nullptr;
    ChatOutbox* _chatOutbox = nullptr;
    ConnectionStatus* _connection;
    RoomPlaylist* _playlist;
    HostPowers* _host;

    std::unique_ptr<SWVideoController> _vc;
    VideoControllerBinding* _video = nullptr;
    SoundAndTracksControls* _sound = nullptr;
    bool _playerReady = false;
    std::optional<QString> _playerError;
    bool _isHost = false;
    bool _showChat = true;
    QString _chatDraft;
    QString _inviteToFollow;
    // After the player: they let it go before it is destroyed.
    PlaybackFollower _follower;
    LeaveFlow _leaveFlow;
    RoomNotices _notices;
    RoomKeyboard _keyboard;
    RoomSpeedControl* _roomSpeed;
};

} // namespace quorvel
