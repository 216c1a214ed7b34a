/*
 * Sends chat messages to a room and follows the room's latest ones as a list. A message's id is
 * its sending time in milliseconds, and the write succeeds only where that id is still free, so
 * senders need no agreement among themselves. User text and system notices take the same sending
 * path, which checks the content first and turns exceptions into failures.
 */
#include "data/services/firebase_chat_service.h"

#include "core/database/firebase_rest_service.h"
#include "core/errors/app_exception.h"
#include "core/utils/app_logger.h"
#include "data/models/database_paths.h"

#include <memory>

namespace quorvel {

using namespace std::chrono;

namespace {

// Messages sent in the same millisecond take the next free ones; a burst this
// long in one room is not a chat any more.
constexpr int maxIdCollisions = 50;

} // namespace

QString FirebaseChatService::_msgPath(const QString& roomId)
{
    return paths::roomMessages(roomId);
}

// The limit applies after trimming: 500 code units between spaces pass, 501 do not. Empty content
// is a success here, so the caller has to test for it.
Result<QString> FirebaseChatService::checkedContent(const QString& content)
{
    QString trimmed = content.trimmed();
    if (trimmed.size() > maxContentLength)
        return Failure::of(PlainException(QStringLiteral("Message trop long (max 500)")));
    return Success<QString>{std::move(trimmed)};
}

// The strings come by value because the coroutine suspends at each write, and references to the
// caller's strings could dangle by then.
QCoro::Task<Result<void>> FirebaseChatService::sendMessage(QString content, QString roomId, QString senderId,
                                                           QString senderName, MessageType type)
{
    const Result<QString> checked = checkedContent(content);
    if (checked.isFailure())
        co_return Failure{checked.exception()};
    const QString trimmed = checked.data();
    if (trimmed.isEmpty())
        co_return Success<void>{};

    try {
        const Instant sentAt = currentInstant();
        // Only the id moves on after a clash, while sentAt keeps the real time: if 1000 is taken,
        // the message goes under 1001 and still says it was sent at 1000.
        auto idMs = floor<milliseconds>(sentAt).time_since_epoch().count();
        for (int attempt = 0; attempt < maxIdCollisions; ++attempt, ++idMs) {
            const ChatMessageModel message{.id = QString::number(idMs),
                                           .roomId = roomId,
                                           .senderId = senderId,
                                           .senderName = senderName,
                                           .content = trimmed,
                                           .sentAt = sentAt,
                                           .type = type};
            // Create-only, so a message sent by someone else in the same
            // millisecond is never overwritten.
            const ConditionalWrite write =
                co_await _rest.putIfMatch(paths::roomMessage(roomId, message.id), message.toJson(),
                                          QByteArray(FirebaseRestService::absentValueETag));
            if (write.outcome == ConditionalWrite::Outcome::Written)
                co_return Success<void>{};
            // A failed write ends the loop, since it says nothing about the id being taken. A
            // taken id falls through to the next millisecond.
            if (write.outcome == ConditionalWrite::Outcome::Failed)
                break;
        }
        // Reached after a failed write as well as when all 50 ids were taken; the caller cannot
        // tell the two apart.
        co_return Failure::of(PlainException(QStringLiteral("Write failed")));
    } catch (...) {
        const QString error = exceptionText(std::current_exception());
        AppLogger::error(QStringLiteral("sendMessage"), error);
        co_return Failure::of(PlainException(error));
    }
}

QCoro::Task<> FirebaseChatService::sendSystemMessage(QString content, QString roomId)
{
    co_await sendMessage(std::move(content), std::move(roomId), QStringLiteral("system"), QStringLiteral("Quorvel"),
                         MessageType::system);
}

QList<ChatMessageModel> FirebaseChatService::_messagesFrom(const Json* node)
{
    return ChatMessageList().update(node);
}

ValueStream<QList<ChatMessageModel>> FirebaseChatService::watchMessages(const QString& roomId)
{
    // One list per stream, shared by its listeners: a message is read once
    // however many listen.
    const auto list = std::make_shared<ChatMessageList>();
    // The lambda holds its own share of the list, which therefore outlives this call and keeps the
    // messages already read from one update to the next.
    return {_rest.watchQuery(_msgPath(roomId), DatabaseQuery{.limitToLast = maxListedMessages}, seconds(2)),
            [list](const Json* node) { return list->update(node); }};
}

} // namespace quorvel
