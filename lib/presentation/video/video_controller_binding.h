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

// A video controller as the video view reads it: its values as properties that
// change after every report of the player, the rules that turn them into the
// time text and the seek bar's position, and the seek bar's seeking. Every view
// of one controller may share one binding.
//
// A seek made with the bar moves the local player at every step, and tells
// once, when it ends, where it ended (seekEnded): when the bar is let go, or,
// for steps made without holding it (the keys), a moment after the last one.
// Whoever shares the player with others tells them then, once per drag.
class VideoControllerBinding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made in C++ around a video controller")
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(double seekValue READ seekValue NOTIFY changed)
    Q_PROPERTY(quorvel::VideoOutput* videoOutput READ videoOutput NOTIFY changed)

public:
    // Listens to `controller` until destroyed; the controller may go first.
    explicit VideoControllerBinding(SWVideoController* controller, QObject* parent = nullptr);
    ~VideoControllerBinding() override;

    bool playing() const;
    QString timeText() const;
    double seekValue() const;
    VideoOutput* videoOutput() const;

    // Stops following the controller, which is being disposed: from now on
    // the binding reads as an empty player.
    void release();

    // Moves the local player to the fraction `value` of the video, without
    // waiting for it. A refused seek is logged.
    Q_INVOKABLE void seekToFraction(double value);
    // The bar is pressed (true) or let go (false).
    Q_INVOKABLE void setSeekBarHeld(bool held);
    // The same to a position, kept within the video; completes once the
    // player has taken it.
    QCoro::Task<> seekToPosition(std::chrono::milliseconds position);

    // "mm:ss", or "h:mm:ss" from one hour on, of whole seconds.
    static QString clockText(std::chrono::microseconds duration);
    // "{position} / {duration}" in clock text.
    static QString timeText(std::chrono::microseconds position, std::chrono::microseconds duration);
    // The position as a fraction of the duration, both in whole milliseconds,
    // in [0, 1]; 0 while the duration is under a millisecond.
    static double seekValue(std::chrono::microseconds position, std::chrono::microseconds duration);
    // The position at the fraction `value` of the duration, in whole milliseconds.
    static std::chrono::milliseconds seekTarget(double value, std::chrono::microseconds duration);

    // How long after a step made without holding the bar the seek ends.
    static constexpr std::chrono::milliseconds keyStepSettle{500};

Q_SIGNALS:
    void changed();
    // The bar has moved the player: a seek has begun.
    void seekStarted();
    // The seek has ended at `position` (whole milliseconds, within the video).
    void seekEnded(std::chrono::milliseconds position);

private:
    void endSeek();

    QPointer<SWVideoController> m_controller;
    VideoListener m_listener;
    bool m_barHeld = false;
    // Where the seek under way has taken the player; none when no seek is under way.
    std::optional<std::chrono::milliseconds> m_seekTarget;
    QTimer m_keyStepSettle;
};

} // namespace quorvel
