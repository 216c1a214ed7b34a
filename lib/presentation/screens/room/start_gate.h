#pragma once

#include "data/models/sync_state_model.h"
#include "data/services/sync/start_barrier.h"
#include "data/services/sync/start_wait_service.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

class PlaybackFollower;
class SyncEngineService;

// A play pressed while others are still loading or buffering: held, told to
// the room as a wait, and carried out by one member once everyone is ready
// or the bound is reached. Every member judges the same stored wait against
// the same presence records (start_barrier::judge), so they agree on when it
// opens and who publishes the play; the play itself is an ordinary command,
// numbered and ordered like any other, and any command published after the
// wait settles it. A member that never tells its state, or is absent, is not
// waited for.
class StartGate : public QObject {
    Q_OBJECT

public:
    struct Room {
        // The listed members as the barrier sees them, and the host.
        std::function<QList<BarrierMember>()> members;
        std::function<QString()> hostId;
        // How long ago the room's video last changed; none since we entered.
        std::function<std::optional<std::chrono::milliseconds>()> sinceVideoChange;
    };

    StartGate(StartWaitService& waits, SyncEngineService& engine, PlaybackFollower& follower, Room room, QString roomId,
              QString selfId, QString selfName, QObject* parent = nullptr);

    // "En attente de …" while the room waits; empty otherwise.
    QString notice() const { return start_barrier::waitingNotice(m_verdict.waitingFor); }
    // The host may start the room without waiting any longer.
    bool canStartNow() const;
    void startNow();
    // Someone's player has stalled while the room plays, and the room waits
    // for stalls: pauses the room, and holds its start until they are ready.
    void pauseForStall();

    // What the barrier reads has changed: the members' states, the room.
    void judge();
    // A state of the room reached us, or was published by us.
    void roomStateHeard(const SyncStateModel& state);
    void stop();

Q_SIGNALS:
    void changed();

private:
    // The follower's gate: holds our play while someone is not ready.
    bool _holdsPlay();
    // Stores the wait; a play of ours held for it goes out at once when it
    // cannot be stored.
    QCoro::Task<> _hold(bool playIfUnstored);
    QCoro::Task<> _pauseForStall();
    QCoro::Task<> _publishStart();

    StartWaitService& m_waits;
    SyncEngineService& m_engine;
    PlaybackFollower& m_follower;
    const Room m_room;
    const QString m_roomId;
    const QString m_selfId;
    const QString m_selfName;
    ValueStream<std::optional<StartWait>> m_stream;
    std::optional<StartWait> m_wait;
    // When the room last heard a play or pause, or a playing heartbeat.
    std::optional<std::int64_t> m_lastCommandMs;
    BarrierVerdict m_verdict;
    // The wait our play was published for, not to be carried out twice.
    std::optional<std::int64_t> m_startedWait;
    bool m_holding = false;
    bool m_pausing = false;
    bool m_stopped = false;
    // Looks again while a wait runs: its bound passes without any news.
    QTimer m_tick;
};

} // namespace quorvel
