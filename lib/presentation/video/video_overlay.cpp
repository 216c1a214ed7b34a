#include "presentation/video/video_overlay.h"

namespace quorvel {

VideoOverlay::VideoOverlay(QObject* parent) : QObject(parent)
{
    _hideTimer.setSingleShot(true);
    _hideTimer.setInterval(hideDelay);
    connect(&_hideTimer, &QTimer::timeout, this, [this] { setShown(false); });
}

void VideoOverlay::tap()
{
    if (_tapped)
        Q_EMIT togglePlayPauseRequested();
    _tapped = true;
    _showOverlay();
}

void VideoOverlay::pointerMoved()
{
    _showOverlay();
}

void VideoOverlay::_showOverlay()
{
    setShown(true);
    _hideTimer.start();
}

void VideoOverlay::setShown(bool shown)
{
    if (!shown)
        _tapped = false;
    if (_overlayVisible == shown)
        return;
    _overlayVisible = shown;
    Q_EMIT shownChanged();
}

} // namespace quorvel
