#pragma once

#include "core/errors/result.h"
#include "data/models/chat_message_model.h"
#include "data/services/chat_outbox_store.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace quorvel {

class FirebaseRestService;
struct ConditionalWrite;

// The lines the local user says in one room, from the moment they are said
// until the database holds them. Each line has its id from the start and is
// written create-only under it, one at a time in the order said, again and
// again with a growing pause while the database cannot be reached: a line
// that did land is found there under its id, so it never lands twice. A line
// the database refuses is marked failed with the reason. What is still to go
// when the room is left stays in the user's settings for the next entry.
class ChatOutbox : public QObject {
    Q_OBJECT

public:
    struct Options {
        // The pause after the first try that did not reach the database; it
        // doubles after each further one, up to the longest.
        std::chrono::milliseconds retryFirst = std::chrono::seconds(1);
        std::chrono::milliseconds retryLongest = std::chrono::seconds(15);
        // A line still unsent this long after it was said is given up.
        std::chrono::hours keptFor = std::chrono::hours(24);
        std::function<Instant()> clock = &currentInstant;
        // Where lines wait between entries into the room; empty: the user's
        // own settings.
        QString settingsFile;
    };

    enum class Report { Sent, Pending, Failed };
    Q_ENUM(Report)

    ChatOutbox(FirebaseRestService& rest, QString roomId, Options options, QObject* parent = nullptr);
    ~ChatOutbox() override;

    // Takes up what an earlier entry into the room left unsent: sends it as
    // said by the member the user is now (each run signs in anew, and a line
    // goes under the member who is in the room), or gives up with a notice
    // what was said longer ago than keptFor. An empty senderId keeps the
    // kept lines' own.
    void open(const QString& senderId, const QString& senderName);
    // Stops sending; what is still to go stays in the settings. A write
    // under way still counts when it lands.
    void close();

    // Queues a line and shows it at once. Its id; empty when the trimmed
    // content is empty (nothing is sent). A Failure with a PlainException
    // when it is too long.
    Result<QString> say(const QString& content, const QString& senderId, const QString& senderName);
    // Sends a failed line again, in its place.
    void retry(const QString& id);
    // The room's stream has listed these: lines delivered among them are
    // forgotten. The database answers, so a write waiting for it goes now.
    void settle(const QList<ChatMessageModel>& listed);

    const QList<OutboxEntry>& entries() const { return m_entries; }
    const OutboxEntry* find(const QString& id) const;
    // The listed messages with this outbox's lines that are not among them,
    // ordered and bounded as the room's list is.
    QList<ChatMessageModel> merged(const QList<ChatMessageModel>& listed) const;

    // Why the database refused a write for good, in its own words (or its
    // status); none when the network failed and a later try may go through.
    static std::optional<QString> refusalOf(const ConditionalWrite& write);
    // What a line given up after keptFor shows in its place.
    static QString droppedNotice(const QString& content);

Q_SIGNALS:
    // The lines changed: added, delivered, failed, given up or forgotten.
    void changed();
    // A line was taken by the database (Sent), did not go at its first try
    // (Pending, told once), or was refused or given up (Failed, with why).
    void reported(const QString& id, quorvel::ChatOutbox::Report report, const QString& reason);

private:
    QCoro::Task<> _send();
    // Carries out what one write came to. False when it did not reach the
    // database: the line waits for the next try.
    bool settleWrite(const QString& id, const ConditionalWrite& write);
    void deliver(OutboxEntry& entry);
    // Another member's message holds the line's id: it takes the next one
    // free, keeping its place among the lines said here.
    void renumber(OutboxEntry& entry);
    void reportWaiting();
    void waitForRetry();
    void sendSoon();
    OutboxEntry* entry(const QString& id);
    // The first id from `fromMs` on that no line here holds, in decimal
    // milliseconds.
    QString freeId(std::int64_t fromMs);
    void keep();

    FirebaseRestService& m_rest;
    const QString m_roomId;
    const Options m_options;
    ChatOutboxStore m_store;
    QList<OutboxEntry> m_entries;
    QTimer m_retry;
    // Tries in a row that did not reach the database.
    int m_missedTries = 0;
    std::int64_t m_lastIdMs = 0;
    bool m_sending = false;
    bool m_closed = false;
};

} // namespace quorvel
