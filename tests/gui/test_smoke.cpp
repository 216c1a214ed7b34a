#include "config/firebase_config.h"
#include "db_server.h"
#include "headless_process.h"
#include "video_clips.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The test's environment, with a platform that needs no display when there is none.
QProcessEnvironment windowEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace

// Starts the real application binary, reads its start-up log and stops it.
class TestSmoke : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsAndReportsTheUnconfiguredDatabase()
    {
        QProcess app;
        // The build's database: nothing in the environment or the user's settings.
        QTemporaryDir configHome;
        QProcessEnvironment environment = windowEnvironment();
        environment.remove(QStringLiteral("QUORVEL_DATABASE_URL"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start(QStringLiteral(QUORVEL_BINARY), {});
        QVERIFY2(app.waitForStarted(10'000), qPrintable(app.errorString()));

        // Which database, and where its URL came from, then the banner.
        const QString origin = u"ℹ️  [INFO] Base de données " %
                               QString::fromUtf8(quorvel::FirebaseConfig::realtimeDatabaseUrl) % u" (compilation)\n";
        const QString banner = QStringLiteral("⚠️  [WARN] "
                                              "╔══════════════════════════════════════════════════════════╗\n"
                                              "║  ⚠️  Firebase non configuré !                           ║\n"
                                              "║  → Ouvrir lib/config/firebase_config               ║\n"
                                              "║  → Remplir apiKey, realtimeDatabaseUrl, projectId       ║\n"
                                              "╚══════════════════════════════════════════════════════════╝\n\n");
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += app.readAllStandardOutput(), QString::fromUtf8(out).contains(banner)), 20'000);
        QCOMPARE(QString::fromUtf8(out), origin + banner);

        // The window loads after the banner; a failed load ends the process.
        QVERIFY2(!app.waitForFinished(1500), app.readAllStandardError().constData());

        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10'000));
    }

    // The window given a name, a code and a file goes through the home
    // screen's flow into the room: the host sees it arrive, and leave when
    // the window is told to end. Without OpenGL
    // (Qt Quick's software scene graph) the room shows too, without a picture.
    void joinsARoomFromTheCommandLine_data()
    {
        QTest::addColumn<bool>("offscreen");
        QTest::newRow("this display") << false;
        QTest::newRow("software scene graph") << true;
    }

    void joinsARoomFromTheCommandLine()
    {
        QFETCH(bool, offscreen);
        QTemporaryDir dir;
        const QString clip = makeClip(QDir(dir.path()), QStringLiteral("clip.mkv"), 10);
        DbServer server;
        QVERIFY(server.start());
        const QString url = server.baseUrl().toString();

        HeadlessProcess host(QStringLiteral("host"));
        host.start({QStringLiteral("--headless"), QStringLiteral("--database-url"), url, QStringLiteral("--name"),
                    QStringLiteral("Alice"), QStringLiteral("--create"), clip});
        const auto joined = host.await(headlessEvent("joined"));
        QVERIFY2(joined, host.log().constData());

        QProcess window;
        QProcessEnvironment environment = windowEnvironment();
        // The window keeps its place and nickname in these settings, not the user's.
        QTemporaryDir configHome;
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
        if (offscreen)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        window.setProcessEnvironment(environment);
        window.start(QStringLiteral(QUORVEL_BINARY),
                     {QStringLiteral("--database-url"), url, QStringLiteral("--name"), QStringLiteral("Bob"),
                      QStringLiteral("--join"), QString::fromStdString((*joined)["code"]), clip});
        QVERIFY(host.await(headlessEvent("participants", {{"count", 2}, {"names", {"Alice", "Bob"}}}), 20'000));
        // The notice comes from the room screen once it is shown.
        QVERIFY(host.await(headlessEvent("chat", {{"text", "Bob a rejoint la salle"}, {"system", true}})));
        // On a real display the room's player opens once its picture is attached.
        if (environment.value(QStringLiteral("QT_QPA_PLATFORM")) != u"offscreen") {
            QByteArray log;
            QTRY_VERIFY_WITH_TIMEOUT(
                (log += window.readAllStandardOutput(), log.contains("Desktop player (libmpv) initialisé")), 10'000);
        }
        QCOMPARE(window.state(), QProcess::Running);

        // Told to end, the window leaves the room as its leave button does.
        window.terminate();
        QVERIFY(host.await(headlessEvent("chat", {{"text", "Bob a quitté la salle"}, {"system", true}})));
        QVERIFY(host.await(headlessEvent("participants", {{"count", 1}, {"names", {"Alice"}}})));
        QVERIFY(window.waitForFinished(10'000));
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);
        host.send({{"command", "leave"}});
        QCOMPARE(host.waitForExit(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSmoke)
#include "test_smoke.moc"
