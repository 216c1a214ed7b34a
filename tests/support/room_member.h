/*
 * Builds one participant in a fixed order: sign-in gives the session whose id and name enter the
 * room, and that room then goes to the screen state with the fake player. Each request is waited
 * for through waitForTask, so one that fails or takes too long throws out of the constructor.
 */
#pragma once

#include "core/database/firebase_rest_service.h"
#include "data/services/firebase_room_service.h"
#include "data/services/user_session_notifier.h"
#include "fake_video_controller.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/room/room_screen_state.h"
#include "task_wait.h"

#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

// One user with a room screen open on a scripted player: signed in, in a room
// they created or joined, the coordinator started. Heartbeats every 200 ms.
struct RoomMember {
    static constexpr std::chrono::milliseconds videoDuration{3'600'000};

    RoomMember(quorvel::FirebaseRestService& rest, const QString& name,
               std::optional<quorvel::RoomModel> joined = std::nullopt, bool gated = false,
               quorvel::PresenceLimits presence = {})
        : container(rest, {.heartbeatPeriod = std::chrono::milliseconds(200), .presenceLimits = presence})
    {
        waitForTask(container.userSessionProvider().signIn(name));
        const quorvel::UserSessionModel& session = *container.userSessionProvider().state();
        auto& rooms = container.firebaseRoomServiceProvider();
        const QString hash = QStringLiteral("hash");
        room = joined ? waitForTask(rooms.joinRoom(joined->code, session.id, session.name, videoDuration, hash)).data()
                      : waitForTask(rooms.createRoom(session.id, session.name, videoDuration, hash)).data();
        // The first argument is true when `joined` is empty, that is, when this member created the
        // room.
        container.userSessionProvider().updateRoomInfo(!joined, room.id);

        auto controller = std::make_unique<FakeVideoController>(videoDuration);
        player = controller.get();
        if (gated)
            player->gate.emplace();
        // The factory empties a local captured by reference, so it can hand over the player once,
        // before this constructor returns.
        state =
            std::make_unique<quorvel::RoomScreenState>(container, room, QStringLiteral("film.mkv"),
                                                       [&controller](const QString&) { return std::move(controller); });
        state->initState();
    }

    void waitReady()
    {
        // On a timeout the macro leaves this function, so the commands stay uncleared.
        QTRY_VERIFY(state->playerReady());
        player->commands.clear();
    }

    quorvel::ProviderContainer container;
    quorvel::RoomModel room;
    FakeVideoController* player = nullptr;
    // Declared after the container, so it is destroyed before it.
    std::unique_ptr<quorvel::RoomScreenState> state;
};
