#pragma once

#include "data/models/chat_message_model.h"

#include <QColor>
#include <QList>
#include <QString>

namespace quorvel {

// How the chat panel draws its messages, in one place the tests reach.
namespace chat_rules {

// The colour of a sender's name: the same sender id gets the same colour of
// the five-colour palette on every client.
QColor nameColor(const QString& senderId);

// "HH:mm" of the sending instant in this machine's local time.
QString timeText(Instant sentAt);

// Whether the message at `index` starts a group: the first message, one after
// another sender's message, and one after a notice. Notices never do.
bool startsGroup(const QList<ChatMessageModel>& messages, qsizetype index);

// Bubble fill and text colour: the accent with white for the user's own
// messages, the field fill with the main text colour for other people's.
QColor bubbleColor(bool own);
QColor bubbleTextColor(bool own);

} // namespace chat_rules

} // namespace quorvel
