// What a room tells of its link to the database while quorvel-db is stopped
// and started again under it: in the state the window binds to, and in the
// headless face's events.
#include "db_client.h"
#include "headless_process.h"
#include "presentation/screens/room/connection_status.h"
#include "room_member.h"
#include "stdout_capture.h"
#include "video_clips.h"

#include <QElapsedTimer>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace quorvel;

class TestConnectionState : public DbTestCase {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Kills the server and waits until `lost` holds, then starts it again
    // and waits until `back` holds; the times are printed for the record.
    bool outage(const std::function<bool()>& lost, const std::function<bool()>& back)
    {
        m_server.kill();
        QElapsedTimer down;
        down.start();
        if (!QTest::qWaitFor(lost, 20'000))
            return false;
        qInfo("lost %lld ms after the database stopped", down.elapsed());
        if (!m_server.start())
            return false;
        QElapsedTimer restarted;
        restarted.start();
        if (!QTest::qWaitFor(back, 20'000))
            return false;
        qInfo("back %lld ms after the database started again", restarted.elapsed());
        return true;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startDb()); }

    void theRoomShowsTheDatabaseLostUntilItAnswers()
    {
        RoomMember member(*m_rest, QStringLiteral("Zoé"));
        member.waitReady();
        const ConnectionStatus& status = *member.state->connection();
        QVERIFY(!status.offline());
        QCOMPARE(status.bannerText(), QString());
        QSignalSpy offlineChanges(&status, &ConnectionStatus::offlineChanged);

        StdoutCapture capture;
        QString bannerWhileLost;
        QVERIFY(outage(
            [&] {
                bannerWhileLost = status.bannerText();
                return status.offline();
            },
            [&] { return !status.offline(); }));
        QCOMPARE(bannerWhileLost, QStringLiteral("Connexion perdue — reconnexion…"));
        QCOMPARE(status.bannerText(), QStringLiteral("Reconnecté"));
        QCOMPARE(offlineChanges.size(), 2);
        QTRY_COMPARE(status.bannerText(), QString());
        QTRY_VERIFY(capture.text().contains(u"Base de données de nouveau joignable après "));
        // Dozens of reads and writes failed: the log says it with the first
        // failure and the end, and with each watch's move to polling, once,
        // as its stream ended with the server.
        const QString log = capture.text();
        QVERIFY2(log.count(u"❌ [ERROR]") == 1 && log.count(u"de nouveau joignable") == 1, qPrintable(log));
        QStringList polled;
        for (const QString& line : log.split(u'\n')) {
            if (line.contains(u"Polling démarré: "))
                polled.append(line);
        }
        QCOMPARE(log.count(u"SSE échoué"), polled.size());
        QCOMPARE(QSet<QString>(polled.begin(), polled.end()).size(), polled.size());
    }

    void theHeadlessFaceSaysLostThenBackOnce()
    {
        const QString clip = makeClip(QDir(m_dir.path()), QStringLiteral("film.mkv"), 60);
        HeadlessProcess alice(QStringLiteral("Alice"));
        alice.start({QStringLiteral("--headless"), QStringLiteral("--database-url"), m_server.baseUrl().toString(),
                     QStringLiteral("--name"), QStringLiteral("Alice"), QStringLiteral("--create"), clip});
        QVERIFY(alice.await(headlessEvent("ready")));
        alice.mark();
        QVERIFY(outage(
            [&] {
                return alice.await(headlessEvent("connection", {{"state", "lost"}}), 0).has_value();
            },
            [&] {
                return alice.await(headlessEvent("connection", {{"state", "back"}}), 0).has_value();
            }));
        // Answered after every event written before it.
        alice.send({{"command", "status"}});
        QVERIFY(alice.await(headlessEvent("status")));
        const auto& events = alice.events();
        QCOMPARE(std::count_if(events.begin(), events.end(),
                               [](const Json& event) { return event["event"] == "connection"; }),
                 2);
        alice.send({{"command", "leave"}});
        QCOMPARE(alice.waitForExit(), 0);
    }
};

QTEST_GUILESS_MAIN(TestConnectionState)
#include "test_connection_state.moc"
