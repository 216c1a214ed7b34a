/*
 * Follows one room's record stream and the user session, and answers the getters from their
 * current values without keeping a copy. A change of container or room id goes through follow(),
 * which swaps the stream and announces the room again. The room getters go through room(), so they
 * share one test for a record being there.
 */
#include "presentation/screens/room/room_live_data.h"

#include "data/services/user_session_notifier.h"
#include "presentation/widgets/widget_rules.h"

#include <algorithm>

namespace quorvel {

RoomLiveData::RoomLiveData(QObject* parent) : QObject(parent) {}

void RoomLiveData::setContainer(ProviderContainer* container)
{
    if (m_container == container)
        return;
    // The old container may outlive this switch; left connected, its session would still announce
    // user id changes here.
    if (m_container)
        m_container->userSessionProvider().disconnect(this);
    m_container = container;
    if (m_container)
        connect(&m_container->userSessionProvider(), &UserSessionNotifier::changed, this, &RoomLiveData::userIdChanged);
    Q_EMIT containerChanged();
    Q_EMIT userIdChanged();
    follow();
}

void RoomLiveData::setRoomId(const QString& roomId)
{
    if (m_roomId == roomId)
        return;
    m_roomId = roomId;
    Q_EMIT roomIdChanged();
    follow();
}

void RoomLiveData::follow()
{
    // Dropped before the pointer is replaced, or the previous room's updates would keep raising
    // roomChanged.
    if (m_stream)
        m_stream->disconnect(this);
    // Both setters end here, so they may come in either order: the stream is taken once container
    // and id are both set.
    m_stream = m_container && !m_roomId.isEmpty() ? &m_container->roomStreamProvider(m_roomId) : nullptr;
    if (m_stream)
        connect(m_stream, &StreamEntrySignals::changed, this, &RoomLiveData::roomChanged);
    // Emitted even without a stream, so that readers drop the previous room's values.
    Q_EMIT roomChanged();
}

const RoomModel* RoomLiveData::room() const
{
    // Null covers no stream, a stream still loading and a record that is absent; loading() tells
    // the first two from the last. The pointer leads into the stream's own value, so callers read
    // it at once and do not keep it.
    if (!m_stream || m_stream->isLoading() || !m_stream->value()->has_value())
        return nullptr;
    return &**m_stream->value();
}

bool RoomLiveData::loading() const
{
    // Having no stream yet counts as loading too, not as an absent room.
    return !m_stream || m_stream->isLoading();
}

bool RoomLiveData::hasRoom() const
{
    return room() != nullptr;
}

QVariantList RoomLiveData::participants() const
{
    const RoomModel* current = room();
    return current ? WidgetRules::participantEntries(current->participants) : QVariantList();
}

QString RoomLiveData::hostId() const
{
    const RoomModel* current = room();
    return current ? current->hostId : QString();
}

int RoomLiveData::participantCount() const
{
    const RoomModel* current = room();
    return current ? int(current->participants.size()) : 0;
}

QString RoomLiveData::userId() const
{
    if (!m_container)
        return {};
    const std::optional<UserSessionModel>& session = m_container->userSessionProvider().state();
    return session ? session->id : QString();
}

QStringList RoomLiveData::participantNames() const
{
    QStringList names;
    if (const RoomModel* current = room()) {
        for (const ParticipantModel& participant : current->participants)
            names.append(participant.name);
    }
    return names;
}

QStringList RoomLiveData::namesOf(const QStringList& ids) const
{
    const RoomModel* current = room();
    QStringList names;
    for (const QString& id : ids) {
        // The id is the fallback, so the result has one name per id, duplicates included, and
        // positions still correspond.
        QString name = id;
        if (current) {
            const auto found = std::find_if(current->participants.cbegin(), current->participants.cend(),
                                            [&id](const ParticipantModel& p) { return p.id == id; });
            if (found != current->participants.cend())
                name = found->name;
        }
        names.append(name);
    }
    return names;
}

} // namespace quorvel
