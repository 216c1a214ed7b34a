#include "presentation/screens/room/leave_flow.h"

#include "core/utils/detached_task.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/firebase_room_service.h"
#include "data/services/presence/room_presence.h"
#include "data/services/user_session_notifier.h"
#include "presentation/providers/video_state_notifier.h"

namespace quorvel {

LeaveFlow::LeaveFlow(Services services, QString roomId, QObject* parent)
    : QObject(parent), m_services(services), m_roomId(std::move(roomId))
{
    m_quitLimit.setSingleShot(true);
    m_quitLimit.setInterval(quitLimit);
    // The database may not answer: the process ends anyway.
    connect(&m_quitLimit, &QTimer::timeout, this, &LeaveFlow::finishQuitting);
}

void LeaveFlow::setPresence(RoomPresence* presence)
{
    m_presence = presence;
}

QCoro::Task<> LeaveFlow::_leaveRoom()
{
    if (!m_services.sessions.state() || m_state != State::staying)
        co_return;
    const QPointer<LeaveFlow> self(this);
    m_state = State::asking;
    m_answered.emplace();
    const Completion answered = *m_answered;
    Q_EMIT confirmationRequested();
    co_await answered;
    if (!self)
        co_return;
    m_answered.reset();
    // No, or the screen went meanwhile: the user stays, or there is nothing
    // left to leave from.
    if (m_state == State::leaving)
        co_await _leave();
}

void LeaveFlow::answer(const QVariant& answer)
{
    if (m_state != State::asking)
        return;
    m_state = answer.typeId() == QMetaType::Bool && answer.toBool() ? State::leaving : State::staying;
    m_answered->complete();
}

QCoro::Task<> LeaveFlow::leaveWithoutAsking()
{
    if (!m_services.sessions.state())
        co_return;
    switch (m_state) {
    case State::staying:
        m_state = State::leaving;
        co_await _leave();
        break;
    case State::asking:
        // The question's own flow goes on to leave.
        m_state = State::leaving;
        m_answered->complete();
        break;
    case State::leaving:
    case State::left:
    case State::closed:
        break;
    }
}

QCoro::Task<> LeaveFlow::_leave()
{
    const QPointer<LeaveFlow> self(this);
    // The services outlive the screen, which may go while this waits.
    const Services services = m_services;
    const QString roomId = m_roomId;
    if (const std::optional<UserSessionModel> session = services.sessions.state()) {
        if (m_presence)
            co_await m_presence->withdraw();
        co_await services.chat.sendSystemMessage(session->name % u" a quitté la salle", roomId);
        co_await services.rooms.leaveRoom(roomId, session->id);
    }
    services.sessions.leaveRoom();
    services.videoState.reset();
    if (!self || m_state == State::closed)
        co_return;
    m_state = State::left;
    Q_EMIT left();
    if (self)
        finishQuitting();
}

void LeaveFlow::quit()
{
    if (m_quitting != Quitting::no)
        return;
    m_quitting = Quitting::waiting;
    m_quitLimit.start();
    if (m_state == State::left)
        finishQuitting();
    else
        startDetached(leaveWithoutAsking(), QStringLiteral("leaveRoom"));
}

void LeaveFlow::finishQuitting()
{
    // Once: the room was left, or the limit passed first.
    if (m_quitting != Quitting::waiting)
        return;
    m_quitting = Quitting::over;
    m_quitLimit.stop();
    Q_EMIT quitReady();
}

void LeaveFlow::close()
{
    const bool asking = m_state == State::asking;
    m_state = State::closed;
    // An open question has no one left to answer it.
    if (asking)
        m_answered->complete();
}

} // namespace quorvel
