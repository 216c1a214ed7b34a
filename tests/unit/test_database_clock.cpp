#include "core/database/database_clock.h"
#include "core/database/firebase_rest_service.h"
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
    // Each probe is slowed on one way only, by 200 ms: alone, each leaves the
    // offset 100 ms uncertain; together they pin it from both sides.
    void probesSlowedEitherWayPinTheOffsetOfASkewedClock()
    {
        ScriptedHttpServer server;
        FirebaseRestService rest({.server = {server.baseUrl(), QStringLiteral("k")}});
        // This machine's clock runs 3 s ahead of the database's.
        const auto ahead = 3s;
        DatabaseClock clock(rest, [ahead] { return currentInstant() + ahead; }, {.probesOnStart = 0});
        QVERIFY(!clock.offset());
        server.route("/clock/me.json",
                     {stampThenAnswerAfter(200ms), ScriptedHttpServer::after(200ms, stampThenAnswerAfter(0ms)),
                      stampThenAnswerAfter(1200ms)});
        clock.start(QStringLiteral("me"));
        waitForTask(clock.probe());
        const microseconds alone = clock.uncertainty().value();
        QVERIFY2(alone >= 100ms, qPrintable(QString::number(alone.count())));
        waitForTask(clock.probe());
        waitForTask(clock.probe());
        QCOMPARE(server.requests("/clock/me.json").size(), 3);
        QCOMPARE(server.requests().first().method, QByteArray("PUT"));
        QCOMPARE(server.requests().first().body, QByteArray(R"({".sv":"timestamp"})"));

        // The 1.2 s probe is too slow to count; the two others leave what the
        // requests' own transit allows, a few milliseconds here.
        const microseconds uncertainty = clock.uncertainty().value();
        QVERIFY2(uncertainty < 30ms, qPrintable(QString::number(uncertainty.count())));
        const microseconds error = clock.offset().value() + ahead;
        QVERIFY2(abs(error) <= uncertainty, qPrintable(QString::number(error.count())));
        QVERIFY(abs(clock.now() - currentInstant()) <= uncertainty + 50ms);
    }

    // The local clock is set 10 s on between probes, as a time service does
    // after a sleep: the probes before it no longer hold, and the estimate
    // follows the newest instead of contradicting it.
    void aClockSetMeanwhileReplacesWhatEarlierProbesSaid()
    {
        ScriptedHttpServer server;
        FirebaseRestService rest({.server = {server.baseUrl(), QStringLiteral("k")}});
        auto ahead = 3s;
        DatabaseClock clock(rest, [&ahead] { return currentInstant() + ahead; }, {.probesOnStart = 0});
        // The probe after the change is the slowest: it still wins.
        server.route("/clock/me.json",
                     {stampThenAnswerAfter(0ms), stampThenAnswerAfter(0ms), stampThenAnswerAfter(50ms)});
        clock.start(QStringLiteral("me"));
        waitForTask(clock.probe());
        waitForTask(clock.probe());
        QVERIFY(abs(clock.offset().value() + 3s) <= clock.uncertainty().value());
        ahead = 13s;
        waitForTask(clock.probe());
        const microseconds uncertainty = clock.uncertainty().value();
        QVERIFY2(uncertainty < 100ms, qPrintable(QString::number(uncertainty.count())));
        const microseconds error = clock.offset().value() + 13s;
        QVERIFY2(abs(error) <= uncertainty, qPrintable(QString::number(error.count())));
    }

    // Two probes a second apart, one slowed on the way back and one on the
    // way out, pin the offset between them. With a drift of 10 % allowed,
    // the older one's bounds widen by over 100 ms more than the newer one's,
    // which would carry the middle of what they allow 60 ms off; the
    // estimate stays where the probes agree as they were taken.
    void olderProbesWideningForDriftDoNotMoveTheEstimate()
    {
        ScriptedHttpServer server;
        FirebaseRestService rest({.server = {server.baseUrl(), QStringLiteral("k")}});
        const auto ahead = 3s;
        DatabaseClock clock(rest, [ahead] { return currentInstant() + ahead; },
                            {.probesOnStart = 0, .driftPpm = 100'000});
        server.route("/clock/me.json",
                     {stampThenAnswerAfter(200ms), ScriptedHttpServer::after(200ms, stampThenAnswerAfter(0ms))});
        clock.start(QStringLiteral("me"));
        waitForTask(clock.probe());
        QTest::qWait(1000);
        waitForTask(clock.probe());
        const microseconds error = clock.offset().value() + ahead;
        QVERIFY2(abs(error) < 20ms, qPrintable(QString::number(error.count())));
        // What a drift could have done stays in the uncertainty.
        QVERIFY2(clock.uncertainty().value() > 50ms, qPrintable(QString::number(clock.uncertainty()->count())));
    }

    void withoutAnswerItIsTheLocalClock()
    {
        ScriptedHttpServer server;
        FirebaseRestService rest({.server = {server.baseUrl(), QStringLiteral("k")}});
        DatabaseClock clock(rest, [] { return Instant(1000s); }, {.probesOnStart = 0});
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
        FirebaseRestService rest({.server = {server.baseUrl(), QStringLiteral("k")}});
        DatabaseClock clock(rest, &currentInstant, {.probePeriod = 1h, .probesOnStart = 3});
        server.route("/clock/me.json", {stampThenAnswerAfter(0ms)});
        clock.start(QStringLiteral("me"));
        QTRY_COMPARE(server.requests("/clock/me.json").size(), 3);
        QTest::qWait(200);
        QCOMPARE(server.requests("/clock/me.json").size(), 3);
        QVERIFY(clock.offset());
    }
};

// The guiless main runs the tests with an event loop but no display. The .moc include below is
// needed because the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(TestDatabaseClock)
#include "test_database_clock.moc"
