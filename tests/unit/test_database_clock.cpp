/*
 * Checks how DatabaseClock turns timestamps from the database into an offset for the local clock.
 * Each test points a FirebaseRestService at a scripted server, hands the clock its own source of
 * local time and starts it as "me", which sends the probes to /clock/me.json. The probes then run
 * by hand or through start(), and the tests look at offset() and now().
 */
#include "core/services/firebase_rest_service.h"
#include "data/services/database_clock.h"
#include "scripted_http_server.h"
#include "task_wait.h"

#include <QTest>

using namespace quorvel;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// The database stamps a probe as it arrives and answers only after `delay`:
// the slowest kind of asymmetry, all of the round trip on the way back.
ScriptedHttpServer::Responder stampThenAnswerAfter(milliseconds delay)
{
    return [delay](QTcpSocket& socket, const RecordedRequest& request) {
        // The stamp is read when the request arrives, before the delay starts. Reading it inside
        // the delayed reply would move the delay to the way out.
        const auto stamp = duration_cast<milliseconds>(currentInstant().time_since_epoch()).count();
        ScriptedHttpServer::after(delay, ScriptedHttpServer::json(200, QByteArray::number(stamp)))(socket, request);
    };
}

} // namespace

class TestDatabaseClock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theFastestProbeOfASkewedClockWins()
    {
        ScriptedHttpServer server;
        FirebaseRestService rest({.databaseUrl = server.baseUrl(), .apiKey = QStringLiteral("k")});
        // This machine's clock runs 3 s ahead of the database's.
        const auto ahead = 3s;
        // With probesOnStart at 0, the probes come from the loop below, one after another, so each
        // takes the next answer of the route.
        DatabaseClock clock(rest, [ahead] { return currentInstant() + ahead; }, {.probesOnStart = 0});
        QVERIFY(!clock.offset());
        server.route("/clock/me.json", {stampThenAnswerAfter(300ms), stampThenAnswerAfter(40ms),
                                        stampThenAnswerAfter(150ms), stampThenAnswerAfter(1200ms)});
        clock.start(QStringLiteral("me"));
        for (int i = 0; i < 4; ++i)
            waitForTask(clock.probe());
        QCOMPARE(server.requests("/clock/me.json").size(), 4);
        QCOMPARE(server.requests().first().method, QByteArray("PUT"));
        QCOMPARE(server.requests().first().body, QByteArray(R"({".sv":"timestamp"})"));

        // The 40 ms probe is kept; the 1.2 s one is too slow to count.
        const microseconds uncertainty = clock.uncertainty().value();
        // Half of the 40 ms round trip is 20 ms, the least this probe can give. The upper bound
        // shuts out the 300 ms probe, whose half is 150 ms.
        QVERIFY2(uncertainty >= 20ms && uncertainty < 150ms, qPrintable(QString::number(uncertainty.count())));
        // The offset should be near -3 s, so adding the 3 s back leaves just the error.
        const microseconds error = clock.offset().value() + ahead;
        QVERIFY2(abs(error) <= uncertainty, qPrintable(QString::number(error.count())));
        QVERIFY(abs(clock.now() - currentInstant()) <= uncertainty + 50ms);
    }

    void withoutAnswerItIsTheLocalClock()
    {
        ScriptedHttpServer server;
        FirebaseRestService rest({.databaseUrl = server.baseUrl(), .apiKey = QStringLiteral("k")});
        DatabaseClock clock(rest, [] { return Instant(1000s); }, {.probesOnStart = 0});
        // Neither a 500 nor a 200 whose body is a string gives a timestamp, so the offset stays
        // empty.
        server.route("/clock/me.json", {ScriptedHttpServer::json(500, "{}"), ScriptedHttpServer::json(200, "\"x\"")});
        clock.start(QStringLiteral("me"));
        waitForTask(clock.probe());
        waitForTask(clock.probe());
        QVERIFY(!clock.offset());
        QCOMPARE(clock.now(), Instant(1000s));
    }

    void startProbesAFewTimesThenEveryPeriod()
    {
        ScriptedHttpServer server;
        FirebaseRestService rest({.databaseUrl = server.baseUrl(), .apiKey = QStringLiteral("k")});
        DatabaseClock clock(rest, &currentInstant, {.probePeriod = 1h, .probesOnStart = 3});
        server.route("/clock/me.json", {stampThenAnswerAfter(0ms)});
        clock.start(QStringLiteral("me"));
        QTRY_COMPARE(server.requests("/clock/me.json").size(), 3);
        // The next periodic probe is an hour away, so 200 ms more must add no request.
        QTest::qWait(200);
        QCOMPARE(server.requests("/clock/me.json").size(), 3);
        QVERIFY(clock.offset());
    }
};

// The guiless main runs the tests with an event loop but no display. The .moc include below is
// needed because the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(TestDatabaseClock)
#include "test_database_clock.moc"
