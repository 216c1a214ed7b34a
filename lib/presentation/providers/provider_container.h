#pragma once

#include "data/models/chat_message_model.h"
#include "data/models/playlist_model.h"
#include "data/models/room_model.h"
#include "data/services/chat_outbox.h"
#include "data/services/presence/presence_rules.h"
#include "presentation/providers/server_choice_notifier.h"
#include "presentation/providers/stream_entry.h"

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quorvel {

class ConnectionHealth;
class DatabaseClock;
class FileHashService;
class FirebaseChatService;
class FirebaseRestService;
class FirebaseRoomService;
class PlaylistService;
class PresenceService;
class StartWaitService;
class SyncEngineService;
class UserSessionNotifier;
class UserSessionService;
class VideoStateNotifier;

using RoomStream = StreamEntry<std::optional<RoomModel>>;
using ChatMessagesStream = StreamEntry<QList<ChatMessageModel>>;
using PlaylistStream = StreamEntry<std::optional<PlaylistModel>>;

// Every shared service and state of the application, each built on its first
// use and kept until the container goes. Screens are handed the container;
// nothing else builds services.
class ProviderContainer : public QObject {
    Q_OBJECT
    Q_PROPERTY(quorvel::ServerChoiceNotifier* server READ serverChoicePointer CONSTANT)

public:
    struct Options {
        // How often the host's engine asks for a heartbeat.
        std::chrono::milliseconds heartbeatPeriod = std::chrono::seconds(3);
        PresenceLimits presenceLimits;
        // This machine's wall clock, which the database's is read against.
        std::function<Instant()> localClock = &currentInstant;
        // Where a link clicked in the chat goes: the desktop's browser.
        std::function<void(const QUrl&)> openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
        // For each room's outbox of chat lines.
        ChatOutbox::Options chatOutbox;
    };

    // On the process's one REST client, which outlives the container.
    explicit ProviderContainer(FirebaseRestService& rest, Options options, QObject* parent = nullptr);
    // Ends the sync engine's session if the engine was ever built.
    ~ProviderContainer() override;

    FirebaseRestService& firebaseRestServiceProvider() { return m_rest; }
    // Whether the database answers: one for the process's one server.
    ConnectionHealth& connectionHealthProvider();
    FirebaseRoomService& firebaseRoomServiceProvider();
    FirebaseChatService& firebaseChatServiceProvider();
    PresenceService& presenceServiceProvider();
    StartWaitService& startWaitServiceProvider();
    UserSessionService& userSessionServiceProvider();
    UserSessionNotifier& userSessionProvider();
    FileHashService& fileHashServiceProvider();
    PlaylistService& playlistServiceProvider();
    SyncEngineService& syncEngineServiceProvider();
    DatabaseClock& databaseClockProvider();
    VideoStateNotifier& videoStateProvider();
    ServerChoiceNotifier& serverChoiceProvider();
    // One subscription per room id, for the container's life.
    RoomStream& roomStreamProvider(const QString& roomId);
    ChatMessagesStream& chatMessagesProvider(const QString& roomId);
    PlaylistStream& playlistProvider(const QString& roomId);

    const Options& options() const { return m_options; }

private:
    ServerChoiceNotifier* serverChoicePointer() { return &serverChoiceProvider(); }

    FirebaseRestService& m_rest;
    Options m_options;
    std::unique_ptr<FirebaseRoomService> m_roomService;
    std::unique_ptr<FirebaseChatService> m_chatService;
    std::unique_ptr<PresenceService> m_presenceService;
    std::unique_ptr<StartWaitService> m_startWaitService;
    std::unique_ptr<UserSessionService> m_sessionService;
    std::unique_ptr<UserSessionNotifier> m_session;
    std::unique_ptr<FileHashService> m_fileHashService;
    std::unique_ptr<PlaylistService> m_playlistService;
    std::unique_ptr<DatabaseClock> m_databaseClock;
    std::unique_ptr<SyncEngineService> m_syncEngine;
    std::unique_ptr<VideoStateNotifier> m_videoState;
    std::unique_ptr<ServerChoiceNotifier> m_serverChoice;
    std::map<QString, std::unique_ptr<RoomStream>> m_roomStreams;
    std::map<QString, std::unique_ptr<ChatMessagesStream>> m_chatStreams;
    std::map<QString, std::unique_ptr<PlaylistStream>> m_playlistStreams;
};

} // namespace quorvel
