#include "data/services/sync/sync_engine_service.h"

#include "core/database/firebase_rest_service.h"
#include "core/errors/app_exception.h"
#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "core/utils/whole_ms.h"
#include "data/models/database_paths.h"
#include "data/services/sync/player_view.h"

#include <QPointer>

#include <algorithm>

namespace quorvel {

using namespace std::chrono;

namespace {

// Resends of an unsent command wait this long at first, twice as long after
// each failed one, up to the longest.
constexpr milliseconds firstResendDelay = 1s;
constexpr milliseconds longestResendDelay = 8s;
// Rounds of one resend lost to writes by others before it waits again.
constexpr int maxResendRounds = 5;
// A player that starts moves on from where it was shown, which may be a frame
// past the position its play carried: the host's first heartbeat after a play
// comes this soon, once its player runs, so that the others follow where it
// is rather than a frame off until the next regular one.
constexpr milliseconds firstHeartbeatAfterPlay = 500ms;
// A host whose heartbeats fail (its link is down) waits up to this many
// periods before the next try: a long outage costs a few failed writes, not
// one a period.
constexpr int longestHeartbeatBackoff = 8;
// Honest clients count one publication at a time, a few a second at most:
// a number this far past the one the record held before, or past what a JSON
// number holds exactly, was written to stop the room (every later honest
// number would rank below it), and is not taken.
constexpr std::int64_t largestSequenceStep = std::int64_t{1} << 32;
constexpr std::int64_t largestSequenceNumber = std::int64_t{1} << 53;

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

// The record a stored value holds; nothing when it holds none.
std::optional<SyncStateModel> recordIn(const std::optional<Json>& value)
{
    if (!value || !value->is_object())
        return std::nullopt;
    try {
        return SyncStateModel::fromJson(*value);
    } catch (...) {
        return std::nullopt;
    }
}

// Whether a stored value is the record of `state`.
bool holds(const std::optional<Json>& value, const std::optional<SyncStateModel>& state)
{
    const std::optional<SyncStateModel> record = recordIn(value);
    return record && state && sameRecord(*record, *state);
}

bool isCommand(const SyncStateModel& state)
{
    return state.commandType != SyncCommandType::heartbeat;
}

} // namespace

SyncEngineService::SyncEngineService(FirebaseRestService& rest, milliseconds heartbeatPeriod, Clock databaseNow,
                                     QObject* parent)
    : QObject(parent), _rest(rest), _databaseNow(std::move(databaseNow)), _heartbeatPeriod(heartbeatPeriod)
{
    _heartbeatTimer.setInterval(heartbeatPeriod);
    connect(&_heartbeatTimer, &QTimer::timeout, this, [this] {
        _heartbeatTimer.setInterval(_heartbeatPeriod *
                                    std::min(1 << std::min(_failedHeartbeats, 30), longestHeartbeatBackoff));
        _sendHeartbeat();
    });
    _resendTimer.setSingleShot(true);
    connect(&_resendTimer, &QTimer::timeout, this,
            [this] { startDetached(_resendPending(), QStringLiteral("resend command")); });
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
    _heldRecord.reset();
    _firstOwnSequence.reset();
    _clearPending();
    _failedHeartbeats = 0;
    _syncETag = FirebaseRestService::absentValueETag;
    AppLogger::info(u"SyncEngine init → room=" % roomId % u" host=" %
                    (isHost ? QStringLiteral("true") : QStringLiteral("false")) % u" user=" % userName);

    _subscription.emplace(_rest.watch(_syncPath()),
                          [](const Json* value) { return value ? std::optional<Json>(*value) : std::nullopt; });
    _subscription->listen(this, [this](const std::optional<Json>& value) {
        _databaseAnswered(true);
        _handleData(value);
    });

    if (isHost)
        _heartbeatTimer.start();
}

void SyncEngineService::setHost(bool isHost)
{
    if (!_roomId || _isHost == isHost)
        return;
    _isHost = isHost;
    if (!isHost) {
        _heartbeatTimer.stop();
        startDetached(_followCurrentRecord(), QStringLiteral("follow the new host"));
        return;
    }
    // A new host beats at once: the room has gone without a heartbeat since
    // the last host fell silent.
    _heartbeatTimer.start();
    _sendHeartbeat();
}

QCoro::Task<> SyncEngineService::_followCurrentRecord()
{
    const std::uint64_t session = _session;
    QPointer<SyncEngineService> self(this);
    const std::optional<TaggedValue> stored = co_await _rest.getWithETag(_syncPath());
    if (!self || _session != session || !stored)
        co_return;
    _databaseAnswered(true);
    // Written since whatever we last held: the new host's, unless it is ours.
    _handleData(stored->value, Arrival::writtenSinceOurs);
}

void SyncEngineService::_heartbeatFailed()
{
    _failedHeartbeats = std::min(_failedHeartbeats + 1, 30);
}

void SyncEngineService::_databaseAnswered(bool beatNow)
{
    if (_failedHeartbeats == 0)
        return;
    _failedHeartbeats = 0;
    if (!_isHost || !_heartbeatTimer.isActive())
        return;
    _heartbeatTimer.start(_heartbeatPeriod);
    if (beatNow)
        _sendHeartbeat();
}

void SyncEngineService::_beatSoonAfterPlay()
{
    if (_isHost && _heartbeatTimer.isActive() && _lastState->commandType == SyncCommandType::play)
        _heartbeatTimer.start(std::min(firstHeartbeatAfterPlay, _heartbeatPeriod));
}

void SyncEngineService::_sendHeartbeat()
{
    // Nothing before the player has opened the file, nor while it moves to
    // a state not yet its own: that would tell the room the one being left.
    if (_roomId && _userId && _player && _player->canReport())
        startDetached(publishHeartbeat(_player->isPlaying(), _player->position()), QStringLiteral("heartbeat"));
}

QCoro::Task<> SyncEngineService::publishPlay(microseconds position)
{
    QPointer<SyncEngineService> self(this);
    co_await _publish(SyncCommandType::play, PlaybackState::playing, position, roomSpeed());
    if (self)
        AppLogger::info(u"PLAY publié @ " % QString::number(wholeMs(position)) % u"ms");
}

QCoro::Task<> SyncEngineService::publishPause(microseconds position)
{
    QPointer<SyncEngineService> self(this);
    co_await _publish(SyncCommandType::pause, PlaybackState::paused, position, roomSpeed());
    if (self)
        AppLogger::info(u"PAUSE publié @ " % QString::number(wholeMs(position)) % u"ms");
}

QCoro::Task<> SyncEngineService::publishHeartbeat(bool isPlaying, microseconds position)
{
    // A pending command says more than a heartbeat, and is on its way.
    if (!_isHost || _pending)
        co_return;
    co_await _publish(SyncCommandType::heartbeat, isPlaying ? PlaybackState::playing : PlaybackState::paused, position,
                      roomSpeed());
}

QCoro::Task<> SyncEngineService::publishSpeed(double speed, bool isPlaying, microseconds position)
{
    QPointer<SyncEngineService> self(this);
    const double rate = room_speed::normalized(speed);
    co_await _publish(isPlaying ? SyncCommandType::play : SyncCommandType::pause,
                      isPlaying ? PlaybackState::playing : PlaybackState::paused, position, rate);
    if (self)
        AppLogger::info(u"VITESSE ×" % QString::number(rate) % u" publiée @ " % QString::number(wholeMs(position)) %
                        u"ms");
}

QCoro::Task<> SyncEngineService::_publish(SyncCommandType commandType, PlaybackState playbackState,
                                          microseconds position, double speed)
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
                               .serverTimestamp = _databaseNow(),
                               .updatedByUserId = *_userId,
                               .updatedByUserName = _userName.value_or(QString()),
                               .sequenceNumber = _sequence,
                               .commandType = commandType,
                               .playbackRate = speed};
    QPointer<SyncEngineService> self(this);
    if (commandType == SyncCommandType::heartbeat) {
        const bool stands = co_await _putHeartbeat(state);
        if (self && stands && _session == session)
            _lastState = state;
        co_return;
    }

    _clearPending();
    _pending = state;
    const bool written = co_await _rest.put(_syncPath(), state.toJson());
    if (!self || _session != session)
        co_return;
    // A failed write is logged by the client; the engine goes on from the
    // state it published, and sends it again once the database answers.
    _lastState = state;
    _beatSoonAfterPlay();
    if (!_pending || !sameRecord(*_pending, state))
        co_return; // settled meanwhile: it came back, or someone acted after it
    if (written) {
        _clearPending();
        co_return;
    }
    _pendingUnsent = true;
    _resendDelay = firstResendDelay;
    _resendTimer.start(_resendDelay);
}

QCoro::Task<> SyncEngineService::_resendPending()
{
    const QString path = _syncPath();
    const std::uint64_t session = _session;
    QPointer<SyncEngineService> self(this);
    const auto unsent = [&] { return self && _session == session && _pending && _pendingUnsent; };
    for (int round = 0; round < maxResendRounds && unsent(); ++round) {
        const std::optional<TaggedValue> stored = co_await _rest.getWithETag(path);
        if (!unsent() || !stored)
            break;
        std::optional<SyncStateModel> current = recordIn(stored->value);
        if (current && !_isCredible(*current))
            current.reset(); // written over like an unreadable record
        const bool superseded = current && _passesPending(*current);
        if (!_pending) {
            // Someone acted after us, and theirs is the room's state; or the
            // record is ours after all, its answer lost on the way.
            if (superseded)
                _handleData(stored->value, Arrival::writtenSinceOurs);
            co_return;
        }
        // Renumbered over what the record holds, so every client takes it; a
        // play has gone on playing here since it was pressed.
        SyncStateModel resent = *_pending;
        const Instant now = _databaseNow();
        if (resent.commandType == SyncCommandType::play)
            resent.position +=
                room_speed::mediaTime(duration_cast<microseconds>(now - resent.serverTimestamp), resent.playbackRate);
        resent.serverTimestamp = now;
        _sequence = std::max(_sequence, current ? current->sequenceNumber : 0) + 1;
        resent.sequenceNumber = _sequence;
        _pending = resent;
        const ConditionalWrite write = co_await _rest.putIfMatch(path, resent.toJson(), stored->etag);
        if (!unsent() || !sameRecord(*_pending, resent))
            co_return;
        if (write.outcome == ConditionalWrite::Outcome::Written) {
            _lastState = resent;
            _syncETag = write.etag;
            _clearPending();
            AppLogger::info(u"Commande renvoyée: " %
                            QString::fromLatin1(commandTypeText(resent.commandType)).toUpper() % u" @ " %
                            QString::number(wholeMs(resent.position)) % u"ms");
            co_return;
        }
        if (write.outcome == ConditionalWrite::Outcome::Failed)
            break;
    }
    if (!unsent())
        co_return;
    _resendDelay = std::min(_resendDelay * 2, longestResendDelay);
    _resendTimer.start(_resendDelay);
}

bool SyncEngineService::_passesPending(const SyncStateModel& state)
{
    if (!_pending)
        return true;
    if (sameRecord(state, *_pending)) {
        // It landed: from here on it is an echo like any other.
        _clearPending();
        return false;
    }
    // A heartbeat only restates what its publisher had seen, which is not yet
    // our command. Another command wins if it outranks ours; once ours could
    // not be sent, numbers counted through the outage say little, and the
    // later of the two presses wins.
    const bool actedAfterUs =
        _pendingUnsent ? state.serverTimestamp > _pending->serverTimestamp : outranks(state, *_pending);
    if (!isCommand(state) || !actedAfterUs) {
        _sequence = std::max(_sequence, state.sequenceNumber);
        return false;
    }
    _clearPending();
    return true;
}

void SyncEngineService::_clearPending()
{
    _pending.reset();
    _pendingUnsent = false;
    _resendTimer.stop();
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
    // An unsent heartbeat is no state of the room: the record still holds
    // what it held, and a newer one from a host chosen meanwhile must still
    // outrank what we know.
    if (write.outcome == ConditionalWrite::Outcome::Failed) {
        _heartbeatFailed();
        co_return false;
    }
    _databaseAnswered(false);
    _syncETag = write.etag;
    if (write.outcome == ConditionalWrite::Outcome::PreconditionFailed) {
        // Someone wrote since: the heartbeat is dropped, and what they wrote
        // is taken now rather than at the watch's next value.
        _handleData(write.currentValue, Arrival::writtenSinceOurs);
        co_return false;
    }
    co_return true;
}

bool SyncEngineService::_isCredible(const SyncStateModel& state)
{
    // The same record read again (our refused heartbeat's answer, a resend's
    // read) is judged as it was the first time.
    if (_heldRecord && sameRecord(*_heldRecord, state))
        return _heldIsCredible;
    const std::int64_t previous = _heldRecord ? _heldRecord->sequenceNumber : 0;
    _heldIsCredible =
        state.sequenceNumber <= largestSequenceNumber && state.sequenceNumber <= previous + largestSequenceStep;
    _heldRecord = state;
    if (!_heldIsCredible) {
        AppLogger::warning(u"État de sync ignoré: sequenceNumber " % QString::number(state.sequenceNumber) %
                           u" (précédent " % QString::number(previous) % u')');
    }
    return _heldIsCredible;
}

void SyncEngineService::_handleData(const std::optional<Json>& value, Arrival arrival)
{
    if (!value || !value->is_object())
        return;
    try {
        SyncStateModel state = SyncStateModel::fromJson(*value);
        if (!_isCredible(state))
            return;
        if (!_passesPending(state))
            return;
        const bool newer = !_lastState || (arrival == Arrival::watched ? outranks(state, *_lastState)
                                                                       : !sameRecord(state, *_lastState));
        if (!newer)
            return;
        // Numbers are counted per publisher; without this, a guest's command
        // would rank below the host's heartbeats it has already seen and be
        // dropped everywhere. Our next publication now outranks all we know.
        _sequence = std::max(_sequence, state.sequenceNumber);
        _lastState = state;
        _beatSoonAfterPlay();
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
    return _lastState ? calculateDrift(localPosition, *_lastState) : 0;
}

std::int64_t SyncEngineService::calculateDrift(microseconds localPosition, const SyncStateModel& reference) const
{
    return wholeMs(localPosition) - wholeMs(reference.roomPosition(_databaseNow()));
}

std::optional<microseconds> SyncEngineService::roomPosition() const
{
    if (!_lastState)
        return std::nullopt;
    return _lastState->roomPosition(_databaseNow());
}

double SyncEngineService::roomSpeed() const
{
    if (_pending)
        return _pending->playbackRate;
    return _lastState ? _lastState->playbackRate : room_speed::normal;
}

QCoro::Task<> SyncEngineService::dispose()
{
    ++_session;
    _subscription.reset();
    _heartbeatTimer.stop();
    _lastState.reset();
    _heldRecord.reset();
    _firstOwnSequence.reset();
    _clearPending();
    _roomId.reset();
    _player = nullptr;
    _syncETag = FirebaseRestService::absentValueETag;
    AppLogger::info(QStringLiteral("SyncEngine disposed"));
    co_return;
}

} // namespace quorvel
