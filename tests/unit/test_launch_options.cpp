// The command line: which runs it starts, which it refuses with what reason
// and code, and where the database settings come from.
#include "config/database_config.h"
#include "config/firebase_config.h"
#include "config/saved_server.h"
#include "presentation/app/launch_options.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;

using Action = RoomEntryRequest::Action;

namespace {

// Splits on spaces without knowing quotes, so an argument in these tests cannot hold a space; a
// path with one is given encoded, as in Le%20fant%C3%B4me.mkv. An empty line gives the program
// name alone, as a start without arguments does.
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

private:
    // A member, so the directory stays until the test object goes and is then removed with what
    // the tests saved in it.
    QTemporaryDir m_configHome;

private Q_SLOTS:
    // Qt Test calls this once before the first test. The variable has to be set before a QSettings
    // is made, because Qt works out the settings path early and keeps it; set later, the tests
    // could read and write the real user's settings.
    void initTestCase()
    {
        // The user's settings of these tests live in a scratch directory.
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
        // A QSettings made without arguments takes its file from these two names, which is how the
        // saved-choice test opens the file that savedServer writes.
        QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
    }

    // Qt Test pairs this with refusedCombinations by the _data ending and runs that test once for
    // each row. The columns are looked up by name in QFETCH, so names and types have to match
    // there.
    void refusedCombinations_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("reason");
        const auto row = [](const char* arguments, const char* reason) {
            QTest::newRow(arguments) << QString::fromUtf8(arguments) << QString::fromUtf8(reason);
        };
        row("--create --join ABC123 --name Al a.mkv",
            "quorvel : --create et --join s'excluent : choisissez l'un des deux.");
        // Says which reason wins: without a file --headless is blamed here, while the same lack
        // without --headless is laid on --create and --join.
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
        // 2 is the usual exit code for a misused command line; --help and --version end with 0.
        QCOMPARE(exit->code, 2);
        // The :: is needed: QFETCH declared a local reason, which hides the function of that name.
        QCOMPARE(::reason(*exit), reason);
        // The usage follows the reason; nothing goes to standard output.
        QVERIFY(exit->standardError.contains(launchUsage()));
        QVERIFY(exit->standardOutput.isEmpty());
    }

    // --join, --server or the invite alone: the invite's server for the run,
    // its code in the form; what does not fit together is refused.
    void invitesOnTheCommandLine()
    {
        // Names a room and no port, so the expected server has the default 8914. The next one
        // names port 9000 and no room. Both carry the key k, which the accepted rows are checked
        // for.
        const QString invite = QStringLiteral("quorvel://192.168.1.20/K7QX2M?key=k");
        const QString serverInvite = QStringLiteral("quorvel://192.168.1.20:9000?key=k");
        // Refused rows leave action, code and URL empty, as the loop does not read them. With
        // --create beside an invite for K7QX2M, only the server is taken and the code stays empty.
        // With --join ABC234 and --server, the code comes from one and the server from the other.
        // The pieces joined by % turn into a QString when the row is filled.
        const struct {
            QString arguments;
            // Empty when accepted.
            QString reason;
            Action action;
            QString code;
            std::string databaseUrl;
        } cases[] = {
            {invite, {}, Action::None, QStringLiteral("K7QX2M"), "http://192.168.1.20:8914"},
            {u"--name Al --join " % invite % u" /a.mkv",
             {},
             Action::Join,
             QStringLiteral("K7QX2M"),
             "http://192.168.1.20:8914"},
            {u"--headless --name Al --join " % invite % u" /a.mkv",
             {},
             Action::Join,
             QStringLiteral("K7QX2M"),
             "http://192.168.1.20:8914"},
            {u"--name Al --create --server " % serverInvite % u" /a.mkv",
             {},
             Action::Create,
             {},
             "http://192.168.1.20:9000"},
            {u"--name Al --join ABC234 --server " % serverInvite % u" /a.mkv",
             {},
             Action::Join,
             QStringLiteral("ABC234"),
             "http://192.168.1.20:9000"},
            {u"--name Al --create /a.mkv " % invite, {}, Action::Create, {}, "http://192.168.1.20:8914"},
            {u"--server " % invite,
             QStringLiteral("quorvel : --server attend une invitation sans code ; pour rejoindre la salle, --join."),
             Action::None,
             {},
             {}},
            {u"--name Al --join " % serverInvite % u" /a.mkv",
             QStringLiteral(
                 "quorvel : cette invitation ne nomme pas de salle : --server pour ce serveur, --join CODE."),
             Action::None,
             {},
             {}},
            {u"--database-url http://h:1 " % invite,
             QStringLiteral("quorvel : --database-url et une invitation s'excluent : l'invitation donne le serveur."),
             Action::None,
             {},
             {}},
            {invite % u' ' % serverInvite,
             QStringLiteral("quorvel : une seule invitation est attendue."),
             Action::None,
             {},
             {}},
            {QStringLiteral("quorvel://h/../x"),
             QStringLiteral("quorvel : invitation invalide : le code de salle n'en est pas un."),
             Action::None,
             {},
             {}},
            {QStringLiteral("QUORVEL://h?key=a&tls=sha256:00"),
             QStringLiteral("quorvel : invitation invalide ou d'une version plus récente de Quorvel."),
             Action::None,
             {},
             {}},
        };
        for (const auto& c : cases) {
            const auto parsed = parseLaunchOptions(command(c.arguments));
            // An empty reason marks an accepted line, so a refused row ends at the continue, where
            // no LaunchOptions exist to look at.
            if (!c.reason.isEmpty()) {
                const auto* exit = std::get_if<LaunchExit>(&parsed);
                QVERIFY2(exit, qPrintable(c.arguments));
                QCOMPARE(reason(*exit), c.reason);
                continue;
            }
            const auto* options = std::get_if<LaunchOptions>(&parsed);
            QVERIFY2(options, qPrintable(c.arguments));
            QCOMPARE(options->entry.action, c.action);
            QCOMPARE(options->entry.code, c.code);
            // Comes before the dereferences below: an accepted line that lost its invite fails
            // here. The accepted rows all carry one, by --join, by --server or alone.
            QVERIFY(options->invite);
            QCOMPARE(QString::fromStdString(options->invite->databaseUrl()), QString::fromStdString(c.databaseUrl));
            QCOMPARE(QString::fromStdString(options->invite->key), QStringLiteral("k"));
        }
    }

    void helpAndVersionEndTheRunSuccessfully()
    {
        for (const QString& help : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const auto parsed = parseLaunchOptions(command(help));
            QCOMPARE(std::get<LaunchExit>(parsed).code, 0);
            QCOMPARE(std::get<LaunchExit>(parsed).standardOutput, launchUsage());
        }
        // Kept by value: the variant is a temporary that is gone at the end of the statement, and
        // a reference into it would dangle.
        const auto version = std::get<LaunchExit>(parseLaunchOptions(command(QStringLiteral("--version"))));
        QCOMPARE(version.code, 0);
        // The compiler joins the neighbouring literals, so QUORVEL_VERSION has to be defined as a
        // quoted string and not as bare digits.
        QCOMPARE(version.standardOutput, QStringLiteral("quorvel " QUORVEL_VERSION "\n"));
    }

    void helpExplainsEveryOption()
    {
        const QString usage = launchUsage();
        // Searched as plain substrings with the French value words, so renaming NOM or FICHIER in
        // the usage means changing this list too.
        for (const char* option : {"--help", "--version", "--name NOM", "--create", "--join CODE", "--headless",
                                   "--audio", "--database-url URL", "--api-key-file FICHIER", "--new-instance",
                                   "--server INVITATION", "FICHIER", "INVITATION"})
            QVERIFY2(usage.contains(QString::fromUtf8(option)), option);
    }

    void acceptedRuns()
    {
        // Designated initialisers name what a line sets; fields left out keep their defaults, so a
        // row also checks that nothing else was filled in. The code is kept as typed: abc123 stays
        // in small letters here, unlike the code of an invite.
        const struct {
            QString arguments;
            bool headless;
            bool audio;
            RoomEntryRequest entry;
            bool newInstance = false;
        } cases[] = {
            {{}, false, false, {}},
            // A file alone is chosen on the home screen, nothing pressed. A
            // relative path is taken from the working directory.
            {QStringLiteral("a.mkv"), false, false, {.videoPath = QDir::current().filePath(QStringLiteral("a.mkv"))}},
            // A file manager hands a file:// URL, its spaces and accents encoded.
            {QStringLiteral("file:///films/Le%20fant%C3%B4me.mkv"),
             false,
             false,
             {.videoPath = QStringLiteral("/films/Le fantôme.mkv")}},
            {QStringLiteral("--new-instance FILE:///b.mkv"),
             false,
             false,
             {.videoPath = QStringLiteral("/b.mkv")},
             true},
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
            QCOMPARE(options->newInstance, c.newInstance);
            QCOMPARE(options->entry.name, c.entry.name);
            QCOMPARE(options->entry.action, c.entry.action);
            QCOMPARE(options->entry.code, c.entry.code);
            QCOMPARE(options->entry.videoPath, c.entry.videoPath);
        }
    }

    // Command line (an invite or --database-url) over environment over the
    // saved choice over the build; a key or a certificate pin goes only with
    // the server it came with.
    void databaseSettingsPrecedence()
    {
        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("key"));
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The expected key is from-file without the line break, so reading the file has to drop
        // it.
        file.write("from-file\n");
        file.close();

        // Built by hand and holding just what is inserted, so a QUORVEL variable set on the
        // machine does not reach the rows that use it.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUORVEL_DATABASE_URL"), QStringLiteral("http://10.0.0.2:8914"));
        environment.insert(QStringLiteral("QUORVEL_API_KEY"), QStringLiteral("from-environment"));
        // A key without a URL, to show that the two are looked up apart: the key comes from here
        // while the server stays the saved one.
        QProcessEnvironment keyOnly;
        keyOnly.insert(QStringLiteral("QUORVEL_API_KEY"), QStringLiteral("from-environment"));
        QProcessEnvironment project;
        project.insert(QStringLiteral("QUORVEL_PROJECT_ID"), QStringLiteral("my-party"));
        // Expected values are read from the build instead of written out, so the test holds
        // whatever defaults are compiled in.
        const auto build = DatabaseConfig::buildDefaults();
        const QString buildProject = QString::fromUtf8(FirebaseConfig::projectId);
        // This pin is all a and the one in the invites all b: both well formed but different, so a
        // pin carried over to the wrong server shows.
        const QString savedPin(64, u'a');
        const DatabaseServer saved{QStringLiteral("https://10.0.0.3:8914"), QStringLiteral("from-settings"), savedPin};
        const std::string invitePin(64, 'b');
        const invite::Invite withKey{"192.168.1.20", 9000, true, "from-invite", "K7QX2M", invitePin};
        const invite::Invite withoutKey{"192.168.1.20", 8914, false, "", ""};
        const invite::Invite signingIn{"192.168.1.20", 9000, true, "from-invite", "", invitePin, true};
        DatabaseServer savedSigningIn = saved;
        savedSigningIn.signIn = true;
        using Origin = DatabaseConfig::Origin;

        // A saved key and pin are not reused even where the address is the same: one command line
        // URL equals the saved one, yet its row expects the build's key and no pin. A key file is
        // not bound to a server that way: with a keyless invite, from-file goes to the invite's
        // server, while the environment's key does not. The slash at the end of party.example.org
        // is dropped on the way.
        const struct {
            const char* name;
            DatabaseConfig::Sources sources;
            QString url;
            QString key;
            // Tells where the URL came from, not the key: the row with the environment's key and
            // the saved server expects SavedSettings.
            Origin origin;
            QString project;
            // Empty unless given, and compared all the same: a row that leaves it out demands that
            // no pin was taken over.
            QString pin = {};
            bool signIn = false;
        } cases[] = {
            {"build", {.environment = {}}, build.server.databaseUrl, build.server.apiKey, Origin::Build, buildProject},
            {"saved", {.saved = saved}, saved.databaseUrl, saved.apiKey, Origin::SavedSettings, buildProject, savedPin},
            // The saved key and pin are for the saved server only.
            {"environment over saved",
             {.environment = environment, .saved = saved},
             QStringLiteral("http://10.0.0.2:8914"),
             QStringLiteral("from-environment"),
             Origin::Environment,
             buildProject},
            {"project id from the environment",
             {.environment = project, .saved = saved},
             saved.databaseUrl,
             saved.apiKey,
             Origin::SavedSettings,
             QStringLiteral("my-party"),
             savedPin},
            {"environment key with the saved server",
             {.environment = keyOnly, .saved = saved},
             saved.databaseUrl,
             QStringLiteral("from-environment"),
             Origin::SavedSettings,
             buildProject,
             savedPin},
            {"command line",
             {.urlOption = QStringLiteral("https://party.example.org/"),
              .apiKeyFile = keyFile,
              .environment = environment,
              .saved = saved},
             QStringLiteral("https://party.example.org"),
             QStringLiteral("from-file"),
             Origin::CommandLine,
             buildProject},
            {"command line URL keeps no saved key",
             {.urlOption = QStringLiteral("https://10.0.0.3:8914"), .saved = saved},
             QStringLiteral("https://10.0.0.3:8914"),
             build.server.apiKey,
             Origin::CommandLine,
             buildProject},
            {"invite over everything",
             {.invite = withKey, .environment = environment, .saved = saved},
             QStringLiteral("https://192.168.1.20:9000"),
             QStringLiteral("from-invite"),
             Origin::Invite,
             buildProject,
             QString::fromStdString(invitePin)},
            // An open server's invite sends it no key from elsewhere.
            {"invite without a key",
             {.invite = withoutKey, .environment = environment, .saved = saved},
             QStringLiteral("http://192.168.1.20:8914"),
             QString(),
             Origin::Invite,
             buildProject},
            {"key file with an invite",
             {.apiKeyFile = keyFile, .invite = withoutKey, .environment = {}},
             QStringLiteral("http://192.168.1.20:8914"),
             QStringLiteral("from-file"),
             Origin::Invite,
             buildProject},
            // Signing in goes with the server that asks for it, as a pin does.
            {"an invite that signs in",
             {.invite = signingIn, .saved = saved},
             QStringLiteral("https://192.168.1.20:9000"),
             QStringLiteral("from-invite"),
             Origin::Invite,
             buildProject,
             QString::fromStdString(invitePin),
             true},
            {"a saved server that signs in",
             {.saved = savedSigningIn},
             saved.databaseUrl,
             saved.apiKey,
             Origin::SavedSettings,
             buildProject,
             savedPin,
             true},
            {"an invite that does not, over a saved server that does",
             {.invite = withKey, .saved = savedSigningIn},
             QStringLiteral("https://192.168.1.20:9000"),
             QStringLiteral("from-invite"),
             Origin::Invite,
             buildProject,
             QString::fromStdString(invitePin)},
            {"the environment's server, over a saved one that signs in",
             {.environment = environment, .saved = savedSigningIn},
             QStringLiteral("http://10.0.0.2:8914"),
             QStringLiteral("from-environment"),
             Origin::Environment,
             buildProject},
        };
        for (const auto& c : cases) {
            const auto resolved = DatabaseConfig::resolve(c.sources);
            const auto* config = std::get_if<DatabaseConfig>(&resolved);
            QVERIFY2(config, c.name);
            QCOMPARE(config->server.databaseUrl, c.url);
            QCOMPARE(config->server.apiKey, c.key);
            QCOMPARE(config->urlOrigin, c.origin);
            QCOMPARE(config->projectId, c.project);
            QCOMPARE(config->server.certificatePin, c.pin);
            QVERIFY2(config->server.signIn == c.signIn, c.name);
            // Where the URL came from is logged, the key never.
            QVERIFY2(config->originLine().contains(c.url), c.name);
            // Any string contains the empty string, so without the isEmpty part a row with no key
            // would fail.
            QVERIFY2(c.key.isEmpty() || !config->originLine().contains(c.key), c.name);
        }
    }

    // The saved choice holds a key: its file is its owner's alone, and what
    // is no database URL there is not used.
    void theSavedChoiceIsPrivateAndReadBack()
    {
        // Holds because the scratch directory starts empty and no test before this one calls
        // save(). A new test that saves has to come after it or clean up.
        QVERIFY(!savedServer::load());
        const DatabaseServer saved{QStringLiteral("https://10.0.0.3:8914"), QStringLiteral("from-settings"),
                                   QString(64, u'c')};
        QVERIFY(savedServer::save(saved));
        // A second view of the file that save() wrote, used to see its path and rights and to put
        // bad values into it by hand.
        QSettings settings;
        QVERIFY(settings.fileName().startsWith(m_configHome.path()));
        // Masks out reading and writing by the owner; what is left would be a right of the group,
        // of others, or to execute, and has to be nothing. Qt reports User bits beside Owner bits,
        // so both are masked.
        QCOMPARE(QFile::permissions(settings.fileName()) &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
        QVERIFY(savedServer::load() == saved);

        // A pin that is none would leave the server trusted otherwise than chosen.
        settings.setValue(QStringLiteral("database/certificatePin"), QStringLiteral("sha256:cc"));
        // Writes the change to the file now instead of at some later moment, so the load() below
        // has the bad value to judge.
        settings.sync();
        QVERIFY(!savedServer::load());
        const DatabaseServer signingIn{
            QStringLiteral("http://10.0.0.3:8914"), QStringLiteral("from-settings"), {}, true};
        // Saved over the entry with the bad pin. It has no pin of its own, so reading back equal
        // means the old value no longer counts.
        QVERIFY(savedServer::save(signingIn));
        QVERIFY(savedServer::load() == signingIn);
        const DatabaseServer plain{QStringLiteral("http://10.0.0.3:8914"), QStringLiteral("from-settings")};
        // The other way round: signIn was on and is off now, so a flag left over from the last
        // save would make the two differ.
        QVERIFY(savedServer::save(plain));
        QVERIFY(savedServer::load() == plain);

        // The rest of the entry is still good from the save before, so the address is what makes
        // load() refuse.
        settings.setValue(QStringLiteral("database/url"), QStringLiteral("file:///etc/passwd"));
        settings.sync();
        QVERIFY(!savedServer::load());
    }

    void unusableDatabaseSettingsAreRefused()
    {
        QTemporaryDir dir;
        const QString empty = dir.filePath(QStringLiteral("empty"));
        QFile file(empty);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString missing = dir.filePath(QStringLiteral("missing"));

        // A bad source is refused instead of passed over for the next one: resolve has to answer
        // with a sentence that names the file or the address it could not use.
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
        // Filled by position: the server with its URL and key, then the project id.
        const DatabaseConfig hosted{{QStringLiteral("https://p-default-rtdb.firebaseio.com"), QStringLiteral("AIza")},
                                    QStringLiteral("p")};
        QVERIFY(hosted.isConfigured());
        // Carries the same key as the hosted one but points at the local machine, which does not
        // count as configured.
        const DatabaseConfig local{{QStringLiteral("http://127.0.0.1:8914"), QStringLiteral("AIza")}, {}};
        QVERIFY(!local.isConfigured());
        // The reverse: the hosted address, with placeholder text where the key belongs.
        const DatabaseConfig placeholderKey{{hosted.server.databaseUrl, QStringLiteral("VOTRE_API_KEY")}, {}};
        QVERIFY(!placeholderKey.isConfigured());
    }
};

QTEST_GUILESS_MAIN(TestLaunchOptions)
#include "test_launch_options.moc"
