#pragma once

#include "core/services/sw_video_controller.h"
#include "core/services/video_output.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace quorvel {

// A video controller as the video view reads it: its values as properties that
// change after every report of the player, the rules that turn them into the
// time text and the seek bar's position, and the seek bar's seeking. Every view
// of one controller may share one binding.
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
    // waiting for it and without telling the room. A refused seek is logged.
    Q_INVOKABLE void seekToFraction(double value);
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

Q_SIGNALS:
    void changed();

private:
    QPointer<SWVideoController> m_controller;
    VideoListener m_listener;
};

} // namespace quorvel
