#pragma once

#include "data/models/chat_message_model.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>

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

// The longest message, in UTF-16 code units, as the chat service takes it.
inline constexpr qsizetype maxLength = 500;
// The counter shows from this length on.
inline constexpr qsizetype counterFrom = 450;
inline constexpr QStringView tooLongText = u"Message trop long (max 500)";

// "480/500" from counterFrom characters on; empty below.
QString lengthCounter(qsizetype length);

// An edit of the input, kept within maxLength: what was typed or pasted is
// shortened (never what was there before it, nor half of a surrogate pair),
// with the caret at the end of what was kept.
struct LimitedEdit {
    QString text;
    qsizetype cursor = 0;
    bool cut = false;
};
LimitedEdit limitEdit(const QString& before, const QString& after);

// A link in a message: https:// and quorvel:// only, ending before white
// space, before trailing punctuation and before a closing bracket it did not
// open. Anything else (javascript:, file:, http:) stays text.
struct Link {
    qsizetype start = 0;
    qsizetype length = 0;
    QUrl url;

    friend bool operator==(const Link&, const Link&) = default;
};
QList<Link> links(const QString& text);

} // namespace chat_rules

} // namespace quorvel
