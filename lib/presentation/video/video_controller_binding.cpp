/*
 * Keeps a copy of what the player reports, and gathers steps of the bar or the keys into one seek.
 * The controller's signals lead to refresh, which updates the copies and signals the differences.
 * Steps go through seekStep, which opens a seek by filling m_seekTarget and moves the player;
 * endSeek closes it when the bar is let go or the timer runs out.
 */
#include "presentation/video/video_controller_binding.h"

#include "core/utils/detached_task.h"
#include "core/utils/duration_text.h"
#include "core/utils/whole_ms.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

VideoControllerBinding::VideoControllerBinding(SWVideoController* controller, QObject* parent)
    : QObject(parent), m_controller(controller), m_timeText(timeText({}, {}))
{
    for (const auto changed : {&SWVideoController::playingChanged, &SWVideoController::positionChanged,
                               &SWVideoController::durationChanged, &SWVideoController::videoOutputChanged})
        connect(controller, changed, this, &VideoControllerBinding::refresh);
    // Gone without a release, it reads as an empty player too.
    connect(controller, &QObject::destroyed, this, &VideoControllerBinding::refresh);
    refresh();
    m_keyStepSettle.setSingleShot(true);
    m_keyStepSettle.setInterval(keyStepSettle);
    connect(&m_keyStepSettle, &QTimer::timeout, this, &VideoControllerBinding::endSeek);
}

void VideoControllerBinding::release()
{
    if (!m_controller)
        return;
    m_controller->disconnect(this);
    m_controller = nullptr;
    // A seek under way ends with the player, unsaid.
    m_keyStepSettle.stop();
    // If the bar is let go after this, endSeek finds no target and stays silent.
    m_seekTarget.reset();
    refresh();
}

void VideoControllerBinding::refresh()
{
    const microseconds position = m_controller ? m_controller->position() : microseconds{};
    const microseconds duration = m_controller ? m_controller->duration() : microseconds{};
    if (const bool playing = m_controller && m_controller->isPlaying(); std::exchange(m_playing, playing) != playing)
        Q_EMIT playingChanged();
    // The texts are compared, not the positions: 61.2 s and 61.9 s both read "01:01", so nothing
    // is signalled between them.
    if (QString text = timeText(position, duration); text != m_timeText) {
        m_timeText = std::move(text);
        Q_EMIT timeTextChanged();
    }
    if (const double value = seekValue(position, duration); std::exchange(m_seekValue, value) != value)
        Q_EMIT seekValueChanged();
    if (VideoOutput* output = m_controller ? m_controller->videoOutput() : nullptr; output != m_videoOutput) {
        m_videoOutput = output;
        Q_EMIT videoOutputChanged();
    }
}

void VideoControllerBinding::seekToFraction(double value)
{
    if (!m_controller)
        return;
    seekStep(seekTarget(value, m_controller->duration()));
}

void VideoControllerBinding::seekBy(milliseconds step)
{
    if (!m_controller)
        return;
    // Steps add up from the last target, as the reported position may lag: from 60 s, three steps
    // of 10 s reach 90 s even if the player still reports 60 s.
    seekStep(m_seekTarget.value_or(duration_cast<milliseconds>(m_controller->position())) + step);
}

// Callers must have checked m_controller, which is used here without a test.
void VideoControllerBinding::seekStep(milliseconds target)
{
    // The clamped target is the one kept, so after steps past the end, a step back takes effect at
    // once.
    target = std::clamp(target, milliseconds::zero(), duration_cast<milliseconds>(m_controller->duration()));
    const bool starting = !m_seekTarget;
    m_seekTarget = target;
    if (starting)
        Q_EMIT seekStarted();
    if (!m_barHeld)
        m_keyStepSettle.start();
    startDetached(seekToPosition(target), QStringLiteral("seekTo"));
}

void VideoControllerBinding::setSeekBarHeld(bool held)
{
    // Pressing the bar soon after a key step stops the timer but keeps the target, so the drag
    // continues that seek and a single seekEnded follows.
    m_barHeld = held;
    if (held)
        m_keyStepSettle.stop();
    else
        endSeek();
}

void VideoControllerBinding::endSeek()
{
    m_keyStepSettle.stop();
    // The target is cleared before the signal, so a slot that seeks again opens a new seek.
    if (const std::optional<milliseconds> target = std::exchange(m_seekTarget, std::nullopt))
        Q_EMIT seekEnded(*target);
}

// Leaves m_seekTarget alone and signals neither start nor end, so a direct call moves the player
// without opening a seek.
QCoro::Task<> VideoControllerBinding::seekToPosition(milliseconds position)
{
    if (!m_controller)
        co_return;
    const milliseconds end = duration_cast<milliseconds>(m_controller->duration());
    co_await m_controller->seekTo(std::clamp(position, milliseconds::zero(), end));
}

QString VideoControllerBinding::_fmt(microseconds duration)
{
    const ClockReading clock = clockReading(duration);
    const QString minutesAndSeconds = twoDigits(clock.minutes) % u':' % twoDigits(clock.seconds);
    if (clock.hours > 0)
        return QString::number(clock.hours) % u':' % minutesAndSeconds;
    return minutesAndSeconds;
}

QString VideoControllerBinding::timeText(microseconds position, microseconds duration)
{
    return _fmt(position) % u" / " % _fmt(duration);
}

double VideoControllerBinding::seekValue(microseconds position, microseconds duration)
{
    const std::int64_t total = wholeMs(duration);
    // Guards the division below against a duration of zero.
    if (total < 1)
        return 0;
    const double value = static_cast<double>(wholeMs(position)) / static_cast<double>(total);
    return std::clamp(value, 0.0, 1.0);
}

milliseconds VideoControllerBinding::seekTarget(double value, microseconds duration)
{
    const std::int64_t total = wholeMs(duration);
    // Fractions of a millisecond are cut off: 0.5 of 90001 ms gives 45000 ms. A value outside 0 to
    // 1 is not limited here but in seekStep.
    return milliseconds(static_cast<milliseconds::rep>(std::trunc(value * static_cast<double>(total))));
}

} // namespace quorvel
