/*
 * Keeps one member's presence in a room alive and acts on what the stamps say of the others. One
 * timer stamps us; a second one and each new set of stamps run _judge, which publishes the absent
 * members and starts the detached tasks that re-enter the room, remove a member or take the host
 * role. Removal and host change are confirmed on freshly read stamps before anything is written.
 * The tasks outlive the call that started them, so they check after waiting that the object still
 * exists, and flags keep a repeated judgement from starting the same task twice.
 */
#include "data/services/presence/room_presence.h"

#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/firebase_room_service.h"
#include "data/services/user_session_notifier.h"

#include <QPointer>

namespace quorvel {

using namespace std::chrono;

RoomPresence::RoomPresence(Services services, PresenceLimits limits, QString roomId, QString selfId, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_roomId(std::move(roomId)), m_selfId(std::move(selfId)),
      m_limits(limits), m_stamps(m_services.presence.watch(m_roomId))
{
    m_stamps.listen(this, [this](const LastSeen& lastSeen) { _onStamps(lastSeen); });
    connect(&m_stampTimer, &QTimer::timeout, this, &RoomPresence::_stamp);
    m_stampTimer.start(m_limits.stampPeriod);
    // Often enough that a verdict lags the limits by a small share of them.
    connect(&m_judgeTimer, &QTimer::timeout, this, &RoomPresence::_judge);
    // With a 10 s stamp period this judges every second. The floor of 1 ms matters for shortened
    // limits, where a tenth of the period can round down to 0.
    m_judgeTimer.start(std::max(m_limits.stampPeriod / 10, milliseconds(1)));
    // The first stamp goes out at once, not a whole period after entering.
    _stamp();
}

void RoomPresence::_stamp()
{
    startDetached(_stampOnce(), QStringLiteral("presence stamp"));
}

QCoro::Task<> RoomPresence::_stampOnce()
{
    const QPointer<RoomPresence> self(this);
    const std::uint64_t write = m_nextStampWrite++;
    // Each write gets its own number and clock, because a slow answer can still be outstanding
    // when the next period sends another stamp.
    m_unansweredStamps[write].start();
    const std::optional<std::int64_t> accepted = co_await m_services.presence.stamp(m_roomId, m_selfId);
    if (!self)
        co_return;
    // Erased by number, which does no harm when _judge has already dropped the entry as overdue.
    m_unansweredStamps.erase(write);
    // A failed stamp is logged by the client; the next period tries again.
    if (!accepted) {
        _doubtOwnLink();
        co_return;
    }
    // Only the first stamp accepted after the doubt is kept. If later ones replaced it, the bar
    // that the stamps read must reach would keep moving ahead of them.
    if (m_ownLinkInDoubt && !m_acceptedSinceDoubt)
        m_acceptedSinceDoubt = accepted;
    // Reached only after an accepted stamp, so a member that is cut off does not go on to mark the
    // room as active.
    co_await m_services.presence.markActive(m_roomId);
}

void RoomPresence::_doubtOwnLink()
{
    // Each new failure also discards an earlier acceptance, so trust has to be earned again.
    // Judging resumes through judgingTime, once our stamp as read has reached
    // m_acceptedSinceDoubt; the flag itself is not lowered for that.
    m_ownLinkInDoubt = true;
    m_acceptedSinceDoubt.reset();
}

QCoro::Task<> RoomPresence::withdraw()
{
    // Judging and the timers stop before the removal: a tick while it is awaited would stamp us
    // again, and the stamps changing would set off another judgement.
    m_active = false;
    m_stampTimer.stop();
    m_judgeTimer.stop();
    co_await m_services.presence.remove(m_roomId, m_selfId);
}

void RoomPresence::_onStamps(const LastSeen& lastSeen)
{
    m_lastSeen = lastSeen;
    const auto own = lastSeen.find(m_selfId);
    // The age restarts only when our own stamp has changed. Stamps of other members arrive here
    // too, and would otherwise make an old stamp of ours look fresh.
    if (own != lastSeen.end() && (!m_ownStamp || *own != *m_ownStamp)) {
        m_ownStamp = *own;
        m_ownStampSeen.start();
    }
    _judge();
}

std::optional<std::int64_t> RoomPresence::_databaseNowMs() const
{
    return judgingTime({.read = m_ownStamp,
                        .readAgo = m_ownStamp ? milliseconds(m_ownStampSeen.elapsed()) : 0ms,
                        .inDoubt = m_ownLinkInDoubt,
                        .acceptedSinceDoubt = m_acceptedSinceDoubt},
                       m_limits);
}

void RoomPresence::_judge()
{
    if (!m_active)
        return;
    // A stamp unanswered for longer than a period counts as failed without waiting for its answer.
    // Its entry is dropped, so that one slow write raises the doubt once and not again at every
    // tick.
    if (!m_unansweredStamps.empty() &&
        milliseconds(m_unansweredStamps.begin()->second.elapsed()) > m_limits.stampPeriod) {
        m_unansweredStamps.erase(m_unansweredStamps.begin());
        _doubtOwnLink();
    }
    const RoomModel* room = m_services.latestRoom();
    const std::optional<std::int64_t> now = _databaseNowMs();
    // Without the room, or cut off ourselves, nobody is judged.
    const PresenceVerdict verdict =
        room && now ? judgePresence(*room, m_lastSeen, *now, m_selfId, m_limits) : PresenceVerdict{};
    if (verdict.absent != m_absent) {
        m_absent = verdict.absent;
        Q_EMIT absentIdsChanged();
    }
    if (!room)
        return;
    // Seen listed whenever the record says so, stamps or not: a seat taken
    // before our first stamp came back is ours to take back too.
    const bool listed = std::any_of(room->participants.begin(), room->participants.end(),
                                    [this](const ParticipantModel& p) { return p.id == m_selfId; });
    if (listed)
        m_listed = true;
    if (!now)
        return;
    // Only a member seen on the list before re-enters, so the time before our entry first shows in
    // the record is not taken for a removal.
    if (!listed && m_listed && !m_reentering)
        startDetached(_reenter(room->hostId == m_selfId), QStringLiteral("re-enter room"));
    for (const ParticipantModel& participant : verdict.gone) {
        // The judgement repeats while a removal is still waiting, and would otherwise start a
        // second one for the same member.
        if (!m_removing.contains(participant.id))
            startDetached(_remove(participant), QStringLiteral("remove absent member"));
    }
    if (verdict.takesHost && !m_takingHost)
        startDetached(_takeHost(room->hostId), QStringLiteral("take host role"));
}

QCoro::Task<std::optional<PresenceVerdict>> RoomPresence::_confirmedVerdict()
{
    const QPointer<RoomPresence> self(this);
    // The watched stamps may lag behind, so ours is written and all are read anew; the time of
    // that stamp is the present they are judged by.
    const auto fresh = co_await m_services.presence.stampAndRead(m_roomId, m_selfId);
    if (!self)
        co_return std::nullopt;
    // Fetched after the wait, because the room may have changed during it. Without a room or fresh
    // stamps nothing is confirmed, and the callers then leave things as they are.
    const RoomModel* room = m_services.latestRoom();
    if (!fresh || !room)
        co_return std::nullopt;
    co_return judgePresence(*room, fresh->second, fresh->first, m_selfId, m_limits);
}

QCoro::Task<> RoomPresence::_reenter(bool isHost)
{
    // Without a session there is no name to enter under. No flag is raised yet, so a later
    // judgement can try again.
    const std::optional<UserSessionModel> session = m_services.sessions.state();
    if (!session)
        co_return;
    const QPointer<RoomPresence> self(this);
    // The room id and the services are copied because the message below is sent even if this
    // object is destroyed during the wait.
    const QString roomId = m_roomId;
    const Services services = m_services;
    m_reentering = true;
    const bool back = co_await services.rooms.reenterRoom(roomId, m_selfId, session->name, isHost);
    // Listed again once the record shows it, not before: the record read
    // meanwhile may be older than the write. Tried once: a room full
    // meanwhile leaves the member on screen without a seat, rather than
    // asking again and again.
    if (self) {
        m_reentering = false;
        m_listed = false;
    }
    if (back)
        co_await services.chat.sendSystemMessage(session->name % u" a rejoint la salle", roomId);
}

QCoro::Task<> RoomPresence::_remove(ParticipantModel participant)
{
    const QPointer<RoomPresence> self(this);
    const QString roomId = m_roomId;
    // Marked before the first wait, so that the next judgement already finds it.
    m_removing.insert(participant.id);
    const std::optional<PresenceVerdict> confirmed = co_await _confirmedVerdict();
    if (!self)
        co_return;
    // A member who stamped again since the first verdict is missing from the confirmed one, and
    // keeps its seat.
    const bool stillGone = confirmed && std::any_of(confirmed->gone.begin(), confirmed->gone.end(),
                                                    [&](const ParticipantModel& p) { return p.id == participant.id; });
    const bool removed = stillGone && co_await m_services.rooms.removeParticipant(roomId, participant.id);
    if (!self)
        co_return;
    m_removing.remove(participant.id);
    // Of the members who tried, the one whose write took it off says so.
    if (!removed)
        co_return;
    AppLogger::info(u"Participant retiré (absent): " % participant.name);
    co_await m_services.chat.sendSystemMessage(participant.name % u" a été déconnecté", roomId);
    // The stamp goes last, once the seat is free: a member still listed but without a stamp would
    // count as present and could no longer be found gone.
    if (self)
        co_await m_services.presence.remove(roomId, participant.id);
}

QCoro::Task<> RoomPresence::_takeHost(QString formerHostId)
{
    const std::optional<UserSessionModel> session = m_services.sessions.state();
    if (!session)
        co_return;
    const QPointer<RoomPresence> self(this);
    m_takingHost = true;
    const std::optional<PresenceVerdict> confirmed = co_await _confirmedVerdict();
    if (!self)
        co_return;
    // The confirmed verdict must name us again: the host may have come back, or an earlier member
    // may have proved present.
    if (confirmed && confirmed->takesHost)
        co_await m_services.rooms.takeOverHost(m_roomId, formerHostId, m_selfId, session->name);
    // The role itself follows from the room's record, for everyone alike.
    if (self)
        m_takingHost = false;
}

} // namespace quorvel
