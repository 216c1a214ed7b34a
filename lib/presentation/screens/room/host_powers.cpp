/*
 * Watches a room's settings, offers the host's actions on a participant and notices when this user
 * is banned. Settings arrive through m_watch and the room through setRoom; menuFor builds the menu
 * from both. A chosen entry goes through trigger to run(), which checks it against the same rules
 * before writing through the services. Noticing a ban needs both the settings and the user's own
 * uid, which arrive independently, so both paths end in _checkRemoved.
 */
#include "presentation/screens/room/host_powers.h"

#include "core/database/firebase_rest_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/firebase_room_service.h"

#include <QPointer>
#include <QVariantMap>

namespace quorvel {

HostPowers::HostPowers(Services services, QString roomId, QString selfId, QObject* parent)
    : QObject(parent), m_services(services), m_roomId(std::move(roomId)), m_selfId(std::move(selfId)),
      m_watch(m_services.rooms.watchSettings(m_roomId))
{
    m_watch.listen(this, [this](const RoomSettingsModel& settings) { _onSettings(settings); });
    startDetached(_learnOwnUid(), QStringLiteral("host powers: own uid"));
}

QCoro::Task<> HostPowers::_learnOwnUid()
{
    const QPointer<HostPowers> self(this);
    // This object may be destroyed during the wait, so self is tested before a member is used
    // again. On failure m_ownUid stays unset and _checkRemoved does nothing.
    const Result<std::optional<QString>> signedIn = co_await m_services.rest.signedInUid();
    if (!self || signedIn.isFailure())
        co_return;
    m_ownUid = FirebaseRestService::rulesUid(signedIn.data(), m_selfId);
    _checkRemoved();
}

void HostPowers::setRoom(const RoomModel& room)
{
    const bool wasHost = isHost();
    m_room = room;
    // Only a change of the host role is signalled; other room updates replace m_room silently.
    if (isHost() != wasHost)
        Q_EMIT settingsChanged();
}

void HostPowers::_onSettings(const RoomSettingsModel& settings)
{
    if (settings == m_settings)
        return;
    m_settings = settings;
    Q_EMIT settingsChanged();
    _checkRemoved();
}

void HostPowers::_checkRemoved()
{
    // m_removed keeps the signal to one, even if later settings still hold the uid.
    if (m_removed || !m_ownUid || !m_settings.banned.contains(*m_ownUid))
        return;
    m_removed = true;
    AppLogger::info(u"Retiré de la salle par l'hôte (" % m_roomId % u')');
    Q_EMIT removedFromRoom();
}

QVariantList HostPowers::menuFor(const QString& participantId) const
{
    QVariantList entries;
    if (!m_room)
        return entries;
    for (const HostMenuEntry& entry : HostRules::menuEntries(m_selfId, m_room->hostId, participantId, m_settings))
        entries.append(QVariantMap{{QStringLiteral("action"), HostRules::actionName(entry.action)},
                                   {QStringLiteral("label"), entry.label}});
    return entries;
}

void HostPowers::trigger(const QString& participantId, const QString& action)
{
    if (const std::optional<HostAction> named = HostRules::actionNamed(action))
        startDetached(_runAndForget(*named, participantId), QStringLiteral("host action"));
}

// Takes the id by value because trigger holds only a reference, which may be gone after the first
// wait.
QCoro::Task<> HostPowers::_runAndForget(HostAction action, QString participantId)
{
    // A failed write is logged by the database client; the menu has nothing more to say.
    co_await run(action, std::move(participantId));
}

QCoro::Task<bool> HostPowers::run(HostAction action, QString participantId)
{
    if (!m_room)
        co_return false;
    // The menu may have been built before the host or the settings changed, so the action is
    // checked against what holds now.
    const auto allowed = HostRules::menuEntries(m_selfId, m_room->hostId, participantId, m_settings);
    if (std::none_of(allowed.begin(), allowed.end(), [action](const HostMenuEntry& e) { return e.action == action; }))
        co_return false;
    const auto target = std::find_if(m_room->participants.begin(), m_room->participants.end(),
                                     [&](const ParticipantModel& p) { return p.id == participantId; });
    // Copied before the first wait, after which m_room may have been replaced.
    const QString name = target != m_room->participants.end() ? target->name : QString();
    // The services belong to the container, which outlives the screen's actions.
    FirebaseRoomService& rooms = m_services.rooms;
    FirebaseChatService& chat = m_services.chat;
    const QString roomId = m_roomId;
    switch (action) {
    // A notice that fails to be sent does not change the answer: once the kick is written, the
    // result is true.
    case HostAction::kick: {
        if (!co_await rooms.kickMember(roomId, participantId))
            co_return false;
        AppLogger::info(u"Participant retiré par l'hôte: " % participantId);
        // One no longer listed (gone quiet meanwhile) has no name to tell.
        if (!name.isEmpty())
            co_await chat.sendSystemMessage(HostRules::kickNotice(name), roomId);
        co_return true;
    }
    case HostAction::handOver: {
        // The write takes the new host's name, so someone no longer listed cannot take over.
        if (name.isEmpty())
            co_return false;
        co_return co_await rooms.handOverHost(roomId, participantId, name);
    }
    case HostAction::lock:
    case HostAction::unlock:
        co_return co_await rooms.setLocked(roomId, action == HostAction::lock);
    case HostAction::hostOnlyControl:
    case HostAction::everyoneControls:
        co_return co_await rooms.setControl(roomId, action == HostAction::hostOnlyControl ? PlaybackControl::host
                                                                                          : PlaybackControl::everyone);
    }
    // Reached only by a value outside the cases above, each of which returns.
    co_return false;
}

} // namespace quorvel
