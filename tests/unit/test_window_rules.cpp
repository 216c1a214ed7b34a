#include "presentation/app/launch_handover.h"
#include "presentation/app/launch_options.h"
#include "presentation/app/single_instance.h"
#include "presentation/app/window_memory.h"

#include <QTest>

using namespace quorvel;

namespace {

QStringList command(const QString& arguments)
{
    return QStringList{QStringLiteral("quorvel")} + arguments.split(u' ', Qt::SkipEmptyParts);
}

} // namespace

// Where the window comes back, what a later start hands over, and what an
// open room says of it.
class TestWindowRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A saved place lies whole on a screen there is now: left as it is when it
    // does, moved back in or shrunk when the screens changed.
    void theWindowIsKeptOnScreen()
    {
        const QRect wide(0, 0, 1920, 1080);
        const QRect right(1920, 0, 1280, 1024);
        const struct {
            const char* what;
            QRect saved;
            QList<QRect> screens;
            QRect kept;
        } cases[] = {
            {"on screen", {100, 50, 900, 650}, {wide}, {100, 50, 900, 650}},
            {"touching the edges", {0, 0, 1920, 1080}, {wide}, {0, 0, 1920, 1080}},
            {"screen shrank", {1500, 700, 900, 650}, {{0, 0, 1366, 768}}, {466, 118, 900, 650}},
            {"larger than the screen", {10, 10, 1600, 1000}, {{0, 0, 1280, 800}}, {0, 0, 1280, 800}},
            {"second screen gone", {2100, 100, 900, 650}, {wide}, {1020, 100, 900, 650}},
            {"mostly on the second", {1700, 100, 900, 650}, {wide, right}, {1920, 100, 900, 650}},
            {"on the second", {2000, 200, 800, 600}, {wide, right}, {2000, 200, 800, 600}},
            {"above the panel", {100, -40, 900, 650}, {{0, 32, 1920, 1048}}, {100, 32, 900, 650}},
        };
        for (const auto& c : cases)
            QVERIFY2(WindowPlacement::keptOnScreen(c.saved, c.screens) == c.kept, c.what);
    }

    // What a later start's command line asks for reaches the window whole,
    // through the message, its invite with the server and key.
    void aLaunchTravelsWhole()
    {
        for (const char* arguments : {"", "/films/a.mkv", "quorvel://127.0.0.1:8914/AB3X7K",
                                      "quorvel://db.example.org:443/AB3X7K?key=s3cret /films/b.mkv",
                                      "--name Léa --join AB3X7K /f.mkv", "--name Léa --create /f.mkv"}) {
            const auto parsed = parseLaunchOptions(command(QString::fromUtf8(arguments)));
            const auto* options = std::get_if<LaunchOptions>(&parsed);
            QVERIFY2(options, arguments);
            const HandedLaunch sent = HandedLaunch::of(*options);
            const std::optional<HandedLaunch> received = HandedLaunch::fromMessage(sent.toMessage());
            QVERIFY2(received, arguments);
            QCOMPARE(received->invite.has_value(), options->invite.has_value());
            if (options->invite) {
                const auto invite = invite::parse(received->invite->toStdString());
                QVERIFY(std::holds_alternative<invite::Invite>(invite));
                QCOMPARE(std::get<invite::Invite>(invite).databaseUrl(), options->invite->databaseUrl());
                QCOMPARE(std::get<invite::Invite>(invite).key, options->invite->key);
            }
            QCOMPARE(received->entry.name, options->entry.name);
            QCOMPARE(received->entry.action, options->entry.action);
            QCOMPARE(received->entry.code, options->entry.code);
            QCOMPARE(received->entry.videoPath, options->entry.videoPath);
        }
        // The message is one line, so a file name with a line break cannot end it early.
        HandedLaunch odd;
        odd.entry.videoPath = QStringLiteral("/films/a\nb.mkv");
        QVERIFY(!odd.toMessage().contains('\n'));
        QCOMPARE(HandedLaunch::fromMessage(odd.toMessage())->entry.videoPath, odd.entry.videoPath);
        for (const char* stray : {"", "ok", "[1,2]", "{\"file\":"})
            QVERIFY2(!HandedLaunch::fromMessage(stray), stray);
    }

    // An open room says what arrived and where it waits.
    void whatTheRoomSays()
    {
        const QString later = QStringLiteral(" à l'accueil quand vous quitterez cette salle.");
        const struct {
            std::optional<QString> invite;
            QString code;
            std::optional<QString> file;
            QString notice;
        } cases[] = {
            {{}, {}, {}, {}},
            {QStringLiteral("quorvel://h/ab3x7k"),
             QStringLiteral("ab3x7k"),
             {},
             u"Invitation à la salle AB3X7K reçue : elle vous attendra" % later},
            {{},
             {},
             QStringLiteral("/films/Le fantôme.mkv"),
             u"Vidéo « Le fantôme.mkv » reçue : elle vous attendra" % later},
            {QStringLiteral("quorvel://h/AB3X7K"), QStringLiteral("AB3X7K"), QStringLiteral("/f/a.mkv"),
             u"Invitation à la salle AB3X7K et vidéo « a.mkv » reçues : elles vous attendront" % later},
            {QStringLiteral("quorvel://h"), {}, {}, u"Invitation reçue : son serveur vous attendra" % later},
        };
        for (const auto& c : cases) {
            const HandedLaunch launch{c.invite, {.code = c.code, .videoPath = c.file}};
            QCOMPARE(LaunchHandover::roomNotice(launch), c.notice);
        }
    }

    // Runs with settings of their own, or another database, have a window of their own.
    void oneWindowPerSettingsAndDatabase()
    {
        const QString settings = QStringLiteral("/home/a/.config/Quorvel/Quorvel.conf");
        const QString name = SingleInstance::socketName(settings, {});
        QCOMPARE(SingleInstance::socketName(settings, {}), name);
        QVERIFY(SingleInstance::socketName(QStringLiteral("/home/b/.config/Quorvel/Quorvel.conf"), {}) != name);
        QVERIFY(SingleInstance::socketName(settings, QStringLiteral("http://127.0.0.1:9000")) != name);
        QVERIFY(SingleInstance::socketName(settings, QStringLiteral("http://127.0.0.1:9000")) !=
                SingleInstance::socketName(settings, QStringLiteral("http://127.0.0.1:9001")));
    }
};

QTEST_GUILESS_MAIN(TestWindowRules)
#include "test_window_rules.moc"
