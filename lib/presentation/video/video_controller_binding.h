#pragma once

#include "core/player/sw_video_controller.h"
#include "core/player/video_output.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace quorvel {

// A video controller as the video view reads it: its values as properties,
// each signalled only when a report of the player changes it (the time text
// once a second, not once a frame), the rules that turn them into the time
// text and the seek bar's position, and the seek bar's seeking. Every view of
// one controller may share one binding.
//
// A seek made with the bar moves the local player at every step, and tells
// once, when it ends, where it ended (seekEnded): when the bar is let go, or,
// for steps made without holding it (the room's keys), a moment after the
// last one.
// Whoever shares the player with others tells them then, once per drag.
class VideoControllerBinding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made in C++ around a video controller")

public:
    // Follows `controller` until released or destroyed; the controller may go first.
    explicit VideoControllerBinding(SWVideoController* controller, QObject* parent = nullptr);

    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    bool playing() const { return m_playing; }
    Q_PROPERTY(QString timeText READ timeText NOTIFY timeTextChanged)
    QString timeText() const { return m_timeText; }
    Q_PROPERTY(double seekValue READ seekValue NOTIFY seekValueChanged)
    double seekValue() const { return m_seekValue; }
    Q_PROPERTY(quorvel::VideoOutput* videoOutput READ videoOutput NOTIFY videoOutputChanged)
    VideoOutput* videoOutput() const { return m_videoOutput; }

    // Stops following the controller, which is being disposed: from now on
    // the binding reads as an empty player.
    void release();

    // Moves the local player to the fraction `value` of the video, without
    // waiting for it. A refused seek is logged.
    Q_INVOKABLE void seekToFraction(double value);
    // Moves the local player by `step` from where the seek under way has
    // taken it, or from its position; the same seek as a step of the bar.
    void seekBy(std::chrono::milliseconds step);
    // The bar is pressed (true) or let go (false).
    Q_INVOKABLE void setSeekBarHeld(bool held);
    // The same to a position, kept within the video; completes once the
    // player has taken it.
    QCoro::Task<> seekToPosition(std::chrono::milliseconds position);

    // "mm:ss", or "h:mm:ss" from one hour on, of whole seconds.
    static QString _fmt(std::chrono::microseconds duration);
    // "{position} / {duration}", each in _fmt.
    static QString timeText(std::chrono::microseconds position, std::chrono::microseconds duration);
    // The position as a fraction of the duration, both in whole milliseconds,
    // in [0, 1]; 0 while the duration is under a millisecond.
    static double seekValue(std::chrono::microseconds position, std::chrono::microseconds duration);
    // The position at the fraction `value` of the duration, in whole milliseconds.
    static std::chrono::milliseconds seekTarget(double value, std::chrono::microseconds duration);

    // How long after a step made without holding the bar the seek ends.
    static constexpr std::chrono::milliseconds keyStepSettle{500};

Q_SIGNALS:
    void playingChanged();
    void timeTextChanged();
    void seekValueChanged();
    void videoOutputChanged();
    // The bar has moved the player: a seek has begun.
    void seekStarted();
    // The seek has ended at `position` (whole milliseconds, within the video).
    void seekEnded(std::chrono::milliseconds position);

private:
    // Reads the controller again (an empty player once it is gone) and
    // signals what changed.
    void refresh();
    void endSeek();
    // Moves the local player to `target`, kept within the video, as one step
    // of the seek under way.
    void seekStep(std::chrono::milliseconds target);

    QPointer<SWVideoController> m_controller;
    bool m_playing = false;
    QString m_timeText;
    double m_seekValue = 0;
    QPointer<VideoOutput> m_videoOutput;
    bool m_barHeld = false;
    // Where the seek under way has taken the player; none when no seek is under way.
    std::optional<std::chrono::milliseconds> m_seekTarget;
    QTimer m_keyStepSettle;
};

} // namespace quorvel
