#include "data/services/sync_engine_service.h"

#include "core/errors/app_exception.h"
#include "core/services/firebase_rest_service.h"
#include "core/utils/app_logger.h"
#include "data/models/database_paths.h"

#include <QPointer>

#include <algorithm>

namespace quorvel {

using namespace std::chrono;

namespace {

std::int64_t wholeMs(microseconds duration)
{
    return duration_cast<milliseconds>(duration).count();
}

// Whether a received state replaces the last one. Numbers are counted per
// publisher, so two who saw the same state publish the same next number: a
// command then outranks a heartbeat, so a guest's pause is not lost to the
// host's tick, and otherwise the larger user id wins, so that every client
// keeps the same one of the two. An echo of the last state never outranks it.
bool outranks(const SyncStateModel& state, const SyncStateModel& last)
{
    if (state.sequenceNumber != last.sequenceNumber)
        return state.sequenceNumber > last.sequenceNumber;
    const bool isCommand = state.commandType != SyncCommandType::heartbeat;
    const bool lastIsCommand = last.commandType != SyncCommandType::heartbeat;
    if (isCommand != lastIsCommand)
        return isCommand;
    return state.updatedByUserId > last.updatedByUserId;
}

// The same publication, not merely an equal state; compared as it travels,
// since our own records hold finer times than the stored ones.
bool sameRecord(const SyncStateModel& a, const SyncStateModel& b)
{
    return a.toJson() == b.toJson();
}

// Whether a stored value is the record of `state`.
bool holds(const std::optional<Json>& value, const std::optional<SyncStateModel>& state)
{
    if (!value || !value->is_object() || !state)
        return false;
    try {
        return sameRecord(SyncStateModel::fromJson(*value), *state);
    } catch (...) {
        return false;
    }
}

} // namespace

SyncEngineService::SyncEngineService(FirebaseRestService& rest, milliseconds heartbeatPeriod, QObject* parent)
    : QObject(parent), _rest(rest)
{
    _heartbeatTimer.setInterval(heartbeatPeriod);
    connect(&_heartbeatTimer, &QTimer::timeout, this, &SyncEngineService::_sendHeartbeat);
}

SyncEngineService::~SyncEngineService() = default;

QString SyncEngineService::_syncPath() const
{
    return paths::roomSync(_roomId.value_or(QString()));
}

void SyncEngineService::initialize(bool isHost, SyncCallback onSync, const QString& roomId, const QString& userId,
                                   const QString& userName)
{
    ++_session;
    _roomId = roomId;
    _userId = userId;
    _userName = userName;
    _isHost = isHost;
    _onSync = std::move(onSync);
    _lastState.reset();
    _firstOwnSequence.reset();
    _syncETag = FirebaseRestService::absentValueETag;
    AppLogger::info(u"SyncEngine init → room=" % roomId % u" host=" %
                    (isHost ? QStringLiteral("true") : QStringLiteral("false")) % u" user=" % userName);

    _subscription.emplace(_rest.watch(_syncPath()), [](const std::optional<Json>& value) { return value; });
    _subscription->listen(this, [this](const std::optional<Json>& value) { _handleData(value); });

    if (isHost)
        _heartbeatTimer.start();
}

void SyncEngineService::_sendHeartbeat()
{
    if (_roomId && _userId && onHeartbeatRequest)
        onHeartbeatRequest();
}

QCoro::Task<> SyncEngineService::publishPlay(microseconds position)
{
    QPointer<SyncEngineService> self(this);
    co_await _publish(SyncCommandType::play, PlaybackState::playing, position);
    if (self)
        AppLogger::info(u"PLAY publié @ " % QString::number(wholeMs(position)) % u"ms");
}

QCoro::Task<> SyncEngineService::publishPause(microseconds position)
{
    QPointer<SyncEngineService> self(this);
    co_await _publish(SyncCommandType::pause, PlaybackState::paused, position);
    if (self)
        AppLogger::info(u"PAUSE publié @ " % QString::number(wholeMs(position)) % u"ms");
}

QCoro::Task<> SyncEngineService::publishHeartbeat(bool isPlaying, microseconds position)
{
    if (!_isHost)
        co_return;
    co_await _publish(SyncCommandType::heartbeat, isPlaying ? PlaybackState::playing : PlaybackState::paused, position);
}

QCoro::Task<> SyncEngineService::_publish(SyncCommandType commandType, PlaybackState playbackState,
                                          microseconds position)
{
    if (!_roomId || !_userId)
        co_return;
    ++_sequence;
    if (!_firstOwnSequence)
        _firstOwnSequence = _sequence;
    const std::uint64_t session = _session;
    const SyncStateModel state{.roomId = *_roomId,
                               .playbackState = playbackState,
                               .position = position,
                               .serverTimestamp = currentInstant(),
                               .updatedByUserId = *_userId,
                               .updatedByUserName = _userName.value_or(QString()),
                               .sequenceNumber = _sequence,
                               .commandType = commandType};
    QPointer<SyncEngineService> self(this);
    bool stands = true;
    if (commandType == SyncCommandType::heartbeat)
        stands = co_await _putHeartbeat(state);
    else
        co_await _rest.put(_syncPath(), state.toJson());
    // A failed write is logged by the client; the engine goes on as if it
    // had been written, and the next publication simply writes again.
    if (self && stands && _session == session)
        _lastState = state;
}

QCoro::Task<bool> SyncEngineService::_putHeartbeat(const SyncStateModel& heartbeat)
{
    const QString path = _syncPath();
    const std::optional<SyncStateModel> known = _lastState;
    const std::uint64_t session = _session;
    QPointer<SyncEngineService> self(this);
    const auto ended = [&] { return !self || _session != session; };
    ConditionalWrite write = co_await _rest.putIfMatch(path, heartbeat.toJson(), _syncETag);
    // The record may still be the state this heartbeat was built on, under an
    // ETag we were never given (our own command, a state from the watch):
    // replacing it loses nothing.
    if (!ended() && write.outcome == ConditionalWrite::Outcome::PreconditionFailed && holds(write.currentValue, known))
        write = co_await _rest.putIfMatch(path, heartbeat.toJson(), write.etag);
    if (ended())
        co_return false;
    if (write.outcome == ConditionalWrite::Outcome::PreconditionFailed) {
        // Someone wrote since: the heartbeat is dropped, and what they wrote
        // is taken now rather than at the watch's next value.
        _syncETag = write.etag;
        _handleData(write.currentValue, Arrival::writtenSinceOurs);
        co_return false;
    }
    if (write.outcome == ConditionalWrite::Outcome::Written)
        _syncETag = write.etag;
    co_return true;
}

void SyncEngineService::_handleData(const std::optional<Json>& value, Arrival arrival)
{
    if (!value || !value->is_object())
        return;
    try {
        SyncStateModel state = SyncStateModel::fromJson(*value);
        const bool newer = !_lastState || (arrival == Arrival::watched ? outranks(state, *_lastState)
                                                                       : !sameRecord(state, *_lastState));
        if (!newer)
            return;
        // Numbers are counted per publisher; without this, a guest's command
        // would rank below the host's heartbeats it has already seen and be
        // dropped everywhere. Our next publication now outranks all we know.
        _sequence = std::max(_sequence, state.sequenceNumber);
        _lastState = state;
        // Our own publication coming back; a record of ours from an earlier
        // session is the room's state like any other.
        if (state.updatedByUserId == _userId && _firstOwnSequence && state.sequenceNumber >= *_firstOwnSequence)
            return;
        if (_onSync)
            _onSync(state);
    } catch (...) {
        AppLogger::error(QStringLiteral("SyncEngine parse"), exceptionText(std::current_exception()));
    }
}

std::int64_t SyncEngineService::calculateDrift(microseconds localPosition) const
{
    if (!_lastState)
        return 0;
    return wholeMs(localPosition) - wholeMs(_lastState->correctedPosition());
}

QCoro::Task<> SyncEngineService::dispose()
{
    ++_session;
    _subscription.reset();
    _heartbeatTimer.stop();
    _lastState.reset();
    _firstOwnSequence.reset();
    _roomId.reset();
    _syncETag = FirebaseRestService::absentValueETag;
    AppLogger::info(QStringLiteral("SyncEngine disposed"));
    co_return;
}

} // namespace quorvel
