#pragma once

#include "core/database/value_stream.h"
#include "data/models/sync_state_model.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace quorvel {

class FirebaseRestService;
class PlayerView;

// The room's link to the shared playback state: publishes the local user's
// play and pause (and the host's heartbeat), and hands every newer state
// written by someone else to the room's coordinator. One engine serves the
// whole run, one room session at a time.
class SyncEngineService : public QObject {
    Q_OBJECT

public:
    using SyncCallback = std::function<void(const SyncStateModel&)>;

    using Clock = std::function<Instant()>;

    // `databaseNow` gives the time that publications are stamped with and
    // received states are aged by: the database's, shared by every machine.
    explicit SyncEngineService(FirebaseRestService& rest,
                               std::chrono::milliseconds heartbeatPeriod = std::chrono::seconds(3),
                               Clock databaseNow = &currentInstant, QObject* parent = nullptr);
    ~SyncEngineService() override;

    // Set by the room screen before initialize, for the session: the host's
    // heartbeat tells the room what it reads there. It must outlive the
    // session; dispose forgets it.
    void setPlayer(const PlayerView* player) { _player = player; }

    // Starts the session on a room; nothing in it waits.
    void initialize(bool isHost, SyncCallback onSync, const QString& roomId, const QString& userId,
                    const QString& userName);
    // The role changed hands during the session: only the host beats. A host
    // that turns guest reads the room's record and follows it at once,
    // rather than at the new host's next heartbeat.
    void setHost(bool isHost);
    // Each at the room's speed as this engine knows it.
    QCoro::Task<> publishPlay(std::chrono::microseconds position);
    QCoro::Task<> publishPause(std::chrono::microseconds position);
    // A new speed for the room, published as the command of the state it is
    // in (a play while playing, a pause while paused), so that it is ordered
    // with the others.
    QCoro::Task<> publishSpeed(double speed, bool isPlaying, std::chrono::microseconds position);
    // Writes only for the host.
    QCoro::Task<> publishHeartbeat(bool isPlaying, std::chrono::microseconds position);
    // Local position minus the room's position now, in whole milliseconds,
    // each truncated first: by the last known state (0 before any is known),
    // or by the state given, as it is being applied. A playing room's
    // position is advanced by its age on the database's clock.
    std::int64_t calculateDrift(std::chrono::microseconds localPosition) const;
    std::int64_t calculateDrift(std::chrono::microseconds localPosition, const SyncStateModel& reference) const;
    // The room's position now, from the last state: a playing one advanced
    // by its age on the database's clock.
    std::optional<std::chrono::microseconds> roomPosition() const;
    // The room's speed: our command on its way, else the last state, else 1.
    double roomSpeed() const;
    Instant databaseNow() const { return _databaseNow(); }
    // Ends the session: stops watching and ticking, forgets the room.
    QCoro::Task<> dispose();

    const std::optional<SyncStateModel>& lastState() const { return _lastState; }
    std::int64_t sequence() const { return _sequence; }

private:
    // How a received state is judged newer than the last one.
    enum class Arrival {
        // Delivered by the watch: ranked by outranks().
        watched,
        // Returned by a refused heartbeat: written after the last record this
        // engine wrote or was told of, so newer unless it is the one held.
        writtenSinceOurs,
    };

    QCoro::Task<> _publish(SyncCommandType commandType, PlaybackState playbackState, std::chrono::microseconds position,
                           double speed);
    // Writes our pending command over whatever the record holds now, unless
    // someone acted after it; tries again later while the database is out of
    // reach.
    QCoro::Task<> _resendPending();
    // Whether a received state is to be applied while our own command is
    // pending; clears the pending command when the state settles it.
    bool _passesPending(const SyncStateModel& state);
    void _clearPending();
    // Writes the heartbeat only over the record the host knows; false when it
    // was dropped because someone wrote since.
    QCoro::Task<bool> _putHeartbeat(const SyncStateModel& heartbeat);
    // Whether a received state's number is one an honest client can have
    // reached from the record read before it; logs a refusal.
    bool _isCredible(const SyncStateModel& state);
    void _handleData(const std::optional<Json>& value, Arrival arrival = Arrival::watched);
    void _sendHeartbeat();
    // The heartbeat's write failed: the next ones wait longer and longer
    // until the database is in sight again.
    void _heartbeatFailed();
    // The database answered: the heartbeat goes back to its period, and, when
    // `beatNow`, a host whose heartbeats failed tells the room where it is.
    void _databaseAnswered(bool beatNow);
    // Reads the record once and follows it when someone else wrote it.
    QCoro::Task<> _followCurrentRecord();
    // After a play, the host's next heartbeat comes sooner than the period.
    void _beatSoonAfterPlay();
    QString _syncPath() const;

    FirebaseRestService& _rest;
    const Clock _databaseNow;
    const PlayerView* _player = nullptr;
    std::optional<ValueStream<std::optional<Json>>> _subscription;
    const std::chrono::milliseconds _heartbeatPeriod;
    QTimer _heartbeatTimer;
    // Heartbeats failed in a row; each doubles the wait before the next.
    int _failedHeartbeats = 0;
    std::optional<SyncStateModel> _lastState;
    // The last record read at the sync location this session, taken or not,
    // and whether its number was credible. Each record is judged against the
    // one it replaced: every watcher sees the same succession, so every
    // client takes or refuses the same ones and the room never splits over a
    // number.
    std::optional<SyncStateModel> _heldRecord;
    bool _heldIsCredible = true;
    std::optional<QString> _roomId;
    std::optional<QString> _userId;
    std::optional<QString> _userName;
    bool _isHost = false;
    std::int64_t _sequence = 0;
    SyncCallback _onSync;
    // The sync record's ETag as this engine last wrote or was told it (none
    // known reads as an absent record); a heartbeat is written only while the
    // record still has it.
    QByteArray _syncETag;
    // Counts sessions; a write still under way when its session ends must
    // not touch the next one.
    std::uint64_t _session = 0;
    // The number of this session's first publication: a record under our id
    // from before it (our previous visit to the room) is no echo of ours.
    std::optional<std::int64_t> _firstOwnSequence;
    // Our play or pause from its publication until the database is known to
    // hold it. Meanwhile states that do not outrank it are not applied, or a
    // guest who presses would flip back to what it is leaving.
    std::optional<SyncStateModel> _pending;
    // Its write failed (the network is down): it is sent again until it
    // lands or someone acts after it, rather than silently undone.
    bool _pendingUnsent = false;
    QTimer _resendTimer;
    std::chrono::milliseconds _resendDelay{};
};

} // namespace quorvel
