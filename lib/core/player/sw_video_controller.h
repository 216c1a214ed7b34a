#pragma once

#include "core/player/mpv_player.h"
#include "core/player/player_sound_and_tracks.h"
#include "core/player/video_output.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace quorvel {

// The room's handle on the local video file, played by libmpv. The playing
// flag, position and duration are the engine's last reported values; a report
// that changes one of them emits its signal, on the Qt thread.
class SWVideoController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
    Q_PROPERTY(std::chrono::microseconds position READ position NOTIFY positionChanged)
    Q_PROPERTY(std::chrono::microseconds duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(double speed READ speed NOTIFY speedChanged)
    Q_PROPERTY(quorvel::VideoOutput* videoOutput READ videoOutput NOTIFY videoOutputChanged)

public:
    // Creates the player, opens the file paused at the start, and waits up to
    // 3 seconds for the engine to load it, which tells the duration. Throws
    // what creating the player or opening the file throws (MpvError), and
    // MpvError when the picture's output fails to attach or none attaches
    // within the limit given to createController.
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

    // Opens another file in the same player and picture, paused at its
    // start, and waits as initialize does for it to load. Throws MpvError
    // when the engine refuses it; needs the player, as the commands do.
    virtual QCoro::Task<> open(QString path) = 0;

    // Releases the player: no report follows. The last values are kept.
    virtual QCoro::Task<> dispose() = 0;

    virtual bool isPlaying() const = 0;
    // While playing, the last reported position advanced by the time since:
    // reports come once a frame, and a position a frame old would put a
    // whole frame of noise into every comparison between players.
    virtual std::chrono::microseconds position() const = 0;
    virtual std::chrono::microseconds duration() const = 0;
    // Held by the engine until it has read enough to go on (a slow disk or
    // share); false for a player that never waits so.
    virtual bool isBuffering() const { return false; }
    // The speed the engine last reported it plays at; 1 before it reports.
    virtual double speed() const = 0;

    // The picture, for the on-screen video item; null until initialize starts.
    virtual VideoOutput* videoOutput() const = 0;
    // The sound and the tracks, for the controller's whole life; null for a
    // player that has neither.
    virtual PlayerSoundAndTracks* soundAndTracks() = 0;

Q_SIGNALS:
    void playingChanged();
    // A new position reported: not the time that passes between reports.
    void positionChanged();
    void durationChanged();
    void bufferingChanged();
    void speedChanged();
    void videoOutputChanged();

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
