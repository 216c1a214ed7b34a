/*
 * Hands out the application's shared services as references, building them lazily on top of the
 * one REST client. Accessors pass a slot and a factory to built(), which runs the factory only
 * while the slot is empty. Factories may call other accessors, so asking for the sync engine also
 * builds the clock it reads, and asking for a room's stream builds the room service. Room, chat
 * and playlist streams sit in maps keyed by room id. Nothing is released before the container
 * itself goes, so the references stay valid until then.
 */
#include "presentation/providers/provider_container.h"

#include "core/database/database_clock.h"
#include "core/database/firebase_rest_service.h"
#include "data/services/file_hash_service.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/firebase_room_service.h"
#include "data/services/playlist_service.h"
#include "data/services/presence/presence_service.h"
#include "data/services/sync/start_wait_service.h"
#include "data/services/sync/sync_engine_service.h"
#include "data/services/user_session_notifier.h"
#include "data/services/user_session_service.h"
#include "presentation/providers/video_state_notifier.h"

namespace quorvel {

namespace {

// The slot is filled only once make() has returned, so a factory that throws leaves it empty and
// the next call tries again. A factory must not ask for its own slot: it would still find it empty
// and recurse without end. There is no lock, so callers have to share one thread.
template <class T, class Make>
T& built(std::unique_ptr<T>& slot, Make make)
{
    if (!slot)
        slot = make();
    return *slot;
}

} // namespace

ProviderContainer::ProviderContainer(FirebaseRestService& rest, Options options, QObject* parent)
    : QObject(parent), m_rest(rest), m_options(options)
{}

// Members are then destroyed in reverse order of declaration: streams before the services that
// supplied them, the engine before its clock, the session notifier before its session service.
// Keep that order in the header when adding a member.
ProviderContainer::~ProviderContainer()
{
    // The engine's dispose does not suspend: it has finished when this returns.
    if (m_syncEngine)
        m_syncEngine->dispose();
}

FirebaseRoomService& ProviderContainer::firebaseRoomServiceProvider()
{
    return built(m_roomService, [this] { return std::make_unique<FirebaseRoomService>(m_rest); });
}

FirebaseChatService& ProviderContainer::firebaseChatServiceProvider()
{
    return built(m_chatService, [this] { return std::make_unique<FirebaseChatService>(m_rest); });
}

PresenceService& ProviderContainer::presenceServiceProvider()
{
    return built(m_presenceService, [this] { return std::make_unique<PresenceService>(m_rest); });
}

StartWaitService& ProviderContainer::startWaitServiceProvider()
{
    return built(m_startWaitService, [this] { return std::make_unique<StartWaitService>(m_rest); });
}

UserSessionService& ProviderContainer::userSessionServiceProvider()
{
    return built(m_sessionService, [] { return std::make_unique<UserSessionService>(); });
}

UserSessionNotifier& ProviderContainer::userSessionProvider()
{
    return built(m_session, [this] { return std::make_unique<UserSessionNotifier>(userSessionServiceProvider()); });
}

FileHashService& ProviderContainer::fileHashServiceProvider()
{
    return built(m_fileHashService, [] { return std::make_unique<FileHashService>(); });
}

PlaylistService& ProviderContainer::playlistServiceProvider()
{
    return built(m_playlistService, [&] { return std::make_unique<PlaylistService>(m_rest); });
}

ConnectionHealth& ProviderContainer::connectionHealthProvider()
{
    return m_rest.health();
}

DatabaseClock& ProviderContainer::databaseClockProvider()
{
    return built(m_databaseClock, [this] { return std::make_unique<DatabaseClock>(m_rest, m_options.localClock); });
}

SyncEngineService& ProviderContainer::syncEngineServiceProvider()
{
    return built(m_syncEngine, [this] {
        // The engine's callback keeps this reference. It stays good after a change of server
        // because the clock is told to forget, not replaced.
        DatabaseClock& clock = databaseClockProvider();
        return std::make_unique<SyncEngineService>(m_rest, m_options.heartbeatPeriod, [&clock] { return clock.now(); });
    });
}

VideoStateNotifier& ProviderContainer::videoStateProvider()
{
    return built(m_videoState, [] { return std::make_unique<VideoStateNotifier>(); });
}

ServerChoiceNotifier& ProviderContainer::serverChoiceProvider()
{
    return built(m_serverChoice, [this] {
        auto choice = std::make_unique<ServerChoiceNotifier>(m_rest);
        // The offsets measured were another database's clock.
        connect(choice.get(), &ServerChoiceNotifier::serverChanged, this, [this] {
            // Tests the slot instead of calling databaseClockProvider(), which would build a clock
            // that has nothing to forget.
            if (m_databaseClock)
                m_databaseClock->forget();
        });
        return choice;
    });
}

RoomStream& ProviderContainer::roomStreamProvider(const QString& roomId)
{
    // operator[] adds an empty slot for a new id, and std::map does not move its elements, so
    // references to earlier rooms' streams survive the insertion. Ids are compared exactly:
    // another letter case is another subscription.
    return built(m_roomStreams[roomId],
                 [&] { return std::make_unique<RoomStream>(firebaseRoomServiceProvider().watchRoom(roomId)); });
}

ChatMessagesStream& ProviderContainer::chatMessagesProvider(const QString& roomId)
{
    return built(m_chatStreams[roomId], [&] {
        return std::make_unique<ChatMessagesStream>(firebaseChatServiceProvider().watchMessages(roomId));
    });
}

PlaylistStream& ProviderContainer::playlistProvider(const QString& roomId)
{
    return built(m_playlistStreams[roomId],
                 [&] { return std::make_unique<PlaylistStream>(playlistServiceProvider().watchPlaylist(roomId)); });
}

} // namespace quorvel
