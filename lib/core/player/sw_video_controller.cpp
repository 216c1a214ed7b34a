#include "core/player/sw_video_controller.h"

#include "core/player/media_location.h"
#include "core/player/mpv_names.h"
#include "core/utils/app_logger.h"
#include "core/utils/duration_text.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quorvel {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A player reports its position once a frame; beyond this (four frames a
// second), a missing report means it stalls, and its position is not carried
// along.
constexpr std::chrono::microseconds longestAdvance = 250ms;

// How long initialize waits for the opened file to load. An unreadable file
// never does, and shows as a duration that stays zero.
constexpr std::chrono::milliseconds longestLoad = 3s;

// Seconds with six decimals, exactly, whatever the locale. libmpv reads a
// negative absolute target from the end of the file; a time before the start
// means the start.
QByteArray secondsArgument(std::chrono::microseconds time)
{
    const long long micros = std::max<long long>(time.count(), 0);
    return QByteArray::number(micros / 1'000'000) + '.' + QByteArray::number(micros % 1'000'000).rightJustified(6, '0');
}

class DesktopVideoController final : public SWVideoController {
public:
    DesktopVideoController(QString path, PlayerOutputs outputs, std::chrono::milliseconds attachLimit)
        : _path(std::move(path)), _outputs(outputs), _attachLimit(attachLimit)
    {}

    QCoro::Task<> initialize() override
    {
        const QPointer<DesktopVideoController> self(this);
        _player = std::make_unique<MpvPlayer>(_outputs);
        _vc = std::make_unique<VideoOutput>(_player->engine(), _outputs.picture, _attachLimit);
        _sound.attach(*_player);
        Q_EMIT videoOutputChanged();
        _player->observeFlag(mpv_name::pause, [this](bool paused) {
            // A resumed player moves on from where it stood, not from its last report.
            _positionAt = Clock::now();
            setPlaying(!paused);
        });
        _player->observeDouble(mpv_name::timePos, [this](double seconds) {
            _positionAt = Clock::now();
            setPosition(mpvTime(seconds));
        });
        _player->observeDouble(mpv_name::duration, [this](double seconds) { setDuration(mpvTime(seconds)); });
        _player->observeFlag(mpv_name::pausedForCache, [this](bool waiting) {
            if (std::exchange(_isBuffering, waiting) != waiting)
                Q_EMIT bufferingChanged();
        });
        _player->observeDouble(mpv_name::speed, [this](double speed) {
            // The position carried along so far was at the speed before.
            _position = position();
            _positionAt = Clock::now();
            setReportedSpeed(speed);
        });

        co_await _vc->ready();
        ensureStillOpen(self);
        co_await load(self, _path);
        AppLogger::info(u"Desktop player (libmpv) initialisé — durée: " % durationText(_duration));
    }

    QCoro::Task<> open(QString path) override
    {
        const QPointer<DesktopVideoController> self(this);
        // Paused first: the pause holds across files, so the next one starts paused.
        co_await player().command(mpv_name::set, mpv_name::pause, mpv_name::yes);
        ensureStillOpen(self);
        co_await load(self, path);
        AppLogger::info(u"Vidéo ouverte — durée: " % durationText(_duration));
    }

    QCoro::Task<> play() override { co_await player().command(mpv_name::set, mpv_name::pause, mpv_name::no); }

    QCoro::Task<> pause() override { co_await player().command(mpv_name::set, mpv_name::pause, mpv_name::yes); }

    QCoro::Task<> seekTo(std::chrono::microseconds position) override
    {
        co_await player().command(mpv_name::seek, secondsArgument(position), mpv_name::absolute);
    }

    QCoro::Task<> setSpeed(double speed) override
    {
        co_await player().command(mpv_name::set, mpv_name::speed, QByteArray::number(speed, 'f', 4));
    }

    QCoro::Task<> dispose() override
    {
        player();
        // No report follows: the last position stays as it was.
        _positionAt = {};
        _sound.detach();
        _vc->release();
        _player.reset(); // the engine ends here unless the video item still holds it
        co_return;
    }

    bool isPlaying() const override { return _isPlaying; }
    std::chrono::microseconds position() const override
    {
        if (!_isPlaying || _positionAt == Clock::time_point())
            return _position;
        const auto since =
            std::min(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - _positionAt), longestAdvance);
        return _position + std::chrono::microseconds(std::llround(double(since.count()) * _speed));
    }
    std::chrono::microseconds duration() const override { return _duration; }
    bool isBuffering() const override { return _isBuffering; }
    double speed() const override { return _speed; }
    VideoOutput* videoOutput() const override { return _vc.get(); }
    PlayerSoundAndTracks* soundAndTracks() override { return &_sound; }

private:
    // Opens `path` and waits up to longestLoad for it to load.
    QCoro::Task<> load(QPointer<DesktopVideoController> self, QString path)
    {
        // Connected before the open: the file may load before this resumes.
        // Once it has, the duration can be read; its own report comes later.
        Completion loaded;
        const QMetaObject::Connection onLoaded =
            connect(_player.get(), &MpvPlayer::fileLoaded, this, [this, loaded]() mutable {
                if (const std::optional<double> seconds = _player->doubleProperty(mpv_name::duration))
                    setDuration(mpvTime(*seconds));
                loaded.complete();
            });
        co_await _player->command(mpv_name::loadFile, mediaLocation(path).toUtf8());
        ensureStillOpen(self);
        // A released player never loads it: the wait ends with the player.
        const auto stopWaiting = [loaded]() mutable { loaded.complete(); };
        connect(_player.get(), &QObject::destroyed, stopWaiting);
        QTimer::singleShot(longestLoad, stopWaiting);
        co_await loaded;
        ensureStillOpen(self);
        disconnect(onLoaded);
    }

    MpvPlayer& player() const
    {
        if (!_player)
            throw std::logic_error(
                "the video controller has no player: initialize was not started, or it was disposed");
        return *_player;
    }

    // After a wait inside initialize: the controller may have been destroyed
    // or disposed meanwhile, and then there is nothing left to open.
    static void ensureStillOpen(const QPointer<DesktopVideoController>& self)
    {
        if (!self || !self->_player)
            throw MpvError("player released");
    }

    // Each signals last: a receiver may destroy the controller.
    void setPlaying(bool playing)
    {
        if (std::exchange(_isPlaying, playing) != playing)
            Q_EMIT playingChanged();
    }
    void setPosition(std::chrono::microseconds position)
    {
        if (std::exchange(_position, position) != position)
            Q_EMIT positionChanged();
    }
    void setReportedSpeed(double speed)
    {
        if (std::exchange(_speed, speed) != speed)
            Q_EMIT speedChanged();
    }
    void setDuration(std::chrono::microseconds duration)
    {
        if (std::exchange(_duration, duration) != duration)
            Q_EMIT durationChanged();
    }

    // Destroyed in reverse order: the output gives up its share of the engine
    // before the player ends it.
    const QString _path;
    const PlayerOutputs _outputs;
    const std::chrono::milliseconds _attachLimit;
    // Before the player, which reports to it until it ends.
    PlayerSoundAndTracks _sound;
    std::unique_ptr<MpvPlayer> _player;
    std::unique_ptr<VideoOutput> _vc;
    bool _isPlaying = false;
    bool _isBuffering = false;
    std::chrono::microseconds _position{0};
    Clock::time_point _positionAt;
    double _speed = 1.0;
    std::chrono::microseconds _duration{0};
};

} // namespace

std::unique_ptr<SWVideoController> createController(const QString& path, PlayerOutputs outputs,
                                                    std::chrono::milliseconds attachLimit)
{
    return std::make_unique<DesktopVideoController>(path, outputs, attachLimit);
}

} // namespace quorvel
