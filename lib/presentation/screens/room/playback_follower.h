#pragma once

#include "core/player/sw_video_controller.h"
#include "data/models/sync_state_model.h"
#include "data/services/sync/player_view.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace quorvel {

class DatabaseClock;
class SyncEngineService;
class VideoStateNotifier;

// Keeps the room's player with the room: applies the states others publish,
// brings a guest back to a playing room by speed or by a jump, measures the
// drift after every player event, and carries out the local user's play,
// pause and seek for the room. The one place that listens to the player.
class PlaybackFollower : public QObject, public PlayerView {
    Q_OBJECT

public:
    enum class State {
        // No player yet: received states wait, nothing is measured.
        waiting,
        // The player's reports are measured and published.
        following,
        // A remote state, or a jump to the room, is being carried out: the
        // player's reports are its doing and are ignored, and the screen shows
        // it syncing. Applications are not queued: the first to end goes back
        // to following while another may still be under way.
        applying,
        // The screen has gone: nothing more is applied or measured.
        stopped,
    };

    PlaybackFollower(SyncEngineService& engine, DatabaseClock& clock, VideoStateNotifier& videoState,
                     QObject* parent = nullptr);

    // The room's sync session has started, with the local member's role.
    void join(bool isHost, const QString& selfId);
    void setHost(bool isHost);
    // Whether the local member may play, pause and seek for the room now;
    // while it may not, its commands go nowhere.
    void setCommandGate(std::function<bool()> mayCommand) { m_mayCommand = std::move(mayCommand); }
    // The player has opened its file: it is followed from now on, and the
    // last state received meanwhile is applied.
    void start(SWVideoController& player);
    // The player is opening another file: the states the room publishes
    // meanwhile wait, as before the first start, and the last command of
    // them is applied at the next start; what came before is forgotten.
    void hold();
    // The screen is going: the player is let go before it is released.
    void stop();

    State state() const { return m_state; }
    bool isSyncing() const { return m_state == State::applying; }
    std::int64_t driftMs() const { return m_driftMs; }
    // The drift as the screen shows it: 0 while comparing says nothing.
    std::int64_t displayedDriftMs() const { return m_displayedDriftMs; }

    // A state another member published; applied once the player and the
    // database's clock are ready for it, the last one received winning.
    void _onSyncReceived(const SyncStateModel& state);
    // `followsUnheard`: states of the room were missed before it.
    QCoro::Task<> _applySyncState(SyncStateModel state, bool followsUnheard = false);
    QCoro::Task<> _togglePlayPause();
    // Plays or pauses for the room, as the play/pause control does when the
    // player is the other way; nothing when it already is so, or is not ready.
    // A play goes through the gate unless told otherwise.
    QCoro::Task<> playOrPause(bool play, bool throughGate = true);
    // Asked before a play of ours goes out: true when it takes the play over,
    // to start the room once the others are ready.
    void setPlayGate(std::function<bool()> holdsPlay) { m_holdsPlay = std::move(holdsPlay); }
    // The seek bar has started moving the player; seekForRoom follows.
    void seekStarted();
    // Moves the room to where the local user's seek ended: a play there while
    // the player plays, a pause there while it is paused.
    QCoro::Task<> seekForRoom(std::chrono::milliseconds position);
    // Sets the room's speed, brought within its range; nothing when it is
    // already that, or the player is not ready. The player goes first, then
    // the room is told, as for play.
    QCoro::Task<> setRoomSpeed(double speed);
    // The room's speed as last heard or set here.
    double roomSpeed() const { return m_roomSpeed; }

    bool canReport() const override;
    bool isPlaying() const override;
    std::chrono::microseconds position() const override;

Q_SIGNALS:
    void isSyncingChanged();
    void driftMsChanged();
    void displayedDriftMsChanged();
    void roomSpeedChanged();
    // A state published to the room has been carried out on the local player.
    void syncApplied(const quorvel::SyncStateModel& state);
    // Another member's state has reached us; `before` is the room's state as
    // last known here, ours included, none for the first one heard.
    void roomStateHeard(const std::optional<quorvel::SyncStateModel>& before, const quorvel::SyncStateModel& now);
    // A play, pause or seek of ours has been published as the room's state.
    void published(const quorvel::SyncStateModel& state);

private:
    bool isReady() const { return m_state == State::following || m_state == State::applying; }
    void setState(State state);
    void beginApplying();
    void endApplying();
    void setDriftMs(std::int64_t drift);
    void _applyPendingSync();
    // Our own publication is the room's state others' next one follows.
    void _notePublished();
    void _onPlayerTick();
    // A guest's regular look at the room's position: small gaps are closed
    // by playing a little faster or slower, large ones by a jump.
    void _correctPlayback();
    // Jumps to the room's position, at most once per spacing.
    QCoro::Task<> _jumpTo(std::chrono::microseconds target);
    void _setSpeed(double speed);
    // Reads the room's speed from the engine, which has just taken a state.
    void _noteRoomSpeed();
    // A command or seek of our own is under way: the room's state, until it
    // comes back with ours, is the one being left.
    bool _actingLocally() const { return m_ownCommandsUnderWay > 0 || m_seekUnderWay; }
    // Whether the drift is worth showing, from the room's last state and ours.
    void _updateDisplayedDrift();

    SyncEngineService& m_engine;
    DatabaseClock& m_clock;
    VideoStateNotifier& m_videoState;
    SWVideoController* m_player = nullptr;
    State m_state = State::waiting;
    bool m_isHost = false;
    std::optional<QString> m_selfId;
    std::optional<SyncStateModel> m_pendingSync;
    // States were missed before the pending one, or before one it replaced.
    bool m_pendingFollowsUnheard = false;
    // Held while the player opens another file.
    bool m_held = false;
    // The room's state as last heard from another member or published by us.
    std::optional<SyncStateModel> m_roomHeard;
    std::int64_t m_driftMs = 0;
    std::int64_t m_displayedDriftMs = 0;
    // Since the last jump to the room's position, on the monotonic clock.
    QElapsedTimer m_sinceJump;
    QTimer m_correctionTimer;
    // The speed last asked of the player: the room's, or near it while a
    // correction is under way.
    double m_speed = room_speed::normal;
    double m_roomSpeed = room_speed::normal;
    // Our own plays, pauses and seeks made and not yet taken by the player: its
    // state meanwhile is the one being left.
    int m_ownCommandsUnderWay = 0;
    std::function<bool()> m_mayCommand = [] { return true; };
    // The seek bar is moving the player; the room is told once it stops.
    bool m_seekUnderWay = false;
    std::function<bool()> m_holdsPlay;
};

} // namespace quorvel
