/*
 * Stateless functions that derive a chat bubble's colours, time label and place in its sender's
 * group from the message data and whether the user wrote it.
 */
#include "presentation/widgets/chat_rules.h"

#include "core/constants/app_theme.h"
#include "presentation/widgets/stable_hash.h"

#include <array>

namespace quorvel::chat_rules {

QColor nameColor(const QString& senderId)
{
    // The hash modulo 5 picks the slot, so reordering or resizing this array gives existing
    // senders other colours.
    static constexpr std::array<QRgb, 5> colors = {0xFF00D4AA, 0xFF9D97FF, 0xFFFF6B6B, 0xFF5EE7B7, 0xFFFFBE5E};
    return QColor::fromRgba(colors[stableHash(senderId) % colors.size()]);
}

QString timeText(Instant sentAt)
{
    // "yyyy-MM-ddTHH:mm:ss.fff" in local time.
    return formatLocalDateTime(sentAt).mid(11, 5);
}

bool startsGroup(const QList<ChatMessageModel>& messages, qsizetype index)
{
    const ChatMessageModel& message = messages.at(index);
    if (message.type == MessageType::system)
        return false;
    // Has to come before the lookup below, which would otherwise ask for index -1.
    if (index == 0)
        return true;
    const ChatMessageModel& previous = messages.at(index - 1);
    return previous.type == MessageType::system || previous.senderId != message.senderId;
}

QColor bubbleColor(bool own)
{
    return QColor::fromRgba(own ? palette::violet : palette::fieldFill);
}

QColor bubbleTextColor(bool own)
{
    return own ? QColor(Qt::white) : QColor::fromRgba(palette::onSurface);
}

} // namespace quorvel::chat_rules
