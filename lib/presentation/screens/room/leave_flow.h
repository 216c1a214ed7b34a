#pragma once

#include "core/utils/completion.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <optional>

namespace quorvel {

class FirebaseChatService;
class FirebaseRoomService;
class RoomPresence;
class UserSessionNotifier;
class VideoStateNotifier;

// Leaving one room: asking first when the user presses back, leaving without
// asking when the window closes or the process is told to end, and telling
// the face when it may quit, even if the database never answers.
class LeaveFlow : public QObject {
    Q_OBJECT

public:
    enum class State {
        // In the room, nothing asked.
        staying,
        // The question is on screen, waiting for its answer.
        asking,
        // Confirmed: the leave requests are under way.
        leaving,
        // The room is left; the screen is to close.
        left,
        // The screen has gone: nothing more is asked or told.
        closed,
    };

    // What leaving touches.
    struct Services {
        UserSessionNotifier& sessions;
        FirebaseChatService& chat;
        FirebaseRoomService& rooms;
        VideoStateNotifier& videoState;
    };

    // How long quitting waits for the room to be left.
    static constexpr std::chrono::seconds quitLimit{5};

    LeaveFlow(Services services, QString roomId, QObject* parent = nullptr);

    // The local member's presence, withdrawn first when leaving.
    void setPresence(RoomPresence* presence);
    State state() const { return m_state; }

    // Asks, then leaves when the answer is yes; nothing without a session, or
    // while a question or a leave is already under way.
    QCoro::Task<> _leaveRoom();
    // The answer to confirmationRequested: true to leave, false or an
    // undefined value for no.
    void answer(const QVariant& answer);
    // Leaves as a confirmed leave does, asking nothing; a question still open
    // is answered yes.
    QCoro::Task<> leaveWithoutAsking();
    // Leaves without asking, then quitReady; quitReady comes anyway once
    // quitLimit has passed without the room being left.
    void quit();
    // The screen has gone.
    void close();

Q_SIGNALS:
    // The face shows the question and answers through answer().
    void confirmationRequested();
    // The room is left: the face closes the room screen.
    void left();
    // Quitting is over: the face may end the process.
    void quitReady();

private:
    enum class Quitting {
        no,
        // Told to quit: waiting for the room to be left, or for the limit.
        waiting,
        // quitReady was told.
        over,
    };

    QCoro::Task<> _leave();
    void finishQuitting();

    Services m_services;
    const QString m_roomId;
    QPointer<RoomPresence> m_presence;
    State m_state = State::staying;
    // The open question, while the face is asking it.
    std::optional<Completion> m_answered;
    Quitting m_quitting = Quitting::no;
    QTimer m_quitLimit;
};

} // namespace quorvel
