#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWindow>

#include <chrono>
#include <optional>

namespace quorvel {

class RoomScreenState;

// The media player the desktop's media keys and controls see
// (org.mpris.MediaPlayer2.quorvel), present while a room is open: its play
// and pause act as the room's play button does, for everyone in the room.
class MprisService : public QObject {
    Q_OBJECT

public:
    static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";

    MprisService(QDBusConnection bus, QWindow* window, QObject* parent = nullptr);
    ~MprisService() override;

    // The room on screen, or none: the service is on the bus only with one.
    void setRoom(RoomScreenState* room);

    QString playbackStatus() const;
    QVariantMap metadata() const;
    std::chrono::microseconds position() const;
    bool canPlay() const;
    void raise();
    void togglePlayPause();
    void playOrPause(bool play);
    // Moves the room to `position`, as a step of the seek bar does: the
    // player at once, the room once. The position reached, within the
    // video; nothing without a player.
    std::optional<std::chrono::microseconds> seekTo(std::chrono::microseconds position);

private:
    // The well-known name, or one of this process's own when it is taken.
    void claimName();
    void followPlayer();
    // PropertiesChanged for the player's values that differ from those last told.
    void tellChanges();

    QDBusConnection m_bus;
    QPointer<QWindow> m_window;
    QPointer<RoomScreenState> m_room;
    QPointer<QObject> m_player;
    // The bus name held, empty while none.
    QString m_name;
    QVariantMap m_told;
};

} // namespace quorvel
