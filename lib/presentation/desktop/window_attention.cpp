/*
 * Counts unread news, shows the count in the window's title and asks for the user's attention.
 * add() raises the count and alerts; activating the window resets it and emits seen(). The window
 * is held weakly, so the count goes on working without one.
 */
#include "presentation/desktop/window_attention.h"

#include <QStringBuilder>

namespace quorvel {

WindowAttention::WindowAttention(QWindow* window, QObject* parent) : QObject(parent), m_window(window)
{
    if (!m_window)
        return;
    connect(m_window, &QWindow::activeChanged, this, [this] {
        if (!windowActive())
            return;
        setUnread(0);
        Q_EMIT seen();
    });
}

void WindowAttention::setRoomCode(const QString& code)
{
    m_roomCode = code;
    // Set directly, as setUnread() would skip the title when the count was already 0.
    m_unread = 0;
    showTitle();
}

void WindowAttention::add()
{
    setUnread(m_unread + 1);
    // 0: until the window is activated.
    if (m_window)
        m_window->alert(0);
}

QString WindowAttention::title(const QString& roomCode, int unread)
{
    if (roomCode.isEmpty())
        return QStringLiteral("Quorvel");
    const QString room = u"Quorvel — salle " % roomCode;
    // Three unread in room AB12 give "(3) Quorvel — salle AB12".
    return unread > 0 ? u'(' % QString::number(unread) % u") " % room : room;
}

void WindowAttention::bringToFront(QWindow* window)
{
    if (!window)
        return;
    // Clears the minimised flag alone, so a maximised window comes back maximised.
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

void WindowAttention::setUnread(int unread)
{
    if (m_unread == unread)
        return;
    m_unread = unread;
    showTitle();
}

void WindowAttention::showTitle()
{
    if (m_window)
        m_window->setTitle(title(m_roomCode, m_unread));
}

} // namespace quorvel
