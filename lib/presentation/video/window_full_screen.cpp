/*
 * m_former holds the state and geometry to go back to, and its presence marks the window as full
 * screen through enter(). leave() or a state change from elsewhere empties it. With nothing stored
 * leave() does nothing, so setWindow() and the destructor call it without a check.
 */
#include "presentation/video/window_full_screen.h"

#include <utility>

namespace quorvel {

WindowFullScreen::WindowFullScreen(QObject* parent) : QObject(parent) {}

WindowFullScreen::~WindowFullScreen()
{
    leave();
}

void WindowFullScreen::setWindow(QWindow* window)
{
    if (m_window == window)
        return;
    // Must run while m_window still points to the old window, which is the one to give back.
    leave();
    if (m_window)
        m_window->disconnect(this);
    m_window = window;
    if (m_window)
        connect(m_window, &QWindow::windowStateChanged, this, &WindowFullScreen::onWindowStateChanged);
    Q_EMIT windowChanged();
}

void WindowFullScreen::enter()
{
    if (!m_window || m_former || m_window->windowStates().testFlag(Qt::WindowFullScreen))
        return;
    // Read before showFullScreen(), which changes both values.
    m_former = Former{m_window->windowStates(), m_window->geometry()};
    m_window->showFullScreen();
    Q_EMIT activeChanged();
}

void WindowFullScreen::leave()
{
    // Emptied first, so active() is already false when the window's own signals run.
    const std::optional<Former> former = std::exchange(m_former, std::nullopt);
    if (!former)
        return;
    if (m_window) {
        m_restoring = true;
        if (former->states.testFlag(Qt::WindowMaximized)) {
            m_window->showMaximized();
        } else {
            m_window->showNormal();
            m_window->setGeometry(former->geometry);
        }
        m_restoring = false;
    }
    Q_EMIT activeChanged();
}

void WindowFullScreen::onWindowStateChanged(Qt::WindowState state)
{
    // Minimised full screen, it comes back full screen.
    if (m_restoring || !m_former || state == Qt::WindowFullScreen || state == Qt::WindowMinimized)
        return;
    m_former.reset();
    Q_EMIT activeChanged();
    Q_EMIT leftElsewhere();
}

} // namespace quorvel
