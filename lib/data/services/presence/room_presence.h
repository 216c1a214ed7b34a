#pragma once

#include "data/models/room_model.h"
#include "data/services/presence/presence_rules.h"
#include "data/services/presence/presence_service.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace quorvel {

class FirebaseChatService;
class FirebaseRoomService;
class UserSessionNotifier;

// The local member's part in keeping the room's list true: stamps itself as
// seen, tells who has gone quiet, takes off the list those gone for good,
// with a notice, and takes the host role when the host has gone. Every
// member does the same; the conditional writes make one of them act.
class RoomPresence : public QObject {
    Q_OBJECT

public:
    // What the presence reads and writes.
    struct Services {
        PresenceService& presence;
        FirebaseRoomService& rooms;
        FirebaseChatService& chat;
        UserSessionNotifier& sessions;
        // The room's record as last delivered; null while none is known.
        std::function<const RoomModel*()> latestRoom;
    };

    RoomPresence(Services services, PresenceLimits limits, QString roomId, QString selfId, QObject* parent = nullptr);

    // Members shown as absent, in list order.
    const QStringList& absentIds() const { return m_absent; }

    // Takes the local member's stamp away: it is leaving.
    QCoro::Task<> withdraw();

Q_SIGNALS:
    void absentIdsChanged();

private:
    void _stamp();
    QCoro::Task<> _stampOnce();
    // A stamp of ours failed or is overdue: nobody is judged until the stamps
    // read show one written since.
    void _doubtOwnLink();
    void _onStamps(const LastSeen& lastSeen);
    void _judge();
    QCoro::Task<> _remove(ParticipantModel participant);
    QCoro::Task<> _takeHost(QString formerHostId);
    QCoro::Task<> _reenter(bool isHost);
    // The verdict again, on stamps read just now at a time the database gave:
    // what the watch last delivered may be stale when our own link has just
    // been down, and a member cut off must not take the role from a live
    // host or free the seats of the others. Nothing when the database does
    // not answer.
    QCoro::Task<std::optional<PresenceVerdict>> _confirmedVerdict();
    // The database's time now, from our own last stamp; nothing while our
    // own link is in doubt (judgingTime), and then nobody is judged.
    std::optional<std::int64_t> _databaseNowMs() const;

    const Services m_services;
    const QString m_roomId;
    const QString m_selfId;
    const PresenceLimits m_limits;
    ValueStream<LastSeen> m_stamps;
    LastSeen m_lastSeen;
    // Our own latest stamp, and when it reached us.
    std::optional<std::int64_t> m_ownStamp;
    QElapsedTimer m_ownStampSeen;
    bool m_ownLinkInDoubt = false;
    std::optional<std::int64_t> m_acceptedSinceDoubt;
    // Our stamps not answered yet, by write, with when each was sent; an
    // overdue one is taken off once it has put the link in doubt.
    std::map<std::uint64_t, QElapsedTimer> m_unansweredStamps;
    std::uint64_t m_nextStampWrite = 0;
    QStringList m_absent;
    // Removals and a host take-over under way, not to be started twice.
    QSet<QString> m_removing;
    bool m_takingHost = false;
    // Once listed, a member missing from the list was taken off it while it
    // could not answer, and goes back on.
    bool m_listed = false;
    bool m_reentering = false;
    // Cleared once the member leaves: it judges nothing more.
    bool m_active = true;
    QTimer m_stampTimer;
    QTimer m_judgeTimer;
};

} // namespace quorvel
