#include "presentation/app/startup.h"

#include "config/database_config.h"
#include "config/saved_server.h"
#include "core/constants/app_theme.h"
#include "core/database/firebase_rest_service.h"
#include "core/player/mpv_player.h"
#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"
#include "presentation/app/launch_handover.h"
#include "presentation/app/launch_options.h"
#include "presentation/app/single_instance.h"
#include "presentation/app/window_memory.h"
#include "presentation/desktop/desktop_integration.h"
#include "presentation/headless/headless_participant.h"
#include "presentation/headless/process_channels.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/home/home_screen_state.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QThread>
#include <QTranslator>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace quorvel {

namespace {

// Written at once, so that a reader of the stream sees each piece as it comes.
// An empty text has no storage: fwrite must not be handed its null pointer.
void print(std::FILE* stream, QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    std::fwrite(bytes.data(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

int report(const LaunchExit& exit)
{
    print(stdout, exit.standardOutput.toUtf8());
    print(stderr, exit.standardError.toUtf8());
    return exit.code;
}

// Creates and initialises one libmpv engine so that a broken library stops
// start-up here, before any window exists.
bool mediaEngineWorks()
{
    try {
        const MpvHandle engine({});
        return true;
    } catch (const MpvError& e) {
        AppLogger::error(QStringLiteral("libmpv"), QString::fromUtf8(e.what()));
        return false;
    }
}

// Drills cannot wait the minutes a room gives an unanswering member or a
// silent stream: QUORVEL_TIME_DIVISOR=10 makes those waits ten times shorter.
// The database's keep-alives must then come as much sooner (quorvel-db
// --keepalive).
double timeDivisor()
{
    bool ok = false;
    const double divisor = qEnvironmentVariable("QUORVEL_TIME_DIVISOR").toDouble(&ok);
    return ok && divisor >= 1 ? divisor : 1;
}

std::chrono::milliseconds shortened(std::chrono::milliseconds period)
{
    return std::chrono::milliseconds(std::int64_t(double(period.count()) / timeDivisor()));
}

ProviderContainer::Options containerOptions()
{
    return {.presenceLimits = PresenceLimits{}.shortenedBy(timeDivisor())};
}

void logConfiguration(const DatabaseConfig& config)
{
    AppLogger::info(config.originLine());
    if (config.isConfigured()) {
        AppLogger::info(u"✅ Firebase configuré → " % config.projectId);
        return;
    }
    AppLogger::warning(QStringLiteral("╔══════════════════════════════════════════════════════════╗\n"
                                      "║  ⚠️  Firebase non configuré !                           ║\n"
                                      "║  → Ouvrir lib/config/firebase_config               ║\n"
                                      "║  → Remplir apiKey, realtimeDatabaseUrl, projectId       ║\n"
                                      "╚══════════════════════════════════════════════════════════╝\n"));
}

// Once the application object exists: the media engine must work, then the
// configuration is reported and the process's one database client made with
// it; nothing when the media engine does not work.
FirebaseRestService* startServices(const DatabaseConfig& config)
{
    // libmpv may probe SDL's audio output, and SDL then takes SIGINT and
    // SIGTERM for itself while it is loaded: a termination sent meanwhile
    // would be swallowed and the process would run on.
    qputenv("SDL_NO_SIGNAL_HANDLERS", "1");
    prepareMpvLocale();
    if (!mediaEngineWorks())
        return nullptr;
    logConfiguration(config);
    FirebaseRestSettings settings{.server = config.server};
    if (timeDivisor() > 1) {
        AppLogger::warning(u"Délais de présence et de flux raccourcis ÷" % QString::number(timeDivisor()));
        settings.streamSilenceLimit = shortened(settings.streamSilenceLimit);
        settings.streamRetryFirst = shortened(settings.streamRetryFirst);
        settings.streamRetryLongest = shortened(settings.streamRetryLongest);
    }
    // Never destroyed: watches and requests may still refer to it while the
    // application shuts down. Held by a static so that it stays reachable,
    // which leak checkers tell from a leak.
    static FirebaseRestService* const client = new FirebaseRestService(std::move(settings));
    return client;
}

bool asksForEntry(const RoomEntryRequest& entry)
{
    return !entry.name.isEmpty() || entry.videoPath || entry.action != RoomEntryRequest::Action::None ||
           !entry.code.isEmpty();
}

// The socket of the one window for this user's settings and this database.
QString instanceName(const LaunchOptions& options)
{
    const QString databaseOverride = options.databaseUrl.value_or(qEnvironmentVariable("QUORVEL_DATABASE_URL"));
    return SingleInstance::socketName(QSettings().fileName(), databaseOverride);
}

// Unminimised, raised and given the keyboard, as a click in the task bar would.
void bringToFront(QWindow* window)
{
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

int runWindowed(int& argc, char** argv, const LaunchOptions& options, const DatabaseConfig& config)
{
    prepareGraphics();
    QGuiApplication app(argc, argv);
    SingleInstance instance;
    if (!options.newInstance) {
        const QString name = instanceName(options);
        if (SingleInstance::handOver(name, HandedLaunch::of(options).toMessage())) {
            AppLogger::info(QStringLiteral("Remis à la fenêtre Quorvel déjà ouverte"));
            return 0;
        }
        // Without its socket the window still works, as one among others.
        instance.listen(name);
    }
    FirebaseRestService* const rest = startServices(config);
    if (!rest)
        return 1;
    // Declared before the engine, so every screen is gone before the services.
    ProviderContainer container(*rest, containerOptions());
    HomeScreenState home(container);
    LaunchHandover handover(home);
    QObject::connect(&instance, &SingleInstance::received, &handover, &LaunchHandover::take);
    QQmlApplicationEngine engine;
    prepareQuick(engine);

    QVariantMap properties = windowProperties(container, home);
    properties.insert(WindowMemory::initialPlacement());
    properties.insert(QStringLiteral("handover"), QVariant::fromValue(&handover));
    engine.setInitialProperties(properties);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Quorvel/presentation/app/QuorvelApp.qml")));
    auto* const window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QWindow*>(engine.rootObjects().first());
    DesktopIntegration desktop(container, window, {.notificationSound = DesktopIntegration::soundWanted()});
    QObject::connect(&home, &HomeScreenState::roomOpened, &desktop, &DesktopIntegration::setRoom);
    std::optional<WindowMemory> memory;
    if (window) {
        memory.emplace(*window, home);
        QObject::connect(&handover, &LaunchHandover::frontRequested, window, [window] { bringToFront(window); });
    }
    // Told to end, the window closes as its close button does: a second
    // request does not wait for the room to be left.
    TerminationRequests termination;
    QObject::connect(&termination, &TerminationRequests::requested, &app, [&engine, requests = 0]() mutable {
        if (++requests > 1 || engine.rootObjects().isEmpty())
            QCoreApplication::exit(1);
        else
            QMetaObject::invokeMethod(engine.rootObjects().first(), "quit");
    });
    if (asksForEntry(options.entry) && window)
        startDetached(home.submit(options.entry), QStringLiteral("submit"));
    const int code = QGuiApplication::exec();
    if (memory)
        memory->save();
    return code;
}

int runHeadless(int& argc, char** argv, const LaunchOptions& options, const DatabaseConfig& config)
{
    // Standard output carries the events alone.
    AppLogger::useStandardError();
    QCoreApplication app(argc, argv);
    FirebaseRestService* const rest = startServices(config);
    if (!rest)
        return HeadlessParticipant::Failed;

    ProviderContainer container(*rest, containerOptions());
    HomeScreenState home(container);
    HeadlessParticipant participant(home, options.entry, PlayerOutputs{.picture = false, .sound = options.audio},
                                    [](const QByteArray& line) { print(stdout, line); });
    participant.setPlaylistFolders(options.folders);
    StandardInputLines input;
    TerminationRequests termination;
    QObject::connect(&input, &StandardInputLines::lineRead, &participant, &HeadlessParticipant::handleLine);
    // The first request leaves the room properly; another one does not wait for that.
    QObject::connect(&termination, &TerminationRequests::requested, &participant,
                     [&participant, requests = 0]() mutable {
                         if (++requests == 1)
                             participant.leave();
                         else
                             QCoreApplication::exit(HeadlessParticipant::Failed);
                     });
    QObject::connect(&participant, &HeadlessParticipant::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    participant.start();
    return QCoreApplication::exec();
}

constexpr const char* softwareRasteriserThreads = "LP_NUM_THREADS";

} // namespace

void prepareGraphics()
{
    // The video item shows its picture as an OpenGL texture, so Qt Quick must
    // use OpenGL; this has to be chosen before the application object exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    // Mesa's software rasteriser starts a thread per core, each woken for
    // every frame: this window needs a few, and more cost processor time and
    // memory for nothing. GPU drivers ignore it; a value already set stays.
    if (!qEnvironmentVariableIsSet(softwareRasteriserThreads))
        qputenv(softwareRasteriserThreads, QByteArray::number(std::min(4, QThread::idealThreadCount())));
}

QVariantMap windowProperties(ProviderContainer& container, HomeScreenState& home)
{
    return {{QStringLiteral("container"), QVariant::fromValue<QObject*>(&container)},
            {QStringLiteral("homeState"), QVariant::fromValue(&home)}};
}

void prepareQuick(QQmlEngine& engine)
{
    AppTheme::installFonts();
    // Every control is drawn by our own components over the plain style.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The interface is French whatever the system's language, Qt's own words
    // too (the file dialog's buttons).
    auto* qtWords = new QTranslator(QCoreApplication::instance());
    if (qtWords->load(QLocale(QLocale::French), QStringLiteral("qt"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtWords);
    else
        AppLogger::warning(QStringLiteral("Traductions de Qt introuvables"));
    // Qt 6.4 does not look for modules in the resources by itself; ours is at qrc:/Quorvel.
    engine.addImportPath(QStringLiteral("qrc:/"));
}

int runApplication(int& argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const std::variant<LaunchOptions, LaunchExit> launch = parseLaunchOptions(arguments);
    if (const auto* exit = std::get_if<LaunchExit>(&launch))
        return report(*exit);
    const LaunchOptions& options = std::get<LaunchOptions>(launch);

    // Standard output carries the events alone, from the first line logged.
    if (options.headless)
        AppLogger::useStandardError();
    // Before the first QSettings: they are the user's settings of this application.
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
    const std::variant<DatabaseConfig, QString> config =
        DatabaseConfig::resolve({.urlOption = options.databaseUrl,
                                 .apiKeyFile = options.apiKeyFile,
                                 .invite = options.invite,
                                 .environment = QProcessEnvironment::systemEnvironment(),
                                 .saved = savedServer::load()});
    if (const auto* reason = std::get_if<QString>(&config))
        return report(LaunchExit::usageError(*reason));

    return options.headless ? runHeadless(argc, argv, options, std::get<DatabaseConfig>(config))
                            : runWindowed(argc, argv, options, std::get<DatabaseConfig>(config));
}

} // namespace quorvel
