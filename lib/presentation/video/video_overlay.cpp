#include "presentation/video/video_overlay.h"

namespace quorvel {

VideoOverlay::VideoOverlay(QObject* parent) : QObject(parent)
{
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(hideDelay);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] { setShown(false); });
}

void VideoOverlay::tap()
{
    if (m_tapped)
        Q_EMIT togglePlayPauseRequested();
    m_tapped = true;
    show();
}

void VideoOverlay::pointerMoved()
{
    show();
}

void VideoOverlay::show()
{
    setShown(true);
    m_hideTimer.start();
}

void VideoOverlay::setShown(bool shown)
{
    if (!shown)
        m_tapped = false;
    if (m_shown == shown)
        return;
    m_shown = shown;
    Q_EMIT shownChanged();
}

} // namespace quorvel
