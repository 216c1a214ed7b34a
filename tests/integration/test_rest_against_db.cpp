// The database client against the bundled server: watches and conditional writes.
#include "core/database/firebase_rest_service.h"
#include "db_client.h"
#include "task_wait.h"

#include <QTest>

using namespace quorvel;

// Runs the database client against a live server, first as a watcher and then as a conditional
// writer. The watch test changes a room at, below and above the watched path and expects one
// delivery for each write, holding the full value at that path. The conditional test passes the
// ETag from one answer into the next write, so its steps depend on their order.
class TestRestAgainstDb : public DbTestCase {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(startDb()); }

    void aWatchSeesPutsAndPatchesAsWholeValues()
    {
        // Written before the watch opens, so that the first delivery is this value and not an
        // absent one.
        QVERIFY(waitForTask(m_rest->put(QStringLiteral("rooms/r1"), Json{{"code", "ABC234"}, {"isActive", true}})));
        QList<std::optional<Json>> seen;
        const WatchSubscription watch = m_rest->watch(QStringLiteral("rooms/r1"));
        // Copies each value out of the snapshot; a location with no value is kept as nullopt,
        // which the last step looks for.
        connect(watch.get(), &DatabaseWatch::valueReceived, this,
                [&](const JsonSnapshot& value) { seen.append(value ? std::optional(*value) : std::nullopt); });
        QTRY_COMPARE(seen.size(), 1);
        QVERIFY(seen[0] == Json({{"code", "ABC234"}, {"isActive", true}}));

        // A change below the watched location delivers the whole location.
        QVERIFY(waitForTask(m_rest->put(QStringLiteral("rooms/r1/sync"), Json{{"sequenceNumber", 1}})));
        QTRY_COMPARE(seen.size(), 2);
        QVERIFY(seen[1] == Json({{"code", "ABC234"}, {"isActive", true}, {"sync", {{"sequenceNumber", 1}}}}));

        // In a patch, null deletes the child and keys left out stay as they are: sync goes, code
        // remains.
        QVERIFY(waitForTask(m_rest->patch(QStringLiteral("rooms/r1"), Json{{"isActive", false}, {"sync", nullptr}})));
        QTRY_COMPARE(seen.size(), 3);
        QVERIFY(seen[2] == Json({{"code", "ABC234"}, {"isActive", false}}));

        // Above the watched location: the room deleted through its parent.
        QVERIFY(waitForTask(m_rest->put(QStringLiteral("rooms"), Json{{"other", 1}})));
        QTRY_COMPARE(seen.size(), 4);
        // The put replaced everything under rooms with {"other": 1}, so r1 no longer exists.
        QVERIFY(!seen[3]);
    }

    void conditionalWritesRoundTrip()
    {
        const QString path = QStringLiteral("codes/ETAG22");
        const auto absent = waitForTask(m_rest->getWithETag(path));
        // Reading a missing path succeeds: there is a result, but no value in it.
        QVERIFY(absent && !absent->value);
        QCOMPARE(absent->etag, QByteArray(FirebaseRestService::absentValueETag));

        // With the ETag of an absent value, the write goes through only while the path is still
        // empty.
        const auto created = waitForTask(m_rest->putIfMatch(path, Json{{"roomId", "a"}}, absent->etag));
        QCOMPARE(created.outcome, ConditionalWrite::Outcome::Written);
        // Create-only again: someone holds it now.
        const auto refused = waitForTask(m_rest->putIfMatch(path, Json{{"roomId", "b"}}, absent->etag));
        QCOMPARE(refused.outcome, ConditionalWrite::Outcome::PreconditionFailed);
        // A refusal carries the current value and its ETag, enough for a new attempt without
        // another read.
        QVERIFY(refused.currentValue == Json({{"roomId", "a"}}));
        QCOMPARE(refused.etag, created.etag);

        const auto read = waitForTask(m_rest->getWithETag(path));
        QCOMPARE(read->etag, created.etag);
        const auto replaced = waitForTask(m_rest->putIfMatch(path, Json{{"roomId", "c"}}, read->etag));
        QCOMPARE(replaced.outcome, ConditionalWrite::Outcome::Written);
        // The ETag has to change with the value, or a writer still holding the old one could
        // overwrite "c" unnoticed.
        QVERIFY(replaced.etag != created.etag);
        QVERIFY(waitForTask(m_rest->get(path)) == std::optional(Json({{"roomId", "c"}})));
    }
};

QTEST_GUILESS_MAIN(TestRestAgainstDb)
#include "test_rest_against_db.moc"
