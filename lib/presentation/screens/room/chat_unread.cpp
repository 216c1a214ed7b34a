/*
 * Counts the messages others sent after a stored instant, live from the room's message stream.
 * follow() picks the stream when the container or the room changes, and setReading moves the
 * instant. The count itself is not stored: count() works it out afresh, so the signals only tell
 * readers to ask again.
 */
#include "presentation/screens/room/chat_unread.h"

#include <algorithm>

namespace quorvel {

ChatUnread::ChatUnread(QObject* parent) : QObject(parent) {}

void ChatUnread::setContainer(ProviderContainer* container)
{
    if (m_container == container)
        return;
    m_container = container;
    follow();
}

void ChatUnread::setRoomId(const QString& roomId)
{
    if (m_roomId == roomId)
        return;
    m_roomId = roomId;
    follow();
}

void ChatUnread::setUserId(const QString& userId)
{
    if (m_userId == userId)
        return;
    m_userId = userId;
    Q_EMIT countChanged();
}

void ChatUnread::setReading(bool reading)
{
    if (m_reading == reading)
        return;
    m_reading = reading;
    m_seenUpTo = Instant{};
    // The newest sending instant is searched for, so the list's order does not matter. With
    // messages of 10:00 and 10:05 the mark is 10:05, and countAfter's strict comparison leaves
    // both out.
    if (const QList<ChatMessageModel>* shown = messages()) {
        for (const ChatMessageModel& message : *shown)
            m_seenUpTo = std::max(m_seenUpTo, message.sendingInstant());
    }
    Q_EMIT countChanged();
}

int ChatUnread::count() const
{
    const QList<ChatMessageModel>* current = messages();
    return m_reading || !current ? 0 : countAfter(*current, m_seenUpTo, m_userId);
}

int ChatUnread::countAfter(const QList<ChatMessageModel>& messages, Instant seenUpTo, const QString& userId)
{
    return int(std::ranges::count_if(messages, [&](const ChatMessageModel& message) {
        return message.senderId != userId && message.sendingInstant() > seenUpTo;
    }));
}

void ChatUnread::follow()
{
    // Otherwise the former room's messages would still raise countChanged.
    if (m_stream)
        m_stream->disconnect(this);
    m_stream = m_container && !m_roomId.isEmpty() ? &m_container->chatMessagesProvider(m_roomId) : nullptr;
    if (m_stream)
        connect(m_stream, &StreamEntrySignals::changed, this, &ChatUnread::countChanged);
    Q_EMIT followChanged();
    Q_EMIT countChanged();
}

const QList<ChatMessageModel>* ChatUnread::messages() const
{
    if (!m_stream || m_stream->isLoading())
        return nullptr;
    return &*m_stream->value();
}

} // namespace quorvel
