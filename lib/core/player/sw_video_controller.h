#pragma once

#include "core/player/mpv_player.h"
#include "core/player/video_output.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace quorvel {

// A change listener of a video controller. Listeners are told apart by
// identity: registering the same one twice makes two entries.
using VideoListener = std::shared_ptr<const std::function<void()>>;

inline VideoListener makeVideoListener(std::function<void()> callback)
{
    return std::make_shared<const std::function<void()>>(std::move(callback));
}

// The room's handle on the local video file, played by libmpv. The playing
// flag, position and duration are the engine's last reported values; each
// report updates one of them and then calls every listener, in order of
// registration, on the Qt thread.
class SWVideoController : public QObject {
    Q_OBJECT

public:
    // Creates the player, opens the file paused at the start, and waits up to
    // 3 seconds for the engine to report the duration. Throws what creating the
    // player or opening the file throws (MpvError), and MpvError when the
    // picture's output fails to attach or none attaches within the limit given
    // to createController.
    virtual QCoro::Task<> initialize() = 0;

    // Each completes once the engine has taken the request (MpvError when it
    // refuses it); the playing flag and position follow from the engine's own
    // reports. They need the player: calling them before initialize has been
    // started, or after dispose, throws std::logic_error.
    virtual QCoro::Task<> play() = 0;
    virtual QCoro::Task<> pause() = 0;
    // Moves to `position` from the start of the video.
    virtual QCoro::Task<> seekTo(std::chrono::microseconds position) = 0;
    // Plays this much faster (above 1) or slower, the sound's pitch kept.
    virtual QCoro::Task<> setSpeed(double speed) = 0;

    // Releases the player: no report follows. The listeners and the last
    // values are kept.
    virtual QCoro::Task<> dispose() = 0;

    virtual void addListener(VideoListener listener) = 0;
    // Removes the first entry that is this listener, if any.
    virtual void removeListener(const VideoListener& listener) = 0;

    virtual bool isPlaying() const = 0;
    // While playing, the last reported position advanced by the time since:
    // reports come once a frame, and a position a frame old would put a
    // whole frame of noise into every comparison between players.
    virtual std::chrono::microseconds position() const = 0;
    virtual std::chrono::microseconds duration() const = 0;

    // The picture, for the on-screen video item; null until initialize starts.
    virtual VideoOutput* videoOutput() const = 0;

protected:
    SWVideoController() = default;
};

// A new controller for the video file at `path`, not opened until its
// initialize. The application shows the picture and plays the sound: its
// initialize then opens the file only once the video item has attached its
// render context (see VideoOutput), and fails when none has within
// `attachLimit`. Tests and benchmarks pass PlayerOutputs::headless().
std::unique_ptr<SWVideoController> createController(const QString& path, PlayerOutputs outputs = {},
                                                    std::chrono::milliseconds attachLimit = std::chrono::seconds(10));

} // namespace quorvel
