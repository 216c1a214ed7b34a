// The application's room screen, alone in a window, on a fresh room of a given
// database: it opens a clip, plays it as soon as the player is ready, prints
// "playing" once the player reports playback, and runs until terminated. The
// playback benchmark measures this process against a plain mpv.
//
// It is the application's own code path for a room (the same module, start-up
// preparation, coordinator, engine and screen); only the home screen, which
// needs a person and a file dialog, is left out.
#include "core/database/firebase_rest_service.h"
#include "core/errors/app_exception.h"
#include "core/player/mpv_player.h"
#include "core/player/video_duration_probe.h"
#include "core/utils/detached_task.h"
#include "data/services/firebase_room_service.h"
#include "data/services/user_session_notifier.h"
#include "presentation/app/startup.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/room/room_screen_state.h"
#include "room_screen_window.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;

namespace {

// Signs in, creates a room for the clip and shows its screen, playing.
class PlaybackSession : public QObject {
public:
    PlaybackSession(QQmlEngine& engine, FirebaseRestService& rest, QString clip)
        : m_engine(engine), m_container(rest, {}), m_clip(std::move(clip))
    {}

    // Ends the program with status 1 when the room cannot be opened.
    QCoro::Task<> start()
    {
        try {
            co_await open();
        } catch (...) {
            const QByteArray error = exceptionText(std::current_exception()).toUtf8();
            std::fprintf(stderr, "cannot open the room: %s\n", error.constData());
            QCoreApplication::exit(1);
        }
    }

private:
    QCoro::Task<> open()
    {
        UserSessionNotifier& sessions = m_container.userSessionProvider();
        co_await sessions.signIn(QStringLiteral("Bench"));
        const UserSessionModel session = *sessions.state();
        const auto duration = co_await probeVideoDuration(m_clip);
        const Result<RoomModel> created = co_await m_container.firebaseRoomServiceProvider().createRoom(
            session.id, session.name, duration, QStringLiteral("0000000000000000"));
        const RoomModel room = created.data();
        sessions.updateRoomInfo(true, room.id);

        m_state = std::make_unique<RoomScreenState>(m_container, room, m_clip);
        connect(m_state.get(), &RoomScreenState::playerReadyChanged, this, [this] {
            connect(m_state->video(), &VideoControllerBinding::playingChanged, this, [this] { reportPlaying(); });
            m_state->togglePlayPause();
        });
        m_window = showRoomScreen(m_engine, *m_state, m_container, QSize(1280, 720));
    }

    void reportPlaying()
    {
        if (m_reported || !m_state->video()->playing())
            return;
        m_reported = true;
        std::puts("playing");
        std::fflush(stdout);
    }

    QQmlEngine& m_engine;
    ProviderContainer m_container;
    const QString m_clip;
    std::unique_ptr<RoomScreenState> m_state;
    // Destroyed before the state it shows.
    std::unique_ptr<QQuickWindow> m_window;
    bool m_reported = false;
};

} // namespace

int main(int argc, char** argv)
{
    prepareGraphics();
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    prepareQuick(engine);
    prepareMpvLocale();

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("db"), QStringLiteral("Database base URL."), QStringLiteral("url")});
    parser.addPositionalArgument(QStringLiteral("clip"), QStringLiteral("The video file to play."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1 || !parser.isSet(QStringLiteral("db")))
        parser.showHelp(2);

    FirebaseRestService rest(
        FirebaseRestSettings{.server = {parser.value(QStringLiteral("db")), QStringLiteral("bench")}});
    PlaybackSession session(engine, rest, parser.positionalArguments().constFirst());
    startDetached(session.start(), QStringLiteral("playback session"));
    return QGuiApplication::exec();
}
