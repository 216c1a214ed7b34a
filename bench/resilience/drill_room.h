#pragma once

#include "headless_process.h"

#include <QDir>
#include <QHash>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// Milliseconds on the clock every participant stamps its events with ("t"):
// the machine's monotonic clock, so the bench and all the processes share one
// time line.
std::int64_t monotonicMs();

// A participant's answer to {"command":"status"}.
struct PlayerStatus {
    bool playing = false;
    std::int64_t positionMs = 0;
    // What the participant reports as its offset from the room.
    std::int64_t driftMs = 0;
    // The room's position now as the participant reads it on the database's
    // clock, and that clock's offset from the machine's (database minus
    // local); nothing before it knows them.
    std::optional<std::int64_t> roomPositionMs;
    std::optional<std::int64_t> clockOffsetUs;
    // When the participant wrote it.
    std::int64_t t = 0;
    std::string role;
};

// How far `guest` is from `host`, positions brought to the guest's instant
// when both play (the two answers are written a few milliseconds apart).
std::int64_t offsetMs(const PlayerStatus& guest, const PlayerStatus& host);

// Both play or both pause, less than `toleranceMs` apart.
bool inStep(const PlayerStatus& guest, const PlayerStatus& host, std::int64_t toleranceMs = 1000);

// The first event at or after `from` in `member`'s events that `match`
// accepts, waiting up to `timeoutMs` for it. Unlike HeadlessProcess::await it
// leaves the process's mark alone, so several searches can run over the same
// events.
std::optional<Json> awaitFrom(HeadlessProcess& member, std::size_t from, const HeadlessProcess::Match& match,
                              int timeoutMs);

// A room of `quorvel --headless` participants, each its own process, the
// first one hosting. Their logs (standard error) carry no times, so the room
// stamps each line as it arrives, every 100 ms, which places the
// application's own decisions (a stream given up, polling started) on the
// events' time line.
class DrillRoom {
public:
    explicit DrillRoom(QString clip);
    ~DrillRoom();
    DrillRoom(const DrillRoom&) = delete;
    DrillRoom& operator=(const DrillRoom&) = delete;

    // Starts `names` one after the other, each reaching the database at its
    // entry in `links` or else at `database`, and waits until every one has
    // joined, opened the clip and seen all the others. False otherwise; the
    // reason is in lastError().
    bool open(const QStringList& names, const QUrl& database, const QHash<QString, QUrl>& links = {});

    HeadlessProcess& member(int index) { return *m_members.at(std::size_t(index)).process; }
    int size() const { return int(m_members.size()); }
    const QString& roomId() const { return m_roomId; }
    const QString& lastError() const { return m_error; }

    // Both participants' status, asked at the same time; nothing when either
    // did not answer within 2 s.
    std::optional<std::pair<PlayerStatus, PlayerStatus>> statuses(HeadlessProcess& a, HeadlessProcess& b);
    // Sends play or pause and waits for the participant's player to report it.
    bool press(HeadlessProcess& member, bool play);

    // The stamp of the first log line of `member` at or after `sinceMs` that
    // contains `text`.
    std::optional<std::int64_t> logLineAt(const HeadlessProcess& member, const QString& text,
                                          std::int64_t sinceMs = 0) const;
    // The stamps of all such lines before `untilMs`.
    std::vector<std::int64_t> logLinesAt(const HeadlessProcess& member, const QString& text, std::int64_t sinceMs,
                                         std::int64_t untilMs) const;

    // Writes every participant's events and stamped log under `dir`, as
    // PREFIX-NAME.events.jsonl and PREFIX-NAME.log, times relative to
    // `originMs`.
    void save(const QDir& dir, const QString& prefix, std::int64_t originMs) const;

private:
    struct StampedLine {
        std::int64_t at = 0;
        QString text;
    };
    struct Member {
        std::unique_ptr<HeadlessProcess> process;
        qsizetype logRead = 0;
        QByteArray partialLine;
        std::vector<StampedLine> log;
    };

    void stampLogs();
    const Member* find(const HeadlessProcess& process) const;

    QString m_clip;
    QString m_roomId;
    QString m_error;
    std::vector<Member> m_members;
    QTimer m_logTimer;
};

} // namespace quorvel
