#pragma once

#include "data/models/chat_message_model.h"
#include "data/models/room_model.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace quorvel {

class ProviderContainer;

// What happened in a room that its user would want to hear of from another
// window: a chat line from someone else, a member who comes or goes, the host
// role changing hands. Whatever the streams held when they were first read is
// already known; a stream that is reopened and hands back what it held before
// tells nothing new, since news is what was not there in the last value.
class RoomNews : public QObject {
    Q_OBJECT

public:
    RoomNews(ProviderContainer& container, QString roomId, QString userId, QObject* parent = nullptr);

    // The lines of `current` that `seen` did not hold, from others than
    // `userId`; system notices are left to the room record's news.
    static QList<ChatMessageModel> newLines(const QList<ChatMessageModel>& current, const QSet<QString>& seen,
                                            const QString& userId);
    // From one record of the room to the next: who came, who went, who is
    // host now, as the texts the user reads.
    static QStringList changes(const RoomModel& before, const RoomModel& after, const QString& userId);

Q_SIGNALS:
    // One piece of news; `chatLine` for a message, false for a change of the room.
    void arrived(const QString& text, bool chatLine);

private:
    void onMessages();
    void onRoom();

    ProviderContainer& m_container;
    const QString m_roomId;
    const QString m_userId;
    // The ids of the last list read; nothing before the first.
    std::optional<QSet<QString>> m_seenIds;
    std::optional<RoomModel> m_lastRoom;
};

} // namespace quorvel
