#pragma once

#include "core/database/value_stream.h"
#include "data/models/room_model.h"
#include "data/models/room_settings_model.h"
#include "presentation/screens/room/host_rules.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quorvel {

class FirebaseChatService;
class FirebaseRoomService;
class FirebaseRestService;

// The host's say over its room, as the room screen and the headless face
// offer it: removing a member, locking the room, deciding who controls the
// playback and handing the role over. Follows the room's settings and tells
// the local member when the host has removed it.
class HostPowers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the room screen")
    // The local member holds the role, and with it the strip's menu.
    Q_PROPERTY(bool isHost READ isHost NOTIFY settingsChanged)
    Q_PROPERTY(bool locked READ locked NOTIFY settingsChanged)
    Q_PROPERTY(bool hostOnlyControl READ hostOnlyControl NOTIFY settingsChanged)
    Q_PROPERTY(bool canControlPlayback READ canControlPlayback NOTIFY settingsChanged)
    // Why the playback controls are disabled; empty while they are not.
    Q_PROPERTY(QString controlRefusal READ controlRefusal NOTIFY settingsChanged)
    // The info bar's line on the local member's role.
    Q_PROPERTY(QString roleText READ roleText NOTIFY settingsChanged)

public:
    struct Services {
        FirebaseRestService& rest;
        FirebaseRoomService& rooms;
        FirebaseChatService& chat;
    };

    HostPowers(Services services, QString roomId, QString selfId, QObject* parent = nullptr);

    const RoomSettingsModel& settings() const { return m_settings; }
    bool locked() const { return m_settings.locked; }
    bool hostOnlyControl() const { return m_settings.control == PlaybackControl::host; }
    bool canControlPlayback() const { return HostRules::mayControlPlayback(isHost(), m_settings); }
    QString controlRefusal() const { return HostRules::controlRefusal(isHost(), m_settings); }
    QString roleText() const { return HostRules::roleText(isHost(), m_settings); }
    bool isHost() const { return m_room && m_room->hostId == m_selfId; }
    bool removed() const { return m_removed; }

    // The room's record as it arrives.
    void setRoom(const RoomModel& room);

    // The menu on a participant's avatar: maps with "action" and "label".
    Q_INVOKABLE QVariantList menuFor(const QString& participantId) const;
    // Runs a menu entry's action on the participant, without waiting.
    Q_INVOKABLE void trigger(const QString& participantId, const QString& action);
    // Runs the action; false when it is not the host's to take, or failed.
    QCoro::Task<bool> run(HostAction action, QString participantId);

Q_SIGNALS:
    void settingsChanged();
    // The host removed the local member: the screen leaves the room.
    void removedFromRoom();

private:
    void _onSettings(const RoomSettingsModel& settings);
    QCoro::Task<> _runAndForget(HostAction action, QString participantId);
    QCoro::Task<> _learnOwnUid();
    void _checkRemoved();

    const Services m_services;
    const QString m_roomId;
    const QString m_selfId;
    std::optional<RoomModel> m_room;
    RoomSettingsModel m_settings;
    std::optional<QString> m_ownUid;
    bool m_removed = false;
    ValueStream<RoomSettingsModel> m_watch;
};

} // namespace quorvel
