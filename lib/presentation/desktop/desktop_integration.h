#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <chrono>
#include <memory>
#include <optional>

namespace quorvel {

class DesktopNotifications;
class MprisService;
class ProviderContainer;
class RoomNews;
class RoomScreenState;
class ScreensaverInhibitor;
class WindowAttention;

// The application window's place on the desktop: media keys, the screensaver
// held off while the room plays, news of the room while the user looks
// elsewhere. Each desktop service is optional: without a session bus there
// is one line in the log and none of them; the window's own title and
// urgency hint need no bus.
class DesktopIntegration : public QObject {
    Q_OBJECT

public:
    struct Options {
        // The shortest time between two notification bubbles.
        std::chrono::milliseconds notificationGap{5000};
        bool notificationSound = false;
    };

    DesktopIntegration(ProviderContainer& container, QWindow* window, Options options, QObject* parent = nullptr);
    ~DesktopIntegration() override;

    // The room on screen, or none: followed until it closes.
    void setRoom(RoomScreenState* room);

    // The user's own choice of a notification sound, off unless set.
    static bool soundWanted();

private:
    void followPlayback();
    void onNews(const QString& text, bool chatLine);

    ProviderContainer& m_container;
    QPointer<QWindow> m_window;
    const Options m_options;
    QPointer<RoomScreenState> m_room;
    QPointer<QObject> m_player;
    // Without a session bus, none of these.
    std::optional<QDBusConnection> m_bus;
    std::unique_ptr<MprisService> m_mpris;
    std::unique_ptr<ScreensaverInhibitor> m_screensaver;
    // The room's own, made with it.
    std::unique_ptr<DesktopNotifications> m_notifications;
    std::unique_ptr<RoomNews> m_news;
    std::unique_ptr<WindowAttention> m_attention;
};

} // namespace quorvel
