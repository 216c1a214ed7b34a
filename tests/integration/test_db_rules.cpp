// quorvel-db enforcing a rules file over real HTTP: refusals as the hosted
// service answers them, a PATCH refused as a whole, streams refused at open
// and cancelled when a write takes their permission away, the access key
// above the rules, and the deployed rules file.
#include "db_server.h"
#include "raw_http.h"

#include <QTemporaryDir>
#include <QTest>

using Json = nlohmann::json;

namespace {

constexpr const char* accessKey = "k3y-for-the-rules-test";

// Each branch serves one kind of test: "notes" and "boards" let reading hang on a value stored
// beside the data, so an ordinary write can take the permission away, and "stamps" and "words"
// check the new value. The root has no rule, so a request there succeeds only where the branches
// it touches allow it. The raw string needs its own delimiter because the pattern in "words"
// contains the sequence that would end a plain one.
const char* const testRules = R"j({"rules": {
  "open": {".read": true, ".write": true},
  "shut": {".read": false, ".write": false},
  "notes": {"$id": {".read": "data.child('public').val() === true", ".write": true}},
  "stamps": {"$k": {".write": true, ".validate": "newData.val() === now"}},
  "boards": {".write": true, "$b": {".read": "data.child('open/flag').val() === true"}},
  "words": {"$k": {".write": true, ".validate": "newData.isString() && newData.val().matches(/^[a-z]+$/)"}}
}})j";

// Gives the full path of the written file, or an empty string when it cannot be opened or written
// whole. The QFile is closed on leaving, so the text is on disk before a server is pointed at it.
// A name used twice in one directory replaces the earlier file.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return path;
}

// The path is built at compile time from the source directory, so the source tree must still be
// there when the test runs.
QString deployedRules()
{
    return QStringLiteral(QUORVEL_SOURCE_DIR "/deploy/database.rules.json");
}

// One request and the status it must get; a refusal's body is checked too.
struct Step {
    QByteArray method;
    QByteArray target;
    QByteArray body;
    int status;
    // Defaulted, so that a step without headers can leave it out of its braces.
    rawhttp::Headers headers = {};
};

} // namespace

class TestDbRules : public QObject {
    Q_OBJECT

private:
    // Must stay declared before m_server, whose initializer writes the rules file into this
    // directory. Members are destroyed in reverse, so the directory also outlives the server that
    // was given the file.
    QTemporaryDir m_dir;
    // Shared by the slots that start no server of their own, so what one slot writes is still
    // there for the next.
    DbServer m_server{{QStringLiteral("--rules"), writeFile(m_dir, QStringLiteral("rules.json"), testRules)}};

    rawhttp::Endpoint endpoint() const { return rawhttp::endpointOf(m_server); }

    // Sends the steps in order and stops at the first that fails. A failed check returns from this
    // function only: the test is marked as failed, but the calling slot goes on with its next
    // line.
    static void run(const rawhttp::Endpoint& endpoint, const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            const auto reply = rawhttp::send(endpoint, step.method, step.target, step.body, step.headers);
            // Request and reply together, since a failure is reported at this function's lines and
            // not at the step in the calling slot.
            const QByteArray what = step.method + ' ' + step.target + ' ' + step.body + " -> " +
                                    QByteArray::number(reply.status) + ' ' + reply.body;
            QVERIFY2(reply.status == step.status, what.constData());
            if (step.status == 401)
                QVERIFY2(reply.json() == Json({{"error", "Permission denied"}}), what.constData());
        }
    }

    // A refused stream must answer 401 in its head and then deliver no event, so that no snapshot
    // slips out after the refusal.
    static void verifyRefusedStream(const rawhttp::Endpoint& endpoint, const QByteArray& target)
    {
        rawhttp::Stream stream(endpoint, target);
        QVERIFY2(stream.head().status == 401, target.constData());
        QVERIFY(!stream.next(500));
    }

private Q_SLOTS:
    // Qt Test runs this before the other slots, and skips them if it fails.
    void initTestCase() { QVERIFY(m_server.start()); }

    void requestsFollowTheRules()
    {
        run(endpoint(), {
                            {"PUT", "/open/a.json", "1", 200},
                            {"GET", "/open/a.json", {}, 200},
                            {"GET", "/shut.json", {}, 401},
                            {"PUT", "/shut/x.json", "1", 401},
                            {"PATCH", "/shut.json", R"({"x":1})", 401},
                            {"DELETE", "/shut.json", {}, 401},
                            // Nothing grants the root, though children are readable.
                            {"GET", "/.json", {}, 401},
                            // A query reads its location.
                            {"GET", "/open.json?orderBy=%22$key%22&limitToLast=1", {}, 200},
                            {"GET", "/shut.json?orderBy=%22$key%22&limitToLast=1", {}, 401},
                            // Refused before the precondition, whose failure shows the value.
                            {"PUT", "/shut/x.json", "1", 401, {{"if-match", "wrong"}}},
                            // Validation sees the server's time in the value and in `now`.
                            {"PUT", "/stamps/t.json", R"({".sv":"timestamp"})", 200},
                            {"PUT", "/stamps/t.json", "5", 401},
                        });
    }

    // A pattern with an unbounded repetition, on a long written string: the
    // server answers, and goes on answering.
    void longStringsAreMatched()
    {
        // 1 << 20 is 1,048,576 letters. The first write matches to the end; in the second the
        // pattern gets through all the letters before the final '!' makes it fail, which is the
        // costly case for a matcher that backtracks.
        const QByteArray word(1 << 20, 'a');
        run(endpoint(), {
                            {"PUT", "/words/long.json", '"' + word + '"', 200},
                            {"PUT", "/words/long.json", '"' + word + "!\"", 401},
                            {"GET", "/open/a.json", {}, 200},
                        });
    }

    // Each location in a PATCH to the root is judged by its own rules: open/p with shut/q is
    // refused for the second, open/p with a server timestamp passes, and open/r is refused because
    // 5 is not the time of the write.
    void patchIsOneWrite()
    {
        run(endpoint(), {
                            {"PATCH", "/.json", R"({"open/p":1,"shut/q":2})", 401},
                            {"PATCH", "/.json", R"({"open/p":1,"stamps/s":{".sv":"timestamp"}})", 200},
                            {"PATCH", "/.json", R"({"open/r":1,"stamps/s":5})", 401},
                        });
        // Neither refused PATCH wrote any of its locations.
        const auto open = rawhttp::get(endpoint(), "/open.json");
        // Here "a" was left by requestsFollowTheRules and "p" by the accepted PATCH, while "r"
        // must be absent. The slot therefore depends on running after that one, on the same
        // server.
        QVERIFY2(open.json() == Json({{"a", 1}, {"p", 1}}), open.body.constData());
    }

    void streams()
    {
        run(endpoint(), {
                            {"PUT", "/notes/n1.json", R"({"public":true,"text":"a"})", 200},
                            {"PUT", "/notes/n2.json", R"({"public":true,"text":"b"})", 200},
                            {"PUT", "/notes/n3.json", R"({"public":false,"text":"c"})", 200},
                        });
        verifyRefusedStream(endpoint(), "/shut.json");
        verifyRefusedStream(endpoint(), "/notes/n3.json");

        rawhttp::Stream first(endpoint(), "/notes/n1.json");
        rawhttp::Stream second(endpoint(), "/notes/n2.json");
        // The snapshot is taken off both streams before anything is written, so that the next
        // event read from either is the result of a write.
        for (rawhttp::Stream* stream : {&first, &second}) {
            QCOMPARE(stream->head().status, 200);
            const auto snapshot = stream->next();
            QVERIFY(snapshot);
            QCOMPARE(snapshot->name, QByteArray("put"));
        }
        run(endpoint(), {{"PUT", "/notes/n1/text.json", R"("still public")", 200}});
        const auto stillReadable = first.next();
        QVERIFY(stillReadable);
        QCOMPARE(stillReadable->name, QByteArray("put"));

        // The write that makes n1 unreadable reaches its reader as a cancel
        // only, never as data; the stream then ends.
        run(endpoint(), {{"PATCH", "/notes/n1.json", R"({"public":false,"text":"secret"})", 200}});
        const auto cancelled = first.next();
        QVERIFY(cancelled);
        QCOMPARE(cancelled->name, QByteArray("cancel"));
        QCOMPARE(cancelled->data, QByteArray("Permission denied"));
        QVERIFY(!first.next(1000));
        QVERIFY(first.waitClosed());
        QVERIFY(!first.raw().contains("secret"));

        // A stream the write did not concern goes on.
        run(endpoint(), {{"PUT", "/notes/n2/text.json", R"("next")", 200}});
        // This is the first event since the snapshot, so it also shows that none of the writes to
        // n1 reached this stream. Its path is relative to the streamed location.
        const auto next = second.next();
        QVERIFY(next);
        QCOMPARE(next->name, QByteArray("put"));
        QCOMPARE(next->data, QByteArray(R"({"path":"/text","data":"next"})"));
    }

    // What the grant read (a board's open/flag) is replaced at, above and
    // below the streamed location: each write cancels its stream.
    void streamsCancelledByWritesAtAnyDepth()
    {
        struct Case {
            QByteArray board;
            Step write;
        };
        // The order matters for b5: it deletes all the boards, so any case after it would find no
        // flag and have its stream refused at open. In b4 the null removes open, and a missing
        // flag is no more true than a false one.
        const Case cases[] = {
            {"b1", {"PUT", "/boards/b1/open/flag.json", "false", 200}},
            {"b2", {"PUT", "/boards/b2/open.json", R"({"flag":false})", 200}},
            {"b3", {"PATCH", "/boards/b3.json", R"({"open/flag":false})", 200}},
            {"b4", {"PATCH", "/.json", R"({"boards/b4/open":null})", 200}},
            {"b5", {"DELETE", "/boards.json", {}, 200}},
        };
        for (const Case& c : cases)
            run(endpoint(), {{"PUT", "/boards/" + c.board + ".json", R"({"open":{"flag":true},"x":1})", 200}});
        // The snapshot is read before the write, so the event that follows must be the cancel
        // itself.
        for (const Case& c : cases) {
            rawhttp::Stream stream(endpoint(), "/boards/" + c.board + ".json");
            QCOMPARE(stream.head().status, 200);
            QVERIFY(stream.next());
            run(endpoint(), {c.write});
            const auto event = stream.next();
            QVERIFY2(event && event->name == "cancel", c.write.target.constData());
            QVERIFY(stream.waitClosed());
        }
    }

    // Needs its own server, since the shared one is started without a key. The key also passes
    // over validation: 5 is stored at /stamps/t here, though requestsFollowTheRules sees it
    // refused.
    void accessKeyIsAboveTheRules()
    {
        DbServer server({QStringLiteral("--rules"), writeFile(m_dir, QStringLiteral("key.json"), testRules)},
                        withAccessKey(QString::fromLatin1(accessKey)));
        QVERIFY(server.start());
        const QByteArray auth = QByteArray("?auth=") + accessKey;
        run(rawhttp::endpointOf(server), {
                                             {"PUT", "/shut/x.json" + auth, "1", 200},
                                             {"GET", "/shut.json" + auth, {}, 200},
                                             {"GET", "/.json" + auth, {}, 200},
                                             {"PUT", "/stamps/t.json" + auth, "5", 200},
                                         });
        rawhttp::Stream stream(rawhttp::endpointOf(server), "/shut.json" + auth);
        QCOMPARE(stream.head().status, 200);
        const auto snapshot = stream.next();
        QVERIFY(snapshot);
        // Exactly what the first step wrote, as this server starts with no data from the shared
        // one.
        QCOMPARE(snapshot->data, QByteArray(R"({"path":"/","data":{"x":1}})"));
    }

    // Without a signed-in user, the deployed rules let nothing through; the
    // signed-in flows are in the unit test of the rules.
    void deployedRulesRefuseStrangers()
    {
        DbServer server({QStringLiteral("--rules"), deployedRules()});
        QVERIFY(server.start());
        const auto endpoint = rawhttp::endpointOf(server);
        // The same ID appears in the value written to the code below, so the two writes name each
        // other as a matching pair.
        const QByteArray room = "/rooms/0b7a5c3e-8f1d-4a2b-9c6e-1d2f3a4b5c6d";
        run(endpoint, {
                          {"GET", "/codes.json", {}, 401},
                          {"GET", "/rooms.json", {}, 401},
                          {"GET", "/codes/ABC234.json", {}, 401},
                          {"GET", room + ".json", {}, 401},
                          {"PUT", room + "/code.json", R"("ABC234")", 401},
                          {"PUT", "/codes/ABC234.json", R"({"roomId":"0b7a5c3e-8f1d-4a2b-9c6e-1d2f3a4b5c6d"})", 401},
                      });
        verifyRefusedStream(endpoint, "/codes.json");
    }

    // The column names and types must match the QFETCH lines of startUp, which runs once for each
    // row.
    void startUp_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("error");
        // Columns count from 1: "data.exists()" takes 13, a space follows, and the three
        // ampersands stand at 15, 16 and 17, so the error points at the third.
        const QString broken = writeFile(m_dir, QStringLiteral("broken.json"),
                                         R"j({"rules": {"a": {".read": "data.exists() &&& true"}}})j");
        QTest::newRow("syntax error") << QStringList{QStringLiteral("--rules"), broken}
                                      << QByteArray("/rules/a/.read, column 17: unexpected character '&'");
        QTest::newRow("missing file") << QStringList{QStringLiteral("--rules"), m_dir.filePath(QStringLiteral("none"))}
                                      << QByteArray("cannot be read");
        QTest::newRow("both options") << QStringList{QStringLiteral("--rules"), deployedRules(),
                                                     QStringLiteral("--no-rules")}
                                      << QByteArray("--rules and --no-rules exclude one another");
    }

    void startUp()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, error);
        DbServer server(arguments);
        // Asked for before the start, because the message checked below is written while the
        // server is starting up.
        server.captureErrors();
        QVERIFY(!server.start());
        // A server that ran and was stopped gives 0, as other tests check; one that gave up at
        // start must not.
        QVERIFY(server.stop() != 0);
        QVERIFY2(server.errorOutput().contains(error), server.errorOutput().constData());
    }

    void startUpNamesTheRules()
    {
        for (const bool withRules : {true, false}) {
            DbServer server(withRules ? QStringList{QStringLiteral("--rules"), deployedRules()}
                                      : QStringList{QStringLiteral("--no-rules")});
            server.captureErrors();
            QVERIFY(server.start());
            // Stopped before its output is read, so that the log is complete.
            server.stop();
            const QByteArray expected =
                withRules ? "security rules enforced: " + deployedRules().toUtf8() : QByteArray("no security rules");
            QVERIFY2(server.errorOutput().contains(expected), server.errorOutput().constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestDbRules)
#include "test_db_rules.moc"
