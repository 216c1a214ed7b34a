#pragma once

#include "data/models/user_session_model.h"

#include <QCoroTask>

#include <optional>

namespace quorvel {

// Makes the local user's session; remembers the latest record it made or was handed.
class UserSessionService {
public:
    QCoro::Task<UserSessionModel> createSession(QString displayName);

    const std::optional<UserSessionModel>& currentSession() const { return m_current; }
    void setCurrentSession(std::optional<UserSessionModel> session) { m_current = std::move(session); }

private:
    std::optional<UserSessionModel> m_current;
};

} // namespace quorvel
