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
    _roomId = roomId;
    _userId = userId;
    _userName = userName;
    _isHost = isHost;
    _onSync = std::move(onSync);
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
    const SyncStateModel state{.roomId = *_roomId,
                               .playbackState = playbackState,
                               .position = position,
                               .serverTimestamp = currentInstant(),
                               .updatedByUserId = *_userId,
                               .updatedByUserName = _userName.value_or(QString()),
                               .sequenceNumber = _sequence,
                               .commandType = commandType};
    QPointer<SyncEngineService> self(this);
    // A failed write is logged by the client; the engine goes on as if it
    // had been written, and the next publication simply writes again.
    co_await _rest.put(_syncPath(), state.toJson());
    if (self)
        _lastState = state;
}

void SyncEngineService::_handleData(const std::optional<Json>& value)
{
    if (!value || !value->is_object())
        return;
    try {
        SyncStateModel state = SyncStateModel::fromJson(*value);
        if (_lastState && !outranks(state, *_lastState))
            return;
        // Numbers are counted per publisher; without this, a guest's command
        // would rank below the host's heartbeats it has already seen and be
        // dropped everywhere. Our next publication now outranks all we know.
        _sequence = std::max(_sequence, state.sequenceNumber);
        _lastState = state;
        if (state.updatedByUserId == _userId)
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
    _subscription.reset();
    _heartbeatTimer.stop();
    _lastState.reset();
    _roomId.reset();
    AppLogger::info(QStringLiteral("SyncEngine disposed"));
    co_return;
}

} // namespace quorvel
