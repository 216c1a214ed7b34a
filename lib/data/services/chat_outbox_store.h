#pragma once

#include "data/models/chat_message_model.h"

#include <QList>
#include <QString>

namespace quorvel {

// One line of a room's outbox: a message said here that the room's list may
// not hold yet.
struct OutboxEntry {
    enum class State {
        // On its way: written again until the database takes it.
        Pending,
        // Refused by the database for good; sent again only when asked.
        Failed,
        // Taken by the database, not yet listed by the room's stream: still
        // shown from here, so that the line never blinks.
        Delivered,
        // Given up unsent: shown as a notice in its place, never sent.
        Dropped,
    };

    ChatMessageModel message;
    State state = State::Pending;
    // Failed: why, as the line shows it.
    QString failure;
    // When it was said; a new id after a clash leaves it as it was.
    Instant saidAt{};
    // Pending: told once that it did not go at the first try.
    bool reportedPending = false;
};

// The lines of one room's outbox still to go (pending or failed), kept in the
// user's settings from one entry into the room to the next and across runs,
// under the database and the room.
class ChatOutboxStore {
public:
    // An empty `settingsFile` stands for the user's own settings.
    ChatOutboxStore(QString settingsFile, const QString& databaseUrl, const QString& roomId);

    // The lines kept, in the order they were said; unreadable ones are
    // logged and left out.
    QList<OutboxEntry> load();
    // Keeps the pending and failed lines of `entries`, in their order.
    void save(const QList<OutboxEntry>& entries);

private:
    const QString m_settingsFile;
    const QString m_key;
    // Whether the settings may hold this room's lines: settings are only
    // touched once there is something to keep or to clear.
    bool m_holdsLines = true;
};

} // namespace quorvel
