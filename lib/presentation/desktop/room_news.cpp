/*
 * Turns successive values of a room's chat and record streams into short texts about what is new.
 * Each stream's changed signal leads to a handler that compares the current value with the one
 * kept from the last reading, emits arrived() for the differences, then keeps the new value. The
 * comparisons are static functions without state, so they can be used on plain lists and records.
 */
#include "presentation/desktop/room_news.h"

#include "presentation/providers/provider_container.h"

#include <QHash>
#include <QStringBuilder>

namespace quorvel {

RoomNews::RoomNews(ProviderContainer& container, QString roomId, QString userId, QObject* parent)
    : QObject(parent), m_container(container), m_roomId(std::move(roomId)), m_userId(std::move(userId))
{
    // Both handlers ask the container again for these streams by the same room id, so the id must
    // stay as it is.
    ChatMessagesStream& messages = container.chatMessagesProvider(m_roomId);
    RoomStream& room = container.roomStreamProvider(m_roomId);
    connect(&messages, &StreamEntrySignals::changed, this, &RoomNews::onMessages);
    connect(&room, &StreamEntrySignals::changed, this, &RoomNews::onRoom);
    // What is there already is the starting point, not news.
    onMessages();
    onRoom();
}

QList<ChatMessageModel> RoomNews::newLines(const QList<ChatMessageModel>& current, const QSet<QString>& seen,
                                           const QString& userId)
{
    QList<ChatMessageModel> lines;
    for (const ChatMessageModel& message : current) {
        // The user's own lines are left out even when their id has not been seen.
        if (message.type == MessageType::text && message.senderId != userId && !seen.contains(message.id))
            lines.append(message);
    }
    return lines;
}

QStringList RoomNews::changes(const RoomModel& before, const RoomModel& after, const QString& userId)
{
    // Starts as everyone who was there and loses each one still present, so what remains has left.
    // From a and b to b and c, b is taken out, c is new and a is left over.
    QHash<QString, QString> namesBefore;
    for (const ParticipantModel& participant : before.participants)
        namesBefore.insert(participant.id, participant.name);
    QStringList texts;
    // The host's name is written apart from its id: the roster has it at once.
    QString newHostName = after.hostName;
    for (const ParticipantModel& participant : after.participants) {
        if (participant.id == after.hostId)
            newHostName = participant.name;
        // remove() does two things: it strikes the member off the list of the departed and tells
        // whether it was there before.
        if (!namesBefore.remove(participant.id) && participant.id != userId)
            texts.append(participant.name % u" a rejoint la salle");
    }
    // A hash has no set order, so several departures at once may be told in any order.
    for (auto gone = namesBefore.cbegin(); gone != namesBefore.cend(); ++gone) {
        if (gone.key() != userId)
            texts.append(gone.value() % u" a quitté la salle");
    }
    // Gaining a first host, or having none for a while, is not told as a change of hands.
    if (!before.hostId.isEmpty() && !after.hostId.isEmpty() && before.hostId != after.hostId) {
        texts.append(after.hostId == userId ? QStringLiteral("Vous êtes maintenant l'hôte")
                                            : newHostName % u" est maintenant l'hôte");
    }
    return texts;
}

void RoomNews::onMessages()
{
    const std::optional<QList<ChatMessageModel>>& current = m_container.chatMessagesProvider(m_roomId).value();
    if (!current)
        return;
    // Unset until a first list is read, which then fills it without news.
    if (m_seenIds) {
        for (const ChatMessageModel& line : newLines(*current, *m_seenIds, m_userId))
            Q_EMIT arrived(line.senderName % u" : " % line.content, true);
    }
    // Only the listed lines can come back: an older one has left the list for good.
    m_seenIds.emplace();
    for (const ChatMessageModel& message : *current)
        m_seenIds->insert(message.id);
}

void RoomNews::onRoom()
{
    // The outer optional is empty while the stream has no value, the inner one when that value
    // holds no room.
    const std::optional<std::optional<RoomModel>>& current = m_container.roomStreamProvider(m_roomId).value();
    // A room that cannot be read for a moment has not been emptied.
    if (!current || !*current)
        return;
    if (m_lastRoom) {
        for (const QString& text : changes(*m_lastRoom, **current, m_userId))
            Q_EMIT arrived(text, false);
    }
    // Kept through unreadable moments, so the next readable record is compared with the last one
    // that was, and changes made meanwhile are still told.
    m_lastRoom = **current;
}

} // namespace quorvel
