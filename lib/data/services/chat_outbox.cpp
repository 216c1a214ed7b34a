/*
 * Holds the lines said in a room until the database has them, and sends them one at a time in the
 * order of the list. say and retry put a line in the Pending state, and _send writes it and lets
 * settleWrite choose what follows: delivered, given a new id, failed, or tried again after a
 * pause. The list is saved after each such change, so open can take up what an earlier run left. A
 * delivered line stays until settle sees it in the room's own list.
 */
#include "data/services/chat_outbox.h"

#include "core/database/firebase_rest_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "data/models/database_paths.h"
#include "data/services/chat_message_list.h"
#include "data/services/firebase_chat_service.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace quorvel {

using namespace std::chrono;

namespace {

std::int64_t epochMs(Instant instant)
{
    return floor<milliseconds>(instant).time_since_epoch().count();
}

} // namespace

// m_store is built from the members, the parameters being moved from by then, so m_roomId and
// m_options must be declared before it.
ChatOutbox::ChatOutbox(FirebaseRestService& rest, QString roomId, Options options, QObject* parent)
    : QObject(parent), m_rest(rest), m_roomId(std::move(roomId)), m_options(std::move(options)),
      m_store(m_options.settingsFile, rest.server().databaseUrl, m_roomId)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ChatOutbox::sendSoon);
}

ChatOutbox::~ChatOutbox() = default;

// Loads the stored lines, gives them the current sender when there is one, and starts sending. A
// line exactly keptFor old is still sent; an older one is replaced by a system notice.
void ChatOutbox::open(const QString& senderId, const QString& senderName)
{
    m_closed = false;
    const Instant now = m_options.clock();
    for (OutboxEntry& kept : m_store.load()) {
        // Dropped lines count too, so that new ids come after every id loaded.
        m_lastIdMs = std::max<std::int64_t>(m_lastIdMs, kept.message.id.toLongLong());
        if (now - kept.saidAt <= m_options.keptFor) {
            if (!senderId.isEmpty()) {
                kept.message.senderId = senderId;
                kept.message.senderName = senderName;
            }
            m_entries.append(std::move(kept));
            continue;
        }
        // Shown as a notice at the end of the list, where it is seen now.
        const QString notice = droppedNotice(kept.message.content);
        AppLogger::warning(u"chat outbox: message " % kept.message.id % u" given up, unsent after " %
                           QString::number(m_options.keptFor.count()) % u" h");
        Q_EMIT reported(kept.message.id, Report::Failed, notice);
        m_entries.append({.message = {.id = u"abandon-" % kept.message.id,
                                      .roomId = m_roomId,
                                      .senderId = QStringLiteral("system"),
                                      .senderName = QStringLiteral("Quorvel"),
                                      .content = notice,
                                      .sentAt = now,
                                      .type = MessageType::system},
                          .state = OutboxEntry::State::Dropped,
                          .failure = {},
                          .saidAt = now});
    }
    keep();
    if (!m_entries.isEmpty())
        Q_EMIT changed();
    sendSoon();
}

// A write already under way is not interrupted: its answer is still settled, then the loop in
// _send ends without starting the timer.
void ChatOutbox::close()
{
    m_closed = true;
    m_retry.stop();
    keep();
}

// Success means the line is queued, not sent; its id is what later reports refer to. Content that
// fails the check, or is empty after it, is handed back as checked and queues nothing.
Result<QString> ChatOutbox::say(const QString& content, const QString& senderId, const QString& senderName)
{
    const Result<QString> checked = FirebaseChatService::checkedContent(content);
    if (checked.isFailure() || checked.data().isEmpty())
        return checked;
    const Instant now = m_options.clock();
    // Later than every line said before, even in the same millisecond.
    OutboxEntry line{.message = {.id = freeId(std::max(epochMs(now), m_lastIdMs + 1)),
                                 .roomId = m_roomId,
                                 .senderId = senderId,
                                 .senderName = senderName,
                                 .content = checked.data(),
                                 .sentAt = now,
                                 .type = MessageType::text},
                     .state = OutboxEntry::State::Pending,
                     .failure = {},
                     .saidAt = now};
    const QString id = line.message.id;
    m_entries.append(std::move(line));
    // Saved before the first try, so the line is already stored if the run ends during the write.
    keep();
    Q_EMIT changed();
    // Behind a line that waits for the database, it waits too.
    if (m_retry.isActive())
        reportWaiting();
    else
        sendSoon();
    return Success<QString>{id};
}

// Acts on a Failed line alone. Clearing reportedPending lets a new wait be reported again.
void ChatOutbox::retry(const QString& id)
{
    OutboxEntry* line = entry(id);
    if (!line || line->state != OutboxEntry::State::Failed)
        return;
    line->state = OutboxEntry::State::Pending;
    line->failure.clear();
    line->reportedPending = false;
    keep();
    Q_EMIT changed();
    if (m_retry.isActive())
        reportWaiting();
    else
        sendSoon();
}

// Removing a delivered line before the list holds its id would make it vanish from merged for a
// moment.
void ChatOutbox::settle(const QList<ChatMessageModel>& listed)
{
    QSet<QString> ids;
    for (const ChatMessageModel& message : listed)
        ids.insert(message.id);
    const qsizetype removed = m_entries.removeIf([&](const OutboxEntry& line) {
        return line.state == OutboxEntry::State::Delivered && ids.contains(line.message.id);
    });
    if (removed > 0)
        Q_EMIT changed();
    // Cuts the current pause short, without resetting the count that sets the length of the next
    // one.
    if (m_retry.isActive()) {
        m_retry.stop();
        sendSoon();
    }
}

// The pointer holds only until m_entries next changes.
const OutboxEntry* ChatOutbox::find(const QString& id) const
{
    const auto found = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                    [&](const OutboxEntry& line) { return line.message.id == id; });
    return found == m_entries.cend() ? nullptr : &*found;
}

OutboxEntry* ChatOutbox::entry(const QString& id)
{
    return const_cast<OutboxEntry*>(std::as_const(*this).find(id));
}

// Where both hold an id the listed message wins, so a delivered line is not shown twice. At equal
// instants listed messages come before the outbox's own.
QList<ChatMessageModel> ChatOutbox::merged(const QList<ChatMessageModel>& listed) const
{
    QSet<QString> ids;
    for (const ChatMessageModel& message : listed)
        ids.insert(message.id);
    QList<ChatMessageModel> rows = listed;
    for (const OutboxEntry& line : m_entries) {
        if (!ids.contains(line.message.id))
            rows.append(line.message);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ChatMessageModel& a, const ChatMessageModel& b) {
        return a.sendingInstant() < b.sendingInstant();
    });
    if (rows.size() > ChatMessageList::maxMessages)
        rows.remove(0, rows.size() - ChatMessageList::maxMessages);
    return rows;
}

// Tells a final refusal from a failure worth another try: 403 gives a text, while 503 or 429 gives
// none and the line stays pending.
std::optional<QString> ChatOutbox::refusalOf(const ConditionalWrite& write)
{
    if (write.outcome != ConditionalWrite::Outcome::Failed)
        return std::nullopt;
    // A time-out the server itself tells, or a request to slow down, says
    // nothing against the line: it may go later.
    const bool refused = write.status >= 400 && write.status < 500 && write.status != 408 && write.status != 429;
    if (!refused)
        return std::nullopt;
    return write.refusal.isEmpty() ? u"HTTP " % QString::number(write.status) : write.refusal;
}

QString ChatOutbox::droppedNotice(const QString& content)
{
    return u"Message non envoyé depuis plus de 24 h, abandonné : « " % content % u" »";
}

// Calling this during a send does no harm: the second _send returns at once, and the running loop
// looks for a pending line afresh each round.
void ChatOutbox::sendSoon()
{
    startDetached(_send(), QStringLiteral("chat outbox"));
}

QCoro::Task<> ChatOutbox::_send()
{
    if (m_sending)
        co_return;
    m_sending = true;
    const QPointer<ChatOutbox> self(this);
    while (!m_closed) {
        const auto next = std::find_if(m_entries.cbegin(), m_entries.cend(), [](const OutboxEntry& line) {
            return line.state == OutboxEntry::State::Pending;
        });
        if (next == m_entries.cend())
            break;
        // A copy, because m_entries may change during the waits below; settleWrite then finds the
        // line again by id.
        const ChatMessageModel message = next->message;
        // Create-only: what already holds the id is never overwritten, and
        // comes back to be looked at.
        const QString path = paths::roomMessage(m_roomId, message.id);
        ConditionalWrite write =
            co_await m_rest.putIfMatch(path, message.toJson(), QByteArray(FirebaseRestService::absentValueETag));
        // The outbox may be destroyed during a wait, so no member may be touched before this
        // check.
        if (!self)
            co_return;
        if (refusalOf(write)) {
            // Rules that make ids create-only may refuse a taken id before
            // its tag is compared: what holds it decides, as for a clash.
            std::optional<Json> stored = co_await m_rest.get(path);
            if (!self)
                co_return;
            if (stored)
                write = {.outcome = ConditionalWrite::Outcome::PreconditionFailed, .currentValue = std::move(stored)};
        }
        // The line stays first among the pending ones, so later lines cannot overtake it.
        // m_sending must be cleared here, or the timer's _send would return at once.
        if (!settleWrite(message.id, write)) {
            m_sending = false;
            if (!m_closed)
                waitForRetry();
            co_return;
        }
    }
    m_sending = false;
}

// Returns true when the loop may go on to the next pending line, false when this one must wait. A
// line no longer in the list needs nothing more.
bool ChatOutbox::settleWrite(const QString& id, const ConditionalWrite& write)
{
    OutboxEntry* line = entry(id);
    if (!line)
        return true;
    switch (write.outcome) {
    case ConditionalWrite::Outcome::Written:
        deliver(*line);
        return true;
    case ConditionalWrite::Outcome::PreconditionFailed: {
        // Our own earlier try that landed though its answer was lost, or
        // another member's message in the same millisecond.
        std::optional<ChatMessageModel> stored;
        try {
            if (write.currentValue)
                stored = ChatMessageModel::fromJson(*write.currentValue);
        } catch (...) {
            // Not a message of ours, whatever it is.
        }
        if (stored && *stored == line->message)
            deliver(*line);
        else
            renumber(*line);
        return true;
    }
    case ConditionalWrite::Outcome::Failed:
        break;
    }
    if (const std::optional<QString> refusal = refusalOf(write)) {
        line->state = OutboxEntry::State::Failed;
        line->failure = u"Refusé par le serveur : " % *refusal;
        keep();
        Q_EMIT changed();
        Q_EMIT reported(id, Report::Failed, line->failure);
        return true;
    }
    return false;
}

void ChatOutbox::deliver(OutboxEntry& line)
{
    // The next failure starts again from the shortest pause.
    m_missedTries = 0;
    line.state = OutboxEntry::State::Delivered;
    // Copied first, as a slot of changed may call settle, which can remove the line.
    const QString id = line.message.id;
    keep();
    Q_EMIT changed();
    Q_EMIT reported(id, Report::Sent, {});
}

// Keeps the line pending under the next id no other entry has: if 1000 is taken and 1001 is in the
// outbox, it becomes 1002.
void ChatOutbox::renumber(OutboxEntry& line)
{
    const QString taken = line.message.id;
    line.message.id = freeId(taken.toLongLong() + 1);
    AppLogger::info(u"chat outbox: " % taken % u" is another member's message, " % line.message.id % u" is ours");
    keep();
    Q_EMIT changed();
}

// Reports each line once per wait. Ids are gathered before any signal, since a slot may change
// m_entries during the loop.
void ChatOutbox::reportWaiting()
{
    // Every pending line waits now, the first for the database and the
    // others behind it.
    QStringList waiting;
    for (OutboxEntry& line : m_entries) {
        if (line.state == OutboxEntry::State::Pending && !line.reportedPending) {
            line.reportedPending = true;
            waiting.append(line.message.id);
        }
    }
    for (const QString& id : waiting)
        Q_EMIT reported(id, Report::Pending, {});
}

// The pause doubles with each miss up to retryLongest: retryFirst, then 2, 4 and 8 times that.
// Capping the shift at 20 keeps the factor from overflowing.
void ChatOutbox::waitForRetry()
{
    reportWaiting();
    const milliseconds pause =
        std::min<milliseconds>(m_options.retryLongest, m_options.retryFirst * (1LL << std::min(m_missedTries, 20)));
    ++m_missedTries;
    m_retry.start(pause);
}

// Looks at the outbox's own entries; a clash in the database shows up when writing. With a last id
// of 1000 and the clock still at 1000, say asks from 1001.
QString ChatOutbox::freeId(std::int64_t fromMs)
{
    std::int64_t ms = fromMs;
    while (find(QString::number(ms)))
        ++ms;
    m_lastIdMs = std::max(m_lastIdMs, ms);
    return QString::number(ms);
}

void ChatOutbox::keep()
{
    m_store.save(m_entries);
}

} // namespace quorvel
