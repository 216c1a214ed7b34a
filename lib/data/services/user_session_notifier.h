#pragma once

#include "data/models/user_session_model.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace quorvel {

class UserSessionService;

// Holds the current session (none at start) and announces every change; each
// new state is also handed to the session service.
class UserSessionNotifier : public QObject {
    Q_OBJECT

public:
    explicit UserSessionNotifier(UserSessionService& service, QObject* parent = nullptr);

    const std::optional<UserSessionModel>& state() const { return m_state; }

    // Replaces any session with a new one (a new user id every time).
    QCoro::Task<> signIn(QString displayName);
    void updateRoomInfo(bool isHost, const QString& roomId);
    void leaveRoom();

Q_SIGNALS:
    void changed();

private:
    void setState(UserSessionModel session);

    UserSessionService& m_service;
    std::optional<UserSessionModel> m_state;
};

} // namespace quorvel
