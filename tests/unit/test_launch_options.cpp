// The command line: which runs it starts, which it refuses with what reason
// and code, and where the database settings come from.
#include "config/database_config.h"
#include "config/firebase_config.h"
#include "presentation/launch_options.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;

using Action = RoomEntryRequest::Action;

namespace {

QStringList command(const QString& line)
{
    return QStringList{QStringLiteral("quorvel")} + line.split(u' ', Qt::SkipEmptyParts);
}

// The first line of standard error: the reason.
QString reason(const LaunchExit& exit)
{
    return exit.standardError.section(u'\n', 0, 0);
}

} // namespace

class TestLaunchOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusedCombinations_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("reason");
        const auto row = [](const char* arguments, const char* reason) {
            QTest::newRow(arguments) << QString::fromUtf8(arguments) << QString::fromUtf8(reason);
        };
        row("--create --join ABC123 --name Al a.mkv",
            "quorvel : --create et --join s'excluent : choisissez l'un des deux.");
        row("--headless --name Al --create", "quorvel : --headless demande un fichier vidéo.");
        row("--headless --name Al a.mkv", "quorvel : --headless demande --create ou --join CODE.");
        row("--headless --create a.mkv", "quorvel : --create et --join demandent --name.");
        row("--join ABC123 --name Al", "quorvel : --create et --join demandent un fichier vidéo.");
        row("--audio --name Al --create a.mkv", "quorvel : --audio ne s'emploie qu'avec --headless.");
        row("a.mkv b.mkv", "quorvel : un seul fichier vidéo est attendu.");
        row("--frobnicate", "quorvel : option inconnue : --frobnicate.");
        row("--name", "quorvel : une option attend une valeur.");
        // The key has no option, and the refusal says where it goes instead.
        row("--api-key secret", "quorvel : la clé ne se donne pas sur la ligne de commande : utilisez "
                                "--api-key-file ou QUORVEL_API_KEY.");
    }

    void refusedCombinations()
    {
        QFETCH(QString, arguments);
        QFETCH(QString, reason);
        const auto parsed = parseLaunchOptions(command(arguments));
        const auto* exit = std::get_if<LaunchExit>(&parsed);
        QVERIFY(exit);
        QCOMPARE(exit->code, 2);
        QCOMPARE(::reason(*exit), reason);
        // The usage follows the reason; nothing goes to standard output.
        QVERIFY(exit->standardError.contains(launchUsage()));
        QVERIFY(exit->standardOutput.isEmpty());
    }

    void helpAndVersionEndTheRunSuccessfully()
    {
        for (const QString& help : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const auto parsed = parseLaunchOptions(command(help));
            QCOMPARE(std::get<LaunchExit>(parsed).code, 0);
            QCOMPARE(std::get<LaunchExit>(parsed).standardOutput, launchUsage());
        }
        const auto version = std::get<LaunchExit>(parseLaunchOptions(command(QStringLiteral("--version"))));
        QCOMPARE(version.code, 0);
        QCOMPARE(version.standardOutput, QStringLiteral("quorvel " QUORVEL_VERSION "\n"));
    }

    void helpExplainsEveryOption()
    {
        const QString usage = launchUsage();
        for (const char* option : {"--help", "--version", "--name NOM", "--create", "--join CODE", "--headless",
                                   "--audio", "--database-url URL", "--api-key-file FICHIER", "FICHIER"})
            QVERIFY2(usage.contains(QString::fromUtf8(option)), option);
    }

    void acceptedRuns()
    {
        const struct {
            QString arguments;
            bool headless;
            bool audio;
            RoomEntryRequest entry;
        } cases[] = {
            {{}, false, false, {}},
            // A file alone is chosen on the home screen, nothing pressed. A
            // relative path is taken from the working directory.
            {QStringLiteral("a.mkv"), false, false, {.videoPath = QDir::current().filePath(QStringLiteral("a.mkv"))}},
            {QStringLiteral("--name Alice --create /films/a.mkv"),
             false,
             false,
             {.name = QStringLiteral("Alice"), .action = Action::Create, .videoPath = QStringLiteral("/films/a.mkv")}},
            {QStringLiteral("--headless --audio --name Bob --join abc123 /b.mkv"),
             true,
             true,
             {.name = QStringLiteral("Bob"),
              .action = Action::Join,
              .code = QStringLiteral("abc123"),
              .videoPath = QStringLiteral("/b.mkv")}},
            // Single-dash long names and "=" values read the same.
            {QStringLiteral("-headless -name=Bob -join=XYZ789 /b.mkv"),
             true,
             false,
             {.name = QStringLiteral("Bob"),
              .action = Action::Join,
              .code = QStringLiteral("XYZ789"),
              .videoPath = QStringLiteral("/b.mkv")}},
        };
        for (const auto& c : cases) {
            const auto parsed = parseLaunchOptions(command(c.arguments));
            const auto* options = std::get_if<LaunchOptions>(&parsed);
            QVERIFY2(options, qPrintable(c.arguments));
            QCOMPARE(options->headless, c.headless);
            QCOMPARE(options->audio, c.audio);
            QCOMPARE(options->entry.name, c.entry.name);
            QCOMPARE(options->entry.action, c.entry.action);
            QCOMPARE(options->entry.code, c.entry.code);
            QCOMPARE(options->entry.videoPath, c.entry.videoPath);
        }
    }

    void databaseSettingsCommandLineOverEnvironmentOverBuild()
    {
        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("key"));
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("from-file\n");
        file.close();

        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUORVEL_DATABASE_URL"), QStringLiteral("http://10.0.0.2:8914"));
        environment.insert(QStringLiteral("QUORVEL_API_KEY"), QStringLiteral("from-environment"));
        const auto build = DatabaseConfig::buildDefaults();

        const struct {
            const char* name;
            DatabaseConfig::Sources sources;
            QString url;
            QString key;
        } cases[] = {
            {"build", {.environment = {}}, build.realtimeDatabaseUrl, build.apiKey},
            {"environment",
             {.environment = environment},
             QStringLiteral("http://10.0.0.2:8914"),
             QStringLiteral("from-environment")},
            {"command line",
             {.urlOption = QStringLiteral("https://party.example.org/"),
              .apiKeyFile = keyFile,
              .environment = environment},
             QStringLiteral("https://party.example.org"),
             QStringLiteral("from-file")},
        };
        for (const auto& c : cases) {
            const auto resolved = DatabaseConfig::resolve(c.sources);
            const auto* config = std::get_if<DatabaseConfig>(&resolved);
            QVERIFY2(config, c.name);
            QCOMPARE(config->realtimeDatabaseUrl, c.url);
            QCOMPARE(config->apiKey, c.key);
            QCOMPARE(config->projectId, QString::fromUtf8(FirebaseConfig::projectId));
        }
    }

    void unusableDatabaseSettingsAreRefused()
    {
        QTemporaryDir dir;
        const QString empty = dir.filePath(QStringLiteral("empty"));
        QFile file(empty);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString missing = dir.filePath(QStringLiteral("missing"));

        const struct {
            DatabaseConfig::Sources sources;
            QString reason;
        } cases[] = {
            {{.apiKeyFile = missing}, u"Impossible de lire le fichier de clé « " % missing % u" »."},
            {{.apiKeyFile = empty}, u"Le fichier de clé « " % empty % u" » est vide."},
            {{.urlOption = QStringLiteral("ftp://host")},
             QStringLiteral("Adresse de base de données invalide : « ftp://host » (attendu http://hôte:port ou "
                            "https://hôte).")},
            // A path or a query would change every request's location.
            {{.urlOption = QStringLiteral("http://host/rooms?x=1")},
             QStringLiteral("Adresse de base de données invalide : « http://host/rooms?x=1 » (attendu "
                            "http://hôte:port ou https://hôte).")},
        };
        for (const auto& c : cases) {
            const auto resolved = DatabaseConfig::resolve(c.sources);
            const auto* reason = std::get_if<QString>(&resolved);
            QVERIFY2(reason, qPrintable(c.reason));
            QCOMPARE(*reason, c.reason);
        }
    }

    void effectiveConfigurationDecidesTheBanner()
    {
        const DatabaseConfig hosted{QStringLiteral("https://p-default-rtdb.firebaseio.com"), QStringLiteral("AIza"),
                                    QStringLiteral("p")};
        QVERIFY(hosted.isConfigured());
        const DatabaseConfig local{QStringLiteral("http://127.0.0.1:8914"), QStringLiteral("AIza"), {}};
        QVERIFY(!local.isConfigured());
        const DatabaseConfig placeholderKey{hosted.realtimeDatabaseUrl, QStringLiteral("VOTRE_API_KEY"), {}};
        QVERIFY(!placeholderKey.isConfigured());
    }
};

QTEST_GUILESS_MAIN(TestLaunchOptions)
#include "test_launch_options.moc"
