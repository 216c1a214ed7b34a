#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>

// Starts the real application binary, reads its start-up log and stops it.
class TestSmoke : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsAndReportsTheUnconfiguredDatabase()
    {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start(QStringLiteral(QUORVEL_BINARY), {});
        QVERIFY2(app.waitForStarted(10'000), qPrintable(app.errorString()));

        const QString banner = QStringLiteral("⚠️  [WARN] "
                                              "╔══════════════════════════════════════════════════════════╗\n"
                                              "║  ⚠️  Firebase non configuré !                           ║\n"
                                              "║  → Ouvrir lib/config/firebase_config               ║\n"
                                              "║  → Remplir apiKey, realtimeDatabaseUrl, projectId       ║\n"
                                              "╚══════════════════════════════════════════════════════════╝\n\n");
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += app.readAllStandardOutput(), QString::fromUtf8(out).contains(banner)), 20'000);
        QCOMPARE(QString::fromUtf8(out), banner);

        // The window loads after the banner; a failed load ends the process.
        QVERIFY2(!app.waitForFinished(1500), app.readAllStandardError().constData());

        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10'000));
    }
};

QTEST_GUILESS_MAIN(TestSmoke)
#include "test_smoke.moc"
