/*
 * Ties the room on screen to the desktop. setRoom is the hub: it drops what was bound to the
 * previous room, then wires up the new one, whose playback drives the screensaver hold through
 * followPlayback and whose news reaches m_attention and the bubbles through onNews. The members
 * that need D-Bus stay empty without a session bus and are tested before use, while m_attention is
 * made in either case.
 */
#include "presentation/desktop/desktop_integration.h"

#include "core/utils/app_logger.h"
#include "data/services/user_session_notifier.h"
#include "presentation/desktop/desktop_notifications.h"
#include "presentation/desktop/mpris_service.h"
#include "presentation/desktop/room_news.h"
#include "presentation/desktop/screensaver_inhibitor.h"
#include "presentation/desktop/window_attention.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/room/room_screen_state.h"

#include <QSettings>
#include <QStringBuilder>

namespace quorvel {

DesktopIntegration::DesktopIntegration(ProviderContainer& container, QWindow* window, Options options, QObject* parent)
    : QObject(parent), m_container(container), m_window(window), m_options(options),
      m_attention(std::make_unique<WindowAttention>(window))
{
    connect(m_attention.get(), &WindowAttention::seen, this, [this] {
        if (m_notifications)
            m_notifications->clear();
    });
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        AppLogger::info(QStringLiteral("Pas de bus de session : ni touches multimédias, ni économiseur d'écran "
                                       "suspendu, ni notifications"));
        return;
    }
    m_bus = bus;
    m_mpris = std::make_unique<MprisService>(bus, window);
    m_screensaver = std::make_unique<ScreensaverInhibitor>(bus);
}

DesktopIntegration::~DesktopIntegration()
{
    // Closes the room while the services still exist, so that the screensaver hold is dropped and
    // no room signal reaches a half-destroyed object.
    setRoom(nullptr);
}

bool DesktopIntegration::soundWanted()
{
    return QSettings().value(QStringLiteral("notifications/sound"), false).toBool();
}

void DesktopIntegration::setRoom(RoomScreenState* room)
{
    // A room being destroyed reads as none already: closing always goes through.
    if (room && m_room == room)
        return;
    // Without this, the old room closing later would run setRoom(nullptr) on its successor.
    if (m_room)
        m_room->disconnect(this);
    if (m_player)
        m_player->disconnect(this);
    m_player = nullptr;
    m_room = room;
    m_news.reset();
    m_notifications.reset();
    if (m_mpris)
        m_mpris->setRoom(room);
    m_attention->setRoomCode(room ? room->roomCode() : QString());
    if (!room) {
        // The player was disconnected above, so no playingChanged would end the hold any more.
        if (m_screensaver)
            m_screensaver->setWanted(false);
        return;
    }
    // The room is over for the desktop once it is left, whenever its state goes.
    connect(room, &RoomScreenState::closeRequested, this, [this] { setRoom(nullptr); });
    // Whichever of these signals comes first ends the room; setRoom then cuts the connections to
    // it, so the others have nothing left to do.
    connect(room, &RoomScreenState::quitReady, this, [this] { setRoom(nullptr); });
    connect(room, &QObject::destroyed, this, [this] { setRoom(nullptr); });
    connect(room, &RoomScreenState::videoChanged, this, &DesktopIntegration::followPlayback);
    // videoChanged tells only of later changes; a video already loaded is picked up here.
    followPlayback();

    const std::optional<UserSessionModel> session = m_container.userSessionProvider().state();
    m_news = std::make_unique<RoomNews>(m_container, room->roomId(), session ? session->id : QString());
    connect(m_news.get(), &RoomNews::arrived, this, &DesktopIntegration::onNews);
    if (!m_bus)
        return;
    // Made afresh for each room, so the count of news and the gap start from nothing.
    m_notifications = std::make_unique<DesktopNotifications>(
        *m_bus, WindowAttention::title(room->roomCode(), 0),
        DesktopNotifications::Options{.gap = m_options.notificationGap, .sound = m_options.notificationSound});
    connect(m_notifications.get(), &DesktopNotifications::activated, this,
            [this] { WindowAttention::bringToFront(m_window); });
}

void DesktopIntegration::followPlayback()
{
    SWVideoController* player = m_room ? m_room->videoController() : nullptr;
    // The same controller again is passed over, or its playingChanged would be connected twice.
    if (!player || player == m_player)
        return;
    m_player = player;
    const auto playing = [this, player] {
        if (m_screensaver)
            m_screensaver->setWanted(player->isPlaying());
    };
    connect(player, &SWVideoController::playingChanged, this, playing);
    playing();
}

void DesktopIntegration::onNews(const QString& text, bool chatLine)
{
    // News that comes while the window is active counts as seen: it adds to neither m_attention
    // nor a bubble, and is not kept for later.
    if (m_attention->windowActive())
        return;
    m_attention->add();
    if (m_notifications)
        m_notifications->add(text, chatLine);
}

} // namespace quorvel
