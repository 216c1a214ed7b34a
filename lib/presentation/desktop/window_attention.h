#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

namespace quorvel {

// The window's own signs of news it has not shown yet: how many in its
// title, and the urgency hint the desktop shows on its task bar entry.
// Whatever is unread counts until the window is active again.
class WindowAttention : public QObject {
    Q_OBJECT

public:
    explicit WindowAttention(QWindow* window, QObject* parent = nullptr);

    // The room on screen, by its code; empty on the home screen. Unread news
    // belongs to the room: it goes with it.
    void setRoomCode(const QString& code);
    // One more piece of news the user has not seen.
    void add();
    int unread() const { return m_unread; }
    bool windowActive() const { return m_window && m_window->isActive(); }

    // "Quorvel" at home; "Quorvel — salle CODE" in a room, with "(N) " before
    // it while N pieces of news are unread.
    static QString title(const QString& roomCode, int unread);
    // Brings `window` up from wherever it is, minimised or behind others.
    static void bringToFront(QWindow* window);

Q_SIGNALS:
    // The window is active again: what was unread has been seen.
    void seen();

private:
    void setUnread(int unread);
    void showTitle();

    QPointer<QWindow> m_window;
    QString m_roomCode;
    int m_unread = 0;
};

} // namespace quorvel
