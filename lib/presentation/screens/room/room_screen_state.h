#pragma once

#include "core/player/sw_video_controller.h"
#include "core/utils/completion.h"
#include "data/models/room_model.h"
#include "data/models/sync_state_model.h"
#include "presentation/video/video_controller_binding.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class ProviderContainer;
class RoomPresence;

// The room screen's coordinator: opens the local file, keeps the player in
// step with the room through the sync engine, carries out the local user's
// play/pause and leaves the room. The screen's layout binds to its properties.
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
    Q_PROPERTY(qint64 driftMs READ driftMs NOTIFY driftMsChanged)
    // The drift as the screen shows it: 0 while comparing says nothing.
    Q_PROPERTY(qint64 displayedDriftMs READ displayedDriftMs NOTIFY displayedDriftMsChanged)
    // Members who have stopped answering, shown greyed.
    Q_PROPERTY(QStringList absentIds READ absentIds NOTIFY absentIdsChanged)
    // The player as the video view reads it, from the moment it starts opening.
    Q_PROPERTY(quorvel::VideoControllerBinding* video READ video NOTIFY videoChanged)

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
    bool isSyncing() const { return _isSyncing; }
    bool showChat() const { return _showChat; }
    void setShowChat(bool show);
    qint64 driftMs() const { return _driftMs; }
    qint64 displayedDriftMs() const { return m_displayedDriftMs; }
    QStringList absentIds() const;
    SWVideoController* videoController() const { return _vc.get(); }
    const RoomModel& room() const { return m_room; }
    QString roomId() const { return m_room.id; }
    QString roomCode() const { return m_room.code; }
    VideoControllerBinding* video() const { return m_video; }
    bool isMounted() const { return m_mounted; }

    // Starts opening the player and the sync session, without waiting.
    Q_INVOKABLE void initState();
    // Releases the player and ends the sync session; the screen is gone.
    Q_INVOKABLE void dispose();

    QCoro::Task<> _initPlayer();
    QCoro::Task<> _initSync();
    void _onSyncReceived(const SyncStateModel& state);
    // Applies the last state received once the player and the database's
    // clock are ready for it.
    void _applyPendingSync();
    QCoro::Task<> _applySyncState(SyncStateModel state);
    // A guest's regular look at the room's position: small gaps are closed
    // by playing a little faster or slower, large ones by a jump.
    void _correctPlayback();
    void _onPlayerTick();
    Q_INVOKABLE void togglePlayPause();
    QCoro::Task<> _togglePlayPause();
    // Plays or pauses for the room, as the play/pause control does when the
    // player is the other way; nothing when it already is so, or is not ready.
    QCoro::Task<> playOrPause(bool play);
    // Moves the room to where the local user's seek ended: a play there while
    // the player plays, a pause there while it is paused.
    QCoro::Task<> seekForRoom(std::chrono::milliseconds position);
    Q_INVOKABLE void leaveRoom();
    QCoro::Task<> _leaveRoom();
    // Leaves as the leave button does once confirmed, asking nothing: the
    // window is closing or the process was told to end. closeRequested
    // follows.
    QCoro::Task<> leaveWithoutAsking();
    Q_INVOKABLE void leaveNow();

    // The view's answer to leaveConfirmationRequested: true to leave, false or
    // an undefined value for no.
    Q_INVOKABLE void answerLeaveConfirmation(const QVariant& answer);

Q_SIGNALS:
    void playerReadyChanged();
    void playerErrorChanged();
    void isHostChanged();
    void isSyncingChanged();
    void showChatChanged();
    void driftMsChanged();
    void displayedDriftMsChanged();
    void absentIdsChanged();
    void videoChanged();
    // The view shows the confirmation dialog and answers through
    // answerLeaveConfirmation.
    void leaveConfirmationRequested();
    // The view closes the room screen.
    void closeRequested();
    // A state published to the room has been carried out on the local player.
    void syncApplied(const quorvel::SyncStateModel& state);

private:
    void setPlayerReady(bool ready);
    void setPlayerError(const QString& error);
    void setSyncing(bool syncing);
    void setDriftMs(std::int64_t drift);
    // Whether the drift is worth showing, from the room's last state and ours.
    void _updateDisplayedDrift();
    // A command or seek of our own is under way: the room's state, until it
    // comes back with ours, is the one being left.
    bool _actingLocally() const { return _ownCommandsUnderWay > 0 || m_seekUnderWay; }
    // Follows the room's record: the host role may change hands.
    void _onRoomChanged();
    QCoro::Task<> _leave();
    // Jumps to the room's position, at most once per spacing.
    QCoro::Task<> _jumpTo(std::chrono::microseconds target);
    void _setSpeed(double speed);

    ProviderContainer& m_container;
    const RoomModel m_room;
    const QString m_videoPath;
    ControllerFactory m_makeController;
    bool m_mounted = true;
    VideoListener m_tickListener;
    // The pending leave question, while the view is asking it.
    std::optional<Completion> m_leaveAnswered;
    bool m_leaveConfirmed = false;
    bool m_leaving = false;
    RoomPresence* m_presence = nullptr;

    std::unique_ptr<SWVideoController> _vc;
    VideoControllerBinding* m_video = nullptr;
    bool _playerReady = false;
    std::optional<QString> _playerError;
    bool _isHost = false;
    bool _isSyncing = false;
    bool _showChat = true;
    std::int64_t _driftMs = 0;
    std::optional<SyncStateModel> _pendingSync;
    // Since the last jump to the room's position, on the monotonic clock.
    QElapsedTimer m_sinceJump;
    QTimer m_correctionTimer;
    double m_speed = 1.0;
    bool _isApplyingRemote = false;
    // Our own plays, pauses and seeks made and not yet taken by the player: its
    // state meanwhile is the one being left.
    int _ownCommandsUnderWay = 0;
    // The seek bar is moving the player; the room is told once it stops.
    bool m_seekUnderWay = false;
    std::int64_t m_displayedDriftMs = 0;
};

} // namespace quorvel
