/*
 * Routes each session change through setState, which stores the record, hands it to the session
 * service and then signals. Room updates copy the current session with new room fields and do
 * nothing before sign-in.
 */
#include "data/services/user_session_notifier.h"

#include "data/services/user_session_service.h"

#include <QPointer>

namespace quorvel {

UserSessionNotifier::UserSessionNotifier(UserSessionService& service, QObject* parent)
    : QObject(parent), m_service(service)
{}

QCoro::Task<> UserSessionNotifier::signIn(QString displayName)
{
    // The notifier may be destroyed while the session is being created.
    QPointer<UserSessionNotifier> self(this);
    UserSessionModel session = co_await m_service.createSession(std::move(displayName));
    if (self)
        setState(std::move(session));
}

void UserSessionNotifier::updateRoomInfo(bool isHost, const QString& roomId)
{
    if (m_state)
        setState(m_state->copyWith(isHost, roomId));
}

void UserSessionNotifier::leaveRoom()
{
    if (m_state)
        setState(m_state->copyWith(false, std::nullopt, true));
}

void UserSessionNotifier::setState(UserSessionModel session)
{
    m_state = std::move(session);
    // Handed over before the signal, so slots that ask the service see the new session.
    m_service.setCurrentSession(m_state);
    Q_EMIT changed();
}

} // namespace quorvel
