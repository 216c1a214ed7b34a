/*
 * Builds a session with a fresh random id and the trimmed name, and remembers it before returning
 * a copy. A blank name becomes an empty one.
 */
#include "data/services/user_session_service.h"

#include "core/utils/app_logger.h"

#include <QUuid>

namespace quorvel {

QCoro::Task<UserSessionModel> UserSessionService::createSession(QString displayName)
{
    UserSessionModel session{.id = QUuid::createUuid().toString(QUuid::WithoutBraces), .name = displayName.trimmed()};
    m_current = session;
    AppLogger::info(u"Session créée: " % session.name % u" (" % session.id % u')');
    co_return session;
}

} // namespace quorvel
