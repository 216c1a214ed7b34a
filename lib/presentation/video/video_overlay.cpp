/*
 * Turns taps and pointer moves into one visibility flag and two single-shot timers: _hideTimer
 * hides the controls, _pendingToggle holds back a tap's play/pause so that doubleTap() can still
 * cancel it. Both kinds of input go through _showOverlay(), which restarts the hide countdown
 * unless held.
 */
#include "presentation/video/video_overlay.h"

namespace quorvel {

using namespace std::chrono_literals;

VideoOverlay::VideoOverlay(QObject* parent) : QObject(parent)
{
    _hideTimer.setSingleShot(true);
    _hideTimer.setInterval(hideDelay);
    connect(&_hideTimer, &QTimer::timeout, this, [this] { setShown(false); });
    _pendingToggle.setSingleShot(true);
    // Qt's usual double-click interval, until the view gives the desktop's.
    _pendingToggle.setInterval(400ms);
    connect(&_pendingToggle, &QTimer::timeout, this, &VideoOverlay::togglePlayPauseRequested);
}

void VideoOverlay::setHeld(bool held)
{
    if (_held == held)
        return;
    _held = held;
    if (_held) {
        _hideTimer.stop();
        setShown(true);
    } else if (_overlayVisible) {
        // setHeld(true) stopped the countdown, so release gives the controls the full delay again.
        _hideTimer.start();
    }
    Q_EMIT heldChanged();
}

void VideoOverlay::setDoubleTapInterval(int interval)
{
    if (_pendingToggle.interval() == interval)
        return;
    _pendingToggle.setInterval(interval);
    Q_EMIT doubleTapIntervalChanged();
}

void VideoOverlay::tap()
{
    // Read before it is set, so the tap that shows the controls asks for nothing.
    if (_tapped)
        _pendingToggle.start();
    _tapped = true;
    _showOverlay();
}

void VideoOverlay::doubleTap()
{
    _pendingToggle.stop();
    Q_EMIT fullScreenToggleRequested();
}

void VideoOverlay::pointerMoved()
{
    _showOverlay();
}

void VideoOverlay::_showOverlay()
{
    setShown(true);
    if (!_held)
        _hideTimer.start();
}

void VideoOverlay::setShown(bool shown)
{
    // Cleared ahead of the early return, so the tap after a hide counts as a first one.
    if (!shown)
        _tapped = false;
    if (_overlayVisible == shown)
        return;
    _overlayVisible = shown;
    Q_EMIT shownChanged();
}

} // namespace quorvel
