#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>

namespace quorvel {

// The desktop's notification bubbles (org.freedesktop.Notifications), for
// news of the room the user is not looking at. A burst makes one bubble: the
// first piece shows at once, and what follows within `gap` waits for the gap
// to end, then replaces that bubble with how many there are. Clicking the
// bubble asks for the window (activated).
class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::chrono::milliseconds gap{5000};
        // A short sound with each bubble, played by the notification service.
        bool sound = false;
    };

    DesktopNotifications(QDBusConnection bus, QString title, Options options, QObject* parent = nullptr);

    // One more piece of news; `chatLine` for a message.
    void add(const QString& text, bool chatLine);
    // The user has seen it all: the bubble goes, the next piece makes a new one.
    void clear();

    // The bubble's text for the pieces shown in it, oldest first.
    static QString body(const QStringList& texts, bool allChatLines);

Q_SIGNALS:
    void activated();

private Q_SLOTS:
    // Slots by name: Qt D-Bus connects signals of the bus only to those.
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    void show();

    QDBusConnection m_bus;
    const QString m_title;
    const Options m_options;
    QStringList m_texts;
    bool m_allChatLines = true;
    // Whether m_texts holds pieces not shown yet.
    bool m_waiting = false;
    // The bubble on screen, 0 for none.
    uint m_shownId = 0;
    bool m_unavailableLogged = false;
    QTimer m_gap;
};

} // namespace quorvel
