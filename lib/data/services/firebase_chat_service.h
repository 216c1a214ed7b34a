#pragma once

#include "core/database/value_stream.h"
#include "core/errors/result.h"
#include "data/models/chat_message_model.h"
#include "data/services/chat_message_list.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace quorvel {

class FirebaseRestService;

// Sends a room's chat messages and follows them as an ordered list. Holds
// nothing but the REST client; never throws to its callers.
class FirebaseChatService {
public:
    static constexpr qsizetype maxContentLength = 500; // UTF-16 code units, after trimming
    static constexpr qsizetype maxListedMessages = ChatMessageList::maxMessages;

    explicit FirebaseChatService(FirebaseRestService& rest) : _rest(rest) {}

    // The content as stored: trimmed (empty: nothing to send), or a Failure
    // with a PlainException when it is too long.
    static Result<QString> checkedContent(const QString& content);

    // Failures carry a PlainException.
    QCoro::Task<Result<void>> sendMessage(QString content, QString roomId, QString senderId, QString senderName,
                                          MessageType type = MessageType::text);
    // A notice from the application; its outcome is dropped.
    QCoro::Task<> sendSystemMessage(QString content, QString roomId);
    // The room's messages, oldest first, at most the latest 100: the stream
    // and its polls ask the database for the latest 100 only, and each
    // message is read once, when it arrives.
    ValueStream<QList<ChatMessageModel>> watchMessages(const QString& roomId);

    static QString _msgPath(const QString& roomId);
    // Turns the content of a room's message node (null: none) into the
    // listed messages, reading every message.
    static QList<ChatMessageModel> _messagesFrom(const Json* node);
    static QList<ChatMessageModel> _messagesFrom(const std::optional<Json>& node)
    {
        return _messagesFrom(node ? &*node : nullptr);
    }

private:
    FirebaseRestService& _rest;
};

} // namespace quorvel
