#include "presentation/startup.h"

#include "config/firebase_config.h"
#include "core/constants/app_theme.h"
#include "core/services/mpv_player.h"
#include "core/utils/app_logger.h"
#include "presentation/providers/provider_container.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

#include <clocale>

namespace quorvel {

namespace {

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

void logConfiguration()
{
    if (FirebaseConfig::isConfigured()) {
        AppLogger::info(u"✅ Firebase configuré → " % QString::fromUtf8(FirebaseConfig::projectId));
        return;
    }
    AppLogger::warning(QStringLiteral("╔══════════════════════════════════════════════════════════╗\n"
                                      "║  ⚠️  Firebase non configuré !                           ║\n"
                                      "║  → Ouvrir lib/config/firebase_config               ║\n"
                                      "║  → Remplir apiKey, realtimeDatabaseUrl, projectId       ║\n"
                                      "╚══════════════════════════════════════════════════════════╝\n"));
}

} // namespace

void prepareGraphics()
{
    // The video item renders through libmpv's OpenGL API, so Qt Quick must use
    // OpenGL; this has to be chosen before the application object exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

void prepareQuick(QQmlEngine& engine)
{
    // libmpv refuses to start unless numbers are formatted the C way, and
    // QGuiApplication has just set the locale from the environment.
    std::setlocale(LC_NUMERIC, "C");
    AppTheme::installFonts();
    // Every control is drawn by our own components over the plain style.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // Qt 6.4 does not look for modules in the resources by itself; ours is at qrc:/Quorvel.
    engine.addImportPath(QStringLiteral("qrc:/"));
}

int runApplication(int& argc, char** argv)
{
    prepareGraphics();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Quorvel"));
    // Declared before the engine, so every screen is gone before the services.
    ProviderContainer container;
    QQmlApplicationEngine engine;
    prepareQuick(engine);

    if (!mediaEngineWorks())
        return 1;

    logConfiguration();
    engine.setInitialProperties({{QStringLiteral("container"), QVariant::fromValue<QObject*>(&container)}});
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Quorvel/presentation/QuorvelApp.qml")));
    return QGuiApplication::exec();
}

} // namespace quorvel
