/*
 * Drives a FirebaseRestService against a scripted HTTP server and compares what it returns, what
 * it sends and what it logs with exact expectations. A test first routes paths to responders,
 * which answer successive requests in order with the last one repeating, then builds a client and
 * awaits a task or follows a watch. Watches begin as an event stream and move to polling when the
 * stream fails, so many routes list a stream answer followed by a read answer. Standard output is
 * captured around the calls, because the log lines are part of the contract. The server and the
 * clients are shared by the whole run, so tests keep apart by using their own paths.
 */
#include "core/database/firebase_rest_service.h"
#include "failure_cause.h"
#include "followed_watch.h"
#include "scripted_http_server.h"
#include "stdout_capture.h"
#include "task_wait.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <functional>
#include <memory>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// Holds only characters that a URL carries unchanged, so expected request targets can spell it
// out. A key that needs escaping is tried separately in noFailureLogsTheKey.
const QString apiKey = QStringLiteral("TESTKEY123");

Json json(const char* text)
{
    return Json::parse(text);
}

// The first line of a logged failure. When the failure has a detail, that follows on a second line
// beginning with three spaces and an arrow, which the tests append to this string themselves.
QString errorLine(const QString& message)
{
    return u"❌ [ERROR] " % message % u'\n';
}

// Sends the head and then one body byte at a time, each after a pause, so
// the transfer is never inactive long and yet never finishes in time.
ScriptedHttpServer::Responder trickle(std::chrono::milliseconds pause)
{
    return [pause](QTcpSocket& socket, const RecordedRequest&) {
        // The announced 1000 bytes are far more than get sent: at one byte per 20 ms the body
        // would need 20 seconds, so the client cannot take the answer as complete within its
        // limit.
        socket.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
        // The timer is a child of the socket and the socket is the context of the connection, so
        // the ticking ends when the socket is destroyed. That is what keeps the captured reference
        // valid.
        auto* timer = new QTimer(&socket);
        QObject::connect(timer, &QTimer::timeout, &socket, [&socket] { socket.write(" "); });
        timer->start(pause);
    };
}

} // namespace

// One server and a growing list of clients serve all test functions. Recorded requests add up over
// the run, so a path reused by two tests would upset their counts and their use of first(). The
// server is declared before the clients and is therefore destroyed after them, which leaves it in
// place while the clients shut down.
class TestFirebaseRestService : public QObject {
    Q_OBJECT

    ScriptedHttpServer m_server;
    // Kept for the whole run: a request or poll may still be in flight when
    // a test function returns.
    std::deque<std::unique_ptr<FirebaseRestService>> m_services;

    // Builds a client and hands out a reference that stays valid for the rest of the run. An empty
    // databaseUrl stands for the scripted server, which lets a caller change the key or a limit
    // without naming the address.
    FirebaseRestService& service(std::chrono::milliseconds requestTimeout = 5s,
                                 std::chrono::milliseconds streamConnectTimeout = 5s, QString databaseUrl = {},
                                 QString key = apiKey)
    {
        FirebaseRestSettings settings{
            .server = {databaseUrl.isEmpty() ? m_server.baseUrl() : databaseUrl, std::move(key)},
            .requestTimeout = requestTimeout,
            .streamConnectTimeout = streamConnectTimeout};
        // The deque owns the clients through pointers, so adding another client later does not
        // move those already handed out.
        return *m_services.emplace_back(std::make_unique<FirebaseRestService>(std::move(settings)));
    }

    // For tests that set limits the other overload does not offer. The server part is overwritten
    // here, so callers name only the timings they depend on, and a value they put in `.server`
    // would be lost.
    FirebaseRestService& service(FirebaseRestSettings settings)
    {
        settings.server = {m_server.baseUrl(), apiKey};
        return *m_services.emplace_back(std::make_unique<FirebaseRestService>(std::move(settings)));
    }

    // Tells stream openings from plain reads at one path. A watch sends both kinds to the same
    // location, so a count of all requests there would say nothing about which of the two it is
    // doing.
    QList<RecordedRequest> requestsOf(const QByteArray& path, bool streams) const
    {
        // A copy of the server's record, so the filtering below does not change what later calls
        // see.
        QList<RecordedRequest> matching = m_server.requests(path);
        matching.removeIf([streams](const auto& r) { return ScriptedHttpServer::isStreamRequest(r) != streams; });
        return matching;
    }

    // The socket of the event stream opened at `path`, once it is open.
    QPointer<QTcpSocket> streamSocket(const QByteArray& path)
    {
        // Gives up after the default wait of qWaitFor and returns null. Callers check the pointer
        // with QVERIFY before they write to it.
        if (!QTest::qWaitFor([&] { return !m_server.requests(path).isEmpty(); }))
            return nullptr;
        // The first request at the path is taken, which is the stream because a watch opens that
        // before it polls. The QPointer turns null when the server's socket is destroyed, so a
        // test can also use it to see the connection go.
        return m_server.requests(path).first().socket;
    }

private Q_SLOTS:
    // Runs each body through get() and checks value and log together. A null, a blank body, a 204
    // and a 401 all read as no value without a word in the log, while a 200 whose body cannot be
    // decoded gives no value too but is logged.
    void getReadsTheLocation()
    {
        auto& client = service();
        // 9007199254740993 is 2^53 + 1, which a double cannot hold: it would come back as
        // 9007199254740992, so the case proves that integers stay integers. The byte E9 is é in
        // ISO-8859-1 but is not valid UTF-8 on its own, so that body can only be read by honouring
        // the charset in its header; the case before it sends é as UTF-8 with no charset named.
        const struct {
            ScriptedHttpServer::Responder responder;
            std::optional<Json> expected;
            bool logged;
        } cases[] = {
            {ScriptedHttpServer::json(200, "null"), std::nullopt, false},
            {ScriptedHttpServer::json(200, " \n\t "), std::nullopt, false},
            {ScriptedHttpServer::json(200, "null\n"), std::nullopt, false},
            {ScriptedHttpServer::json(200, "\"texte\""), Json("texte"), false},
            {ScriptedHttpServer::json(200, "42"), Json(42), false},
            {ScriptedHttpServer::json(200, "{\"a\":{\"b\":\"é\"},\"n\":9007199254740993}"),
             json(R"({"a":{"b":"é"},"n":9007199254740993})"), false},
            {ScriptedHttpServer::reply(200, "\"\xc3\xa9\""), Json("é"), false},
            {ScriptedHttpServer::reply(200, "\"\xe9\"", {"Content-Type: application/json; charset=ISO-8859-1"}),
             Json("é"), false},
            {ScriptedHttpServer::reply(204), std::nullopt, false},
            {ScriptedHttpServer::json(401, "{\"error\" : \"Permission denied\"}"), std::nullopt, false},
            {ScriptedHttpServer::json(200, "{\"a\":"), std::nullopt, true},
            {ScriptedHttpServer::json(200, "\"\xff\""), std::nullopt, true},
            // A character cut off at the very end of the body.
            {ScriptedHttpServer::json(200, "\"ok\"\xc3"), std::nullopt, true},
        };
        // Numbers the paths get/0, get/1 and so on, one for each row. Each case thus has its own
        // route, and the path shown on a failure tells which row it was.
        int index = 0;
        for (const auto& c : cases) {
            const QString path = u"get/" % QString::number(index++);
            m_server.route('/' + path.toUtf8() + ".json", {c.responder});
            // A new capture for each row, so the log examined below belongs to this request alone.
            StdoutCapture capture;
            const auto value = waitForTask(client.get(path));
            QVERIFY2(value == c.expected, qPrintable(path));
            const QString log = capture.text();
            if (c.logged) {
                QVERIFY2(log.startsWith(errorLine(u"GET " % path) % u"   → "), qPrintable(log));
                // Two line ends mean one entry: the error line and its detail. A second entry for
                // the same failure would make it more.
                QCOMPARE(log.count(u'\n'), 2);
            } else {
                QVERIFY2(log.isEmpty(), qPrintable(log));
            }
        }
        // The request's form does not depend on the answer, so the first row's request is enough
        // to check the method, the key in the query and the absence of a content type on a request
        // without a body.
        const RecordedRequest request = m_server.requests("/get/0.json").first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/get/0.json?auth=TESTKEY123"));
        QVERIFY(!request.headers.contains("content-type"));
    }

    // The choice between the two ways to authenticate follows from the database's host. For the
    // hosted address a sign-up has to come first, and both identity URLs point to the scripted
    // server so that it can be seen there.
    void aHostedDatabaseGetsASignedInUsersTokenOthersTheKey()
    {
        // The sign-up is refused, so the hosted database itself is never reached.
        m_server.route("/v1/accounts:signUp",
                       {ScriptedHttpServer::json(400, R"({"error":{"code":400,"message":"OPERATION_NOT_ALLOWED"}})")});
        // A fresh directory for the settings file, so nothing stored by an earlier run or by the
        // user's own installation can influence the sign-in.
        const QTemporaryDir dir;
        // Built by hand because neither service() overload fits: one has no parameters for the
        // identity URLs and the other replaces the server address.
        auto& hosted = *m_services.emplace_back(std::make_unique<FirebaseRestService>(FirebaseRestSettings{
            .server = {QStringLiteral("https://demo-default-rtdb.europe-west1.firebasedatabase.app"), apiKey},
            .identityToolkitUrl = m_server.baseUrl() + u"/v1",
            .secureTokenUrl = m_server.baseUrl() + u"/v1",
            .settingsFile = dir.filePath(QStringLiteral("settings.conf"))}));
        StdoutCapture capture;
        // read() is used instead of get() because its Result keeps the cause of a failure, whereas
        // get() would only show that there is no value.
        const Result<std::optional<Json>> refused = waitForTask(hosted.read(QStringLiteral("codes/ABCDEF")));
        const auto signUps = m_server.requests("/v1/accounts:signUp");
        QCOMPARE(signUps.size(), 1);
        QCOMPARE(signUps.first().target, QByteArray("/v1/accounts:signUp?key=TESTKEY123"));
        // The server's message OPERATION_NOT_ALLOWED must arrive as the specific cause
        // SignInDisabled, and the failed sign-up becomes the outcome of the read that needed it.
        QCOMPARE(causeOf(refused), std::optional(RequestFailure{.cause = RequestFailure::Cause::SignInDisabled}));

        // Any other server gets the key itself, and nobody signs in.
        auto& local = service();
        m_server.route("/local.json", {ScriptedHttpServer::json(200, "1")});
        const Result<std::optional<Json>> read = waitForTask(local.read(QStringLiteral("local")));
        QVERIFY(read.isSuccess());
        QCOMPARE(read.data(), std::optional(Json(1)));
        QCOMPARE(m_server.requests("/local.json").first().target, QByteArray("/local.json?auth=TESTKEY123"));
        // Still the one sign-up made for the hosted client: the local read added none.
        QCOMPARE(m_server.requests("/v1/accounts:signUp").size(), 1);
        QVERIFY(!capture.text().contains(apiKey));
    }

    // put() and patch() share the encoding of their body and differ in the HTTP method, so both
    // are given the same value and checked by the same loop.
    void writesSendCompactJson()
    {
        auto& client = service();
        m_server.route("/w/put.json", {ScriptedHttpServer::json(200, "{}")});
        m_server.route("/w/patch.json", {ScriptedHttpServer::json(200, "{}")});
        // Written with blanks after the colons and commas, which must be gone from the body that
        // is sent.
        const Json value = json(R"({"name": "Zoé 🎬", "n": [1, 2], "ok": false})");

        StdoutCapture capture;
        QCOMPARE(waitForTask(client.put(QStringLiteral("w/put"), value)), true);
        QCOMPARE(waitForTask(client.patch(QStringLiteral("w/patch"), value)), true);
        // A write that succeeds leaves the log empty.
        QCOMPARE(capture.text(), QString());

        const auto put = m_server.requests("/w/put.json").first();
        const auto patch = m_server.requests("/w/patch.json").first();
        QCOMPARE(put.method, QByteArray("PUT"));
        QCOMPARE(patch.method, QByteArray("PATCH"));
        for (const auto& request : {put, patch}) {
            QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
            // Besides the missing blanks, this fixes two more properties: the members keep the
            // order in which they were written (`name` before `n`, which sorting would swap), and
            // characters outside ASCII are sent as UTF-8 and not as escapes.
            QCOMPARE(request.body, QByteArray(R"({"name":"Zoé 🎬","n":[1,2],"ok":false})"));
            QVERIFY(request.target.endsWith(".json?auth=TESTKEY123"));
        }
    }

    // Covers the two shapes of a logged write failure. An answer with an unwanted status takes one
    // line that ends with the status; a value that cannot be encoded takes two, with the reason on
    // the second.
    void writeFailuresAreLogged()
    {
        auto& client = service();
        m_server.route("/wf/refused.json", {ScriptedHttpServer::json(401, "{\"error\" : \"Permission denied\"}")});
        m_server.route("/wf/broken.json", {ScriptedHttpServer::json(500, "{}")});
        // Writes follow no redirect: the status itself is the refusal.
        m_server.route("/wf/moved.json", {ScriptedHttpServer::reply(307, {}, {"Location: /wf/target.json"})});
        m_server.route("/wf/target.json", {ScriptedHttpServer::json(200, "{}")});
        // The last two rows fail before anything is sent: the byte FF is not valid UTF-8, and NaN
        // has no form in JSON. Their reasons are worded by the encoder, so only the beginning of
        // the entry is compared.
        const struct {
            QByteArray method;
            QString path;
            Json value;
            QString expectedLog; // a prefix when it ends with the arrow
        } cases[] = {
            {"PUT", QStringLiteral("wf/refused"), json("{}"), errorLine(QStringLiteral("PUT wf/refused → 401"))},
            {"PATCH", QStringLiteral("wf/broken"), json("{}"), errorLine(QStringLiteral("PATCH wf/broken → 500"))},
            {"PUT", QStringLiteral("wf/moved"), json("{}"), errorLine(QStringLiteral("PUT wf/moved → 307"))},
            {"PATCH", QStringLiteral("wf/moved"), json("{}"), errorLine(QStringLiteral("PATCH wf/moved → 307"))},
            {"PUT", QStringLiteral("wf/unencodable"), Json{{"bad", "\xff"}},
             errorLine(QStringLiteral("PUT wf/unencodable")) % u"   → "},
            {"PATCH", QStringLiteral("wf/unencodable"), Json{{"bad", std::nan("")}},
             errorLine(QStringLiteral("PATCH wf/unencodable")) % u"   → "},
        };
        for (const auto& c : cases) {
            StdoutCapture capture;
            auto task = c.method == "PUT" ? client.put(c.path, c.value) : client.patch(c.path, c.value);
            QCOMPARE(waitForTask(std::move(task)), false);
            const QString log = capture.text();
            // Only the expected texts of the unencodable values end in an arrow and a blank, since
            // errorLine closes the others with a line end. For those, the line count makes up for
            // the part of the text that is not compared.
            if (c.expectedLog.endsWith(u"→ ")) {
                QVERIFY2(log.startsWith(c.expectedLog), qPrintable(log));
                QCOMPARE(log.count(u'\n'), 2);
            } else {
                QCOMPARE(log, c.expectedLog);
            }
        }
        // The redirect's target has a working route, so an empty record there shows that the 307
        // was not followed. The unencodable values must have left no request either.
        QVERIFY(m_server.requests("/wf/target.json").isEmpty());
        QVERIFY(m_server.requests("/wf/unencodable.json").isEmpty());
    }

    // Builds a chain in which hop0 to hop5 each redirect to the next and hop6 answers. Starting at
    // hop1 takes five redirects (1 to 2, up to 5 to 6) and succeeds; starting at hop0 takes a
    // sixth and fails, so both sides of the limit are tested on the same routes.
    void getFollowsUpToFiveRedirects()
    {
        auto& client = service();
        for (int hop = 0; hop < 6; ++hop) {
            // The redirect carries the key itself, as the path alone would not. The route is still
            // found by path, with the query left out.
            const QByteArray next = "/hop" + QByteArray::number(hop + 1) + ".json?auth=" + apiKey.toUtf8();
            m_server.route("/hop" + QByteArray::number(hop) + ".json",
                           {ScriptedHttpServer::reply(307, {}, {"Location: " + next})});
        }
        m_server.route("/hop6.json", {ScriptedHttpServer::json(200, "\"arrivé\"")});

        QCOMPARE(waitForTask(client.get(QStringLiteral("hop1"))), std::optional(Json("arrivé")));
        StdoutCapture capture;
        // Too many redirects give no value, as an absent location would, so the log checked next
        // is what shows that the read failed.
        QCOMPARE(waitForTask(client.get(QStringLiteral("hop0"))), std::optional<Json>());
        QVERIFY2(capture.text().startsWith(errorLine(QStringLiteral("GET hop0"))), qPrintable(capture.text()));
    }

    // Two kinds of slowness meet the same limit: a server that says nothing, and one that keeps
    // sending without finishing. The second would get past a limit that starts again with each
    // byte received.
    void requestsHaveATotalTimeLimit()
    {
        m_server.route("/slow/silent.json", {ScriptedHttpServer::silent()});
        // Never inactive for long, so only a total deadline can end it.
        m_server.route("/slow/trickle.json", {trickle(20ms)});
        const QString timeout = QStringLiteral("   → Request timeout after 150 ms\n");

        // A client each: only the first request of an outage is logged.
        for (const QString& path : {QStringLiteral("slow/silent"), QStringLiteral("slow/trickle")}) {
            // Each entry turns its result into "has failed", as get() reports failure by an empty
            // optional and the writes by false. The client is a parameter because each run needs a
            // new one.
            const struct {
                const char* method;
                std::function<bool(FirebaseRestService&)> failed;
            } requests[] = {
                {"GET", [&](auto& client) { return !waitForTask(client.get(path)); }},
                {"PUT", [&](auto& client) { return !waitForTask(client.put(path, json("{}"))); }},
                {"PATCH", [&](auto& client) { return !waitForTask(client.patch(path, json("{}"))); }},
            };
            for (const auto& request : requests) {
                StdoutCapture capture;
                QVERIFY(request.failed(service(150ms)));
                // The whole log is compared, so a request that timed out must leave exactly one
                // entry, with the limit in milliseconds as it was set.
                QCOMPARE(capture.text(), errorLine(QString::fromLatin1(request.method) % u' ' % path) % timeout);
            }
        }
    }

    // A request under way when its client goes ends there, as a failure: who
    // awaits it is not left suspended for good.
    void requestsUnderWayEndWithTheirClient()
    {
        m_server.route("/gone/silent.json", {ScriptedHttpServer::silent()});
        // Owned by the test and not by m_services, because the client has to be destroyed halfway
        // through.
        auto client =
            std::make_unique<FirebaseRestService>(FirebaseRestSettings{.server = {m_server.baseUrl(), apiKey}});
        const auto read = startTask(client->get(QStringLiteral("gone/silent")));
        const auto written = startTask(client->put(QStringLiteral("gone/silent"), json("{}")));
        // Both requests must have reached the server before the client goes. Otherwise the test
        // might only cover requests that had not yet started.
        QTRY_COMPARE(m_server.requests("/gone/silent.json").size(), 2);
        QVERIFY(!read->done && !written->done);

        client.reset();
        QTRY_VERIFY(read->done && written->done);
        // Here `value` says whether the task returned anything at all. The values inside, compared
        // next, are the failure results: an empty optional for the read and false for the write.
        QVERIFY(read->value && written->value);
        QCOMPARE(*read->value, std::optional<Json>());
        QCOMPARE(*written->value, false);
    }

    // The path is checked before any request is made, in the same way for reads, writes, tagged
    // reads and watches. Refused are segments that are empty or consist of dots, the characters .
    // $ [ ] # within a segment, and a line break.
    void refusedPathsNeverReachTheServer()
    {
        auto& client = service();
        // The count covers the whole server and not one path, so a request that went to a
        // rewritten or shortened path would show up as well.
        const qsizetype before = m_server.requestCount();
        const QString paths[] = {QStringLiteral("codes/../x?a"), QStringLiteral("codes/./x"),
                                 QStringLiteral("rooms//x"),     QStringLiteral("rooms/a.b"),
                                 QStringLiteral("rooms/$x"),     QStringLiteral("rooms/[0]"),
                                 QStringLiteral("rooms/a#b"),    QStringLiteral("rooms/a\nb")};
        const QString refusal = QStringLiteral("   → Invalid database path\n");
        for (const auto& path : paths) {
            StdoutCapture capture;
            QCOMPARE(waitForTask(client.get(path)), std::optional<Json>());
            QCOMPARE(waitForTask(client.put(path, json("{}"))), false);
            QCOMPARE(waitForTask(client.patch(path, json("{}"))), false);
            QCOMPARE(waitForTask(client.getWithETag(path)), std::optional<TaggedValue>());
            // Four entries in the order of the calls. getWithETag() logs as GET, which is why the
            // first line returns at the end.
            QCOMPARE(capture.text(), errorLine(u"GET " % path) % refusal % errorLine(u"PUT " % path) % refusal %
                                         errorLine(u"PATCH " % path) % refusal % errorLine(u"GET " % path) % refusal);
        }
        {
            StdoutCapture capture;
            // Nothing is awaited here, so the refusal has to be in the log by the time follow()
            // returns. The exact comparison also excludes the warning and the polling line: a
            // refused watch does not fall back to polling.
            const auto watch = follow(client.watch(QStringLiteral("codes/../x?a")));
            QCOMPARE(capture.text(), errorLine(QStringLiteral("GET codes/../x?a")) % refusal);
        }
        QCOMPARE(m_server.requestCount(), before);
    }

    // A question mark, an equals sign, an ampersand, a blank, a plus and a percent sign are legal
    // in a segment and must arrive escaped, as in `x?a=1` becoming `x%3Fa%3D1`. Unescaped, the
    // question mark would start the query and the read would go to another location. The slash
    // between segments stays as it is.
    void segmentsArePercentEncoded()
    {
        auto& client = service();
        m_server.route("/codes/x%3Fa%3D1%26b%20c%2B%25.json", {ScriptedHttpServer::json(200, "\"room\"")});
        QCOMPARE(waitForTask(client.get(QStringLiteral("codes/x?a=1&b c+%"))), std::optional(Json("room")));
        QCOMPARE(m_server.requests("/codes/x%3Fa%3D1%26b%20c%2B%25.json").first().target,
                 QByteArray("/codes/x%3Fa%3D1%26b%20c%2B%25.json?auth=TESTKEY123"));
    }

    // Covers the failures whose text comes from the HTTP client and not from this service, for a
    // read, a write, a stream and the polls that follow it.
    void errorTextsNamingTheUrlLeaveTheKeyOut()
    {
        // A misconfigured database URL makes the HTTP client name the whole
        // request URL, key included, in its error text.
        auto& client = service(5s, 5s, QStringLiteral("file://example.invalid"));
        StdoutCapture capture;
        QCOMPARE(waitForTask(client.get(QStringLiteral("k/x"))), std::optional<Json>());
        QCOMPARE(waitForTask(client.put(QStringLiteral("k/x"), json("{}"))), false);
        {
            const auto watch = follow(client.watch(QStringLiteral("k/w"), 10ms));
            // Waits until the polls have failed at least twice, so the log holds repeated failures
            // as well as the first one.
            QTRY_VERIFY(capture.text().count(errorLine(QStringLiteral("GET k/w"))) >= 2);
        }
        const QString log = capture.text();
        // The expected text stops right after `auth=`: only the key's value is taken out, and the
        // rest of the URL stays readable for whoever has to find the wrong setting.
        QVERIFY2(log.contains(errorLine(QStringLiteral("GET k/x")) %
                              u"   → Request for opening non-local file file://example.invalid/k/x.json?auth=\n"),
                 qPrintable(log));
        QVERIFY2(
            log.contains(QStringLiteral("⚠️  [WARN] SSE échoué, bascule polling: Request for opening non-local "
                                        "file file://example.invalid/k/w.json?auth=\n")),
            qPrintable(log));
        QVERIFY2(log.contains(errorLine(QStringLiteral("GET k/w"))), qPrintable(log));
        QVERIFY(!log.contains(apiKey));
    }

    // Goes through the failures one by one with a key that has two spellings: too many redirects,
    // a redirect to a closed port, a refusal, a broken body, silence and a malformed stream, for
    // reads, both kinds of write and watches. The log is searched once at the end for either
    // spelling.
    void noFailureLogsTheKey()
    {
        // A key with characters that the URL carries percent-encoded; neither
        // form may reach the log, whatever fails and wherever it was redirected.
        const QString key = QStringLiteral("Lk+/=Sec7et");
        // The same key as a URL carries it: + becomes %2B, / becomes %2F and = becomes %3D. The
        // redirects below include it, so the key also appears in addresses that the server
        // supplied.
        const QByteArray query = "?auth=Lk%2B%2F%3DSec7et";
        // Port 1 on the local machine, where normally nothing listens, so a connection is refused
        // at once and does not use up the time limit.
        const QString closedPort = QStringLiteral("http://127.0.0.1:1");
        // hop5 points to /lk/hop6.json, which has no route. It needs none, as that would be the
        // sixth redirect and the client follows only five.
        for (int hop = 0; hop < 6; ++hop)
            m_server.route("/lk/hop" + QByteArray::number(hop) + ".json",
                           {ScriptedHttpServer::reply(
                               307, {}, {"Location: /lk/hop" + QByteArray::number(hop + 1) + ".json" + query})});
        m_server.route("/lk/away.json",
                       {ScriptedHttpServer::reply(307, {}, {"Location: " + closedPort.toUtf8() + "/x.json" + query})});
        m_server.route("/lk/denied.json", {ScriptedHttpServer::json(401, "{\"error\" : \"Permission denied\"}")});
        m_server.route("/lk/broken.json", {ScriptedHttpServer::json(200, "{")});
        m_server.route("/lk/silent.json", {ScriptedHttpServer::silent()});
        m_server.route("/lk/stream.json", {ScriptedHttpServer::reply(307, {}, {"Location: /lk/utf8.json" + query})});
        // Opens a proper event stream first and only then sends a byte that is not UTF-8, so the
        // failure happens in an established stream and not while connecting.
        m_server.route("/lk/utf8.json", {[](QTcpSocket& socket, const RecordedRequest& request) {
                           ScriptedHttpServer::eventStream()(socket, request);
                           socket.write("event: put\ndata: \"\xff\"\n\n");
                       }});

        auto& client = service(300ms, 300ms, {}, key);
        auto& unreachable = service(300ms, 300ms, closedPort, key);
        StdoutCapture capture;
        // lk/denied is missing from the reads on purpose: a refused read is a silent absence of a
        // value and would add nothing to the log. It is among the writes, where a refusal is
        // logged.
        for (const char* path : {"lk/hop0", "lk/away", "lk/broken", "lk/silent"})
            QCOMPARE(waitForTask(client.get(QString::fromLatin1(path))), std::optional<Json>());
        for (const char* path : {"lk/hop0", "lk/away", "lk/denied", "lk/silent"}) {
            const QString location = QString::fromLatin1(path);
            QCOMPARE(waitForTask(client.put(location, json("1"))), false);
            QCOMPARE(waitForTask(client.patch(location, json("{}"))), false);
            QCOMPARE(waitForTask(client.putIfMatch(location, json("1"), "e")).outcome,
                     ConditionalWrite::Outcome::Failed);
        }
        QCOMPARE(waitForTask(unreachable.get(QStringLiteral("x"))), std::optional<Json>());
        QCOMPARE(waitForTask(unreachable.put(QStringLiteral("x"), json("1"))), false);
        // The empty string makes service() use the scripted server, so each path is watched once
        // there and once at the closed port.
        for (const QString& server : {QString(), closedPort}) {
            for (const char* path : {"lk/stream", "lk/denied", "lk/silent", "lk/away"}) {
                // One poll only: it either gives a value (a refusal) or a
                // failure is logged, the stream's or the poll's, and the watch
                // ends before a second one starts. A client each, so that no
                // failure is one of an outage already told.
                auto& watcher = service(300ms, 300ms, server, key);
                // Counted before the watch starts, so the wait below ends on a new failure and not
                // on one logged earlier.
                const qsizetype failures = capture.text().count(u"❌ [ERROR]");
                const auto watch = follow(watcher.watch(QString::fromLatin1(path), 1h));
                QTRY_VERIFY(!watch.values->isEmpty() || capture.text().count(u"❌ [ERROR]") > failures);
            }
        }
        const QString log = capture.text();
        // Two servers times four paths make eight watches, and each leaves its stream once: eight
        // warnings exactly. The lower bound on the errors makes sure that the search below looks
        // through a log in which the failures really were reported.
        QVERIFY2(log.count(u"❌ [ERROR]") >= 20 && log.count(u"⚠️  [WARN]") == 8, qPrintable(log));
        // mid(6) skips `?auth=` and leaves the escaped key. The third text is the part that
        // escaping does not alter, so it would also catch a key that was only partly removed or
        // escaped in another way.
        for (const QString& secret : {key, QString::fromLatin1(query.mid(6)), QStringLiteral("Sec7et")})
            QVERIFY2(!log.contains(secret), qPrintable(log));
    }

    // Follows ETags in both directions: a tagged read returns one, putIfMatch() sends it back as
    // the condition, and either outcome of the write brings the tag now in force.
    void conditionalRequestsCarryETags()
    {
        auto& client = service();
        m_server.route("/c/value.json", {ScriptedHttpServer::json(200, "{\"a\":1}", {"ETag: abc+/="})});
        m_server.route("/c/absent.json", {ScriptedHttpServer::json(200, "null", {"ETag: null_etag"})});
        m_server.route("/c/denied.json", {ScriptedHttpServer::json(401, "{\"error\" : \"Permission denied\"}")});
        m_server.route("/c/written.json", {ScriptedHttpServer::json(200, "{\"a\":2}", {"ETag: new="})});
        m_server.route("/c/stale.json", {ScriptedHttpServer::json(412, "12", {"ETag: current="})});
        m_server.route("/c/broken.json", {ScriptedHttpServer::json(500, "{}")});

        StdoutCapture capture;
        // The result has two layers. The outer optional is empty when the read failed or was
        // refused; the inner one is empty when the location was read and holds nothing.
        const auto read = waitForTask(client.getWithETag(QStringLiteral("c/value")));
        QVERIFY(read);
        QCOMPARE(read->value, std::optional(json(R"({"a":1})")));
        // The tag is passed on exactly as received, without added quotes or escaping, since the
        // server compares it with the one sent in If-Match.
        QCOMPARE(read->etag, QByteArray("abc+/="));
        QCOMPARE(m_server.requests("/c/value.json").first().headers.value("x-firebase-etag"), QByteArray("true"));

        const auto absent = waitForTask(client.getWithETag(QStringLiteral("c/absent")));
        QVERIFY(absent);
        QCOMPARE(absent->value, std::nullopt);
        // An absent location has a tag of its own. Given to putIfMatch(), it means "write only if
        // nothing is there", as the stale case below does.
        QCOMPARE(absent->etag, QByteArray(FirebaseRestService::absentValueETag));

        QCOMPARE(waitForTask(client.getWithETag(QStringLiteral("c/denied"))), std::optional<TaggedValue>());

        using Outcome = ConditionalWrite::Outcome;
        const auto written = waitForTask(client.putIfMatch(QStringLiteral("c/written"), json(R"({"a":2})"), "abc+/="));
        QCOMPARE(written.outcome, Outcome::Written);
        QCOMPARE(written.etag, QByteArray("new="));
        const auto request = m_server.requests("/c/written.json").first();
        QCOMPARE(request.headers.value("if-match"), QByteArray("abc+/="));
        QCOMPARE(request.headers.value("x-firebase-etag"), QByteArray("true"));
        QCOMPARE(request.body, QByteArray(R"({"a":2})"));

        const auto stale =
            waitForTask(client.putIfMatch(QStringLiteral("c/stale"), json("13"), FirebaseRestService::absentValueETag));
        // The 412 answer carries the value and tag that are there now, here 12 and `current=`. The
        // caller gets both and can try again without another read.
        QCOMPARE(stale.outcome, Outcome::PreconditionFailed);
        QCOMPARE(stale.currentValue, std::optional(Json(12)));
        QCOMPARE(stale.etag, QByteArray("current="));
        QCOMPARE(m_server.requests("/c/stale.json").first().headers.value("if-match"), QByteArray("null_etag"));
        // Expected outcomes are not failures: nothing logged so far.
        QCOMPARE(capture.text(), QString());

        // Any other error status is a real failure, reported as Failed and logged like that of a
        // plain put().
        const auto broken = waitForTask(client.putIfMatch(QStringLiteral("c/broken"), json("1"), "x"));
        QCOMPARE(broken.outcome, Outcome::Failed);
        QCOMPARE(capture.text(), errorLine(QStringLiteral("PUT c/broken → 500")));
    }

    // The client keeps the location's value and applies each event to it, so listeners receive the
    // full value and not the change. The test feeds events in awkward pieces and counts deliveries
    // to see when a value is handed on.
    void streamDeliversEachEventAsTheWholeValue()
    {
        auto& client = service();
        m_server.route("/s/live.json", {ScriptedHttpServer::eventStream()});
        StdoutCapture capture;
        const auto watch = follow(client.watch(QStringLiteral("s/live")));
        const auto socket = streamSocket("/s/live.json");
        QVERIFY(socket);
        const auto request = m_server.requests("/s/live.json").first();
        QCOMPARE(request.headers.value("accept"), QByteArray("text/event-stream"));
        QCOMPARE(request.headers.value("cache-control"), QByteArray("no-cache"));
        QCOMPARE(request.target, QByteArray("/s/live.json?auth=TESTKEY123"));
        // The connection is only logged once the server's head has arrived. Waiting for it keeps
        // the events below separate from the opening of the stream.
        QTRY_VERIFY(capture.text().contains(QStringLiteral("ℹ️  [INFO] SSE connecté: s/live\n")));

        // Two blocks in one chunk: both applied, and one value delivered, the
        // newer; a burst of events costs one delivery.
        socket->write("event: put\ndata: {\"path\":\"/\",\"data\":{\"a\":1}}\n\n"
                      "event: put\ndata: {\"path\":\"/b\",\"data\":\"é\"}\n\n");
        QTRY_COMPARE(watch.values->size(), 1);
        // The first event sets the root to {"a":1} and the second adds the child b, so a single
        // delivery already shows the effect of both.
        QCOMPARE(watch.values->at(0), std::optional(json(R"({"a":1,"b":"é"})")));

        // One block over three chunks, cut inside a character: one value after the third.
        const QByteArray block = "event: patch\ndata: {\"path\":\"/\",\"data\":{\"c\":\"ü\"}}\n\n";
        // ü is C3 BC in UTF-8. Cutting at BC ends the second chunk with C3 alone, so decoding each
        // chunk by itself would fail or damage the character.
        const qsizetype cut = block.indexOf("\xbc");
        for (const QByteArray& chunk : {block.left(8), block.mid(8, cut - 8)}) {
            socket->write(chunk);
            // Waits until the bytes have left the socket and lets the client run, so the chunks
            // are not joined into one before it sees them.
            QTRY_COMPARE(socket->bytesToWrite(), 0);
            QCoreApplication::processEvents();
        }
        QCOMPARE(watch.values->size(), 1);
        socket->write(block.mid(cut));
        QTRY_COMPARE(watch.values->size(), 2);
        // A patch at the root replaces only the members it names: a and b are still there beside
        // the new c.
        QCOMPARE(watch.values->at(1), std::optional(json(R"({"a":1,"b":"é","c":"ü"})")));

        // A keep-alive delivers nothing; a null put at the root delivers no value.
        socket->write("event: keep-alive\ndata: null\n\nevent: put\ndata: {\"path\":\"/\",\"data\":null}\n\n");
        // Three values and not four, because the keep-alive sent in the same write must not count
        // as an event with data.
        QTRY_COMPARE(watch.values->size(), 3);
        QCOMPARE(watch.values->at(2), std::nullopt);
        QVERIFY(!capture.text().contains(u"SSE échoué"));
    }

    // The stream opens at the location and is answered with a 307. Events must then arrive from
    // the redirect's target as if nothing had happened.
    void streamFollowsRedirects()
    {
        // The hosted database sends streams on to another host.
        auto& client = service();
        m_server.route("/s/moved.json",
                       {ScriptedHttpServer::reply(307, {}, {"Location: /s/backend.json?ns=db&auth=TESTKEY123"})});
        m_server.route("/s/backend.json", {ScriptedHttpServer::eventStream()});
        StdoutCapture capture;
        const auto watch = follow(client.watch(QStringLiteral("s/moved")));
        const auto socket = streamSocket("/s/backend.json");
        QVERIFY(socket);
        socket->write("event: put\ndata: {\"path\":\"/\",\"data\":true}\n\n");
        QTRY_COMPARE(watch.values->size(), 1);
        QCOMPARE(watch.values->first(), std::optional(Json(true)));
        // One line for the whole opening, naming the path that was watched and not the one the
        // server sent the client to.
        QCOMPARE(capture.text(), QStringLiteral("ℹ️  [INFO] SSE connecté: s/moved\n"));
    }

    // Breaks an open stream in two ways, by closing it and by sending invalid bytes, and expects
    // the same from both: a warning with the reason, then polls that carry on delivering.
    void streamEndsFallBackToPolling()
    {
        auto& client = service();
        const struct {
            QByteArray path;
            std::function<void(QTcpSocket&)> end;
            QString warning;
        } cases[] = {
            // The server may close a stream at any time (cancel, expired
            // credential, restart); the watch must not fall silent.
            {"/end/normal.json", [](QTcpSocket& socket) { socket.disconnectFromHost(); },
             QStringLiteral("SSE stream ended by the server")},
            {"/end/utf8.json", [](QTcpSocket& socket) { socket.write("event: put\ndata: \"\xff\"\n\n"); },
             QStringLiteral("Malformed UTF-8 in the event stream")},
        };
        for (const auto& c : cases) {
            // The first request at the path is the stream and gets the first responder; the
            // requests that follow get the plain answer.
            m_server.route(c.path, {ScriptedHttpServer::eventStream(), ScriptedHttpServer::json(200, "\"polled\"")});
            // Turns the route back into a database path: "/end/normal.json" loses its slash and
            // the five characters of ".json" and becomes "end/normal".
            const QString path = QString::fromUtf8(c.path.sliced(1).chopped(5));
            StdoutCapture capture;
            const auto watch = follow(client.watch(path, 10ms));
            const auto socket = streamSocket(c.path);
            QVERIFY(socket);
            socket->write("event: put\ndata: {\"path\":\"/\",\"data\":\"streamed\"}\n\n");
            QTRY_COMPARE(watch.values->size(), 1);
            c.end(*socket);
            // At least one streamed and two polled values. Polls of a whole location deliver their
            // answer even when it has not changed, unlike polls of chosen children.
            QTRY_VERIFY(watch.values->size() >= 3);
            // The streamed value is followed directly by polled ones. An empty value in between
            // would make listeners believe that the location had been deleted.
            QCOMPARE(watch.values->first(), std::optional(Json("streamed")));
            for (qsizetype i = 1; i < watch.values->size(); ++i)
                QCOMPARE(watch.values->at(i), std::optional(Json("polled")));
            const QString log = capture.text();
            QVERIFY2(log.contains(u"⚠️  [WARN] SSE échoué, bascule polling: " % c.warning %
                                  u"\nℹ️  [INFO] Polling démarré: " % path % u" (10ms)\n"),
                     qPrintable(log));
        }
    }

    // Events are separated by an empty line of the form \n\n. A block that ends in \r\n\r\n does
    // not contain that sequence, and such an event is expected to deliver nothing.
    void crlfBlocksDeliverNothing()
    {
        auto& client = service();
        m_server.route("/s/crlf.json",
                       {ScriptedHttpServer::eventStream(), ScriptedHttpServer::json(200, "\"polled\"")});
        const auto watch = follow(client.watch(QStringLiteral("s/crlf"), 10ms));
        const auto socket = streamSocket("/s/crlf.json");
        QVERIFY(socket);
        socket->write("event: put\r\ndata: {\"path\":\"/\",\"data\":\"streamed\"}\r\n\r\n");
        // Closing this way still sends what has been written, so the client does receive the block
        // before the connection ends and the test is not passed by lost data.
        socket->disconnectFromHost();
        // Once polling delivers, the stream's bytes have all been handled.
        QTRY_VERIFY(!watch.values->isEmpty());
        QVERIFY(!watch.values->contains(std::optional(Json("streamed"))));
    }

    // The one responder refuses the stream and the polls alike. Each refused poll is delivered as
    // no value, because a refusal is an answer, unlike a poll that gets none.
    void refusedStreamFallsBackToPolling()
    {
        auto& client = service();
        m_server.route("/s/refused.json", {ScriptedHttpServer::json(401, "{\"error\" : \"Permission denied\"}")});
        StdoutCapture capture;
        const auto watch = follow(client.watch(QStringLiteral("s/refused"), 20ms));
        QTRY_VERIFY(watch.values->size() >= 3);
        for (const auto& value : *watch.values)
            QCOMPARE(value, std::nullopt);
        // A refused poll is a silent no value: only the warning and the polling line.
        QCOMPARE(capture.text(), QStringLiteral("⚠️  [WARN] SSE échoué, bascule polling: SSE HTTP 401\n"
                                                "ℹ️  [INFO] Polling démarré: s/refused (20ms)\n"));
    }

    // With a list of children, polling reads each child on its own and puts the results together,
    // leaving out those that are null. ETags let the server answer 304 to a child that has not
    // changed, and a value is delivered only when some child differs.
    void pollsReadOnlyKeptChildrenAndOnlyWhatChanged()
    {
        auto& client = service();
        // A location's value with its ETag, or 304 to a reader that names that ETag.
        const auto tagged = [](QByteArray etag, QByteArray body) -> ScriptedHttpServer::Responder {
            return [=](QTcpSocket& socket, const RecordedRequest& request) {
                if (request.headers.value("if-none-match") == etag)
                    ScriptedHttpServer::reply(304, {}, {"ETag: " + etag})(socket, request);
                else
                    ScriptedHttpServer::json(200, body, {"ETag: " + etag})(socket, request);
            };
        };
        // The location itself fails with 503, which ends the stream attempt and starts the
        // polling. It could not serve as a source of values if it were read by mistake.
        m_server.route("/w/room.json", {ScriptedHttpServer::json(503, "null")});
        m_server.route("/w/room/code.json", {tagged("c1", "\"ABC234\"")});
        // The first read gets `true`, the next two get 304 as the tag is still a1, and the fourth
        // finds a2 and gets `false`. This gives exactly two different values for the room.
        m_server.route("/w/room/isActive.json",
                       {tagged("a1", "true"), tagged("a1", "true"), tagged("a1", "true"), tagged("a2", "false")});
        m_server.route("/w/room/absent.json", {tagged("null_etag", "null")});
        const auto watch = follow(client.watch(QStringLiteral("w/room"), 10ms, {"code", "isActive", "absent"}));

        QTRY_COMPARE(watch.values->size(), 2);
        QCOMPARE(watch.values->at(0), std::optional(json(R"({"code":"ABC234","isActive":true})")));
        // The code was answered with 304 by this time, so its value comes from what the client
        // remembered and not from the answer.
        QCOMPARE(watch.values->at(1), std::optional(json(R"({"code":"ABC234","isActive":false})")));
        // Unchanged polls deliver nothing.
        QTRY_VERIFY(requestsOf("/w/room/code.json", false).size() >= 8);
        QCOMPARE(watch.values->size(), 2);

        // Every read after the first names the ETag it last saw; the location
        // itself, with whatever else it holds, is never read.
        const auto codeReads = requestsOf("/w/room/code.json", false);
        QVERIFY(!codeReads.first().headers.contains("if-none-match"));
        for (qsizetype index = 1; index < codeReads.size(); ++index)
            QCOMPARE(codeReads[index].headers.value("if-none-match"), QByteArray("c1"));
        // After the change the client must name the new tag. Had it kept a1, the server would send
        // the full value again at each poll.
        QCOMPARE(requestsOf("/w/room/isActive.json", false).last().headers.value("if-none-match"), QByteArray("a2"));
        QVERIFY(requestsOf("/w/room.json", false).isEmpty());
    }

    // The window of a query is kept by the client too. A stream reports single changes to
    // children, so the value held locally has to be cut back to the limit whatever the server
    // sends.
    void aQueryWatchAsksForItsWindowAndKeepsNoMore()
    {
        auto& client = service();
        // A server that ignores the query: it streams three children, then
        // breaks, and its polls answer with four.
        m_server.route("/q/chat.json",
                       {ScriptedHttpServer::eventStream(),
                        ScriptedHttpServer::json(200, R"({"1700000000001":1,"1700000000002":2,"1700000000004":4,)"
                                                      R"("1700000000003":3})")});
        const auto watch = follow(client.watchQuery(QStringLiteral("q/chat"), DatabaseQuery{.limitToLast = 2}, 10ms));
        const auto socket = streamSocket("/q/chat.json");
        QVERIFY(socket);
        socket->write(R"(event: put
data: {"path":"/","data":{"1700000000001":1,"1700000000002":2,"1700000000003":3}}

)");
        QTRY_COMPARE(watch.values->size(), 1);
        // Three children arrive and the limit is two, so the one with the smallest key is dropped.
        QCOMPARE(watch.values->at(0), std::optional(json(R"({"1700000000002":2,"1700000000003":3})")));
        // A child pushed out of the window arrives as its deletion.
        socket->write(R"(event: put
data: {"path":"/1700000000002","data":null}

)");
        QTRY_COMPARE(watch.values->size(), 2);
        // Only one child is left. The first one, dropped earlier, does not come back to fill the
        // gap, as it was not kept.
        QCOMPARE(watch.values->at(1), std::optional(json(R"({"1700000000003":3})")));

        socket->disconnectFromHost();
        // Polls every 10 ms, each delivering: under load several may land
        // between two looks, so only the first polled value is examined.
        QTRY_VERIFY(watch.values->size() >= 3);
        const auto polled = watch.values->at(2);
        QVERIFY(polled && polled->size() == 2 && polled->contains("1700000000003") &&
                polled->contains("1700000000004"));

        // The order is the text "$key" with its quotes, escaped as %22%24key%22. Both the stream
        // and the polls must ask with it, otherwise falling back to polling would fetch the whole
        // location.
        const QByteArray query = "&orderBy=%22%24key%22&limitToLast=2";
        const auto stream = requestsOf("/q/chat.json", true);
        const auto polls = requestsOf("/q/chat.json", false);
        QVERIFY(!stream.isEmpty() && !polls.isEmpty());
        QCOMPARE(stream.first().target, "/q/chat.json?auth=TESTKEY123" + query);
        QCOMPARE(polls.first().target, "/q/chat.json?auth=TESTKEY123" + query);
    }

    // Only the limit for opening the stream is short; ordinary requests keep 5 seconds. The quick
    // move to polling can therefore only come from the stream's own limit.
    void silentStreamTimesOutIntoPolling()
    {
        auto& client = service(5s, 150ms);
        m_server.route("/s/silent.json", {ScriptedHttpServer::silent(), ScriptedHttpServer::json(200, "{\"a\":1}")});
        StdoutCapture capture;
        const auto watch = follow(client.watch(QStringLiteral("s/silent"), 10ms));
        QTRY_VERIFY(!watch.values->isEmpty());
        QCOMPARE(watch.values->first(), std::optional(json(R"({"a":1})")));
        QVERIFY(capture.text().startsWith(
            QStringLiteral("⚠️  [WARN] SSE échoué, bascule polling: SSE connect timeout\n"
                           "ℹ️  [INFO] Polling démarré: s/silent (10ms)\n")));
    }

    // Takes one watch through its full cycle: streaming, silence on an open connection, polling,
    // and back to the stream when a new attempt succeeds.
    void deadStreamIsLeftForPollingAndTakenBackWhenItOpens()
    {
        auto& client = service({.streamSilenceLimit = 400ms, .streamRetryFirst = 100ms});
        const QByteArray path = "/heal/live.json";
        // Answers by the kind of request and not by its turn, since polls and new stream attempts
        // mix here in an order that depends on timing.
        m_server.route(path, {ScriptedHttpServer::streamOrRead(ScriptedHttpServer::eventStream(),
                                                               ScriptedHttpServer::json(200, "\"polled\""))});
        StdoutCapture capture;
        const auto watch = follow(client.watch(QStringLiteral("heal/live"), 10ms));
        QTRY_COMPARE(requestsOf(path, true).size(), 1);
        const QPointer<QTcpSocket> first = requestsOf(path, true).first().socket;
        first->write("event: put\ndata: {\"path\":\"/\",\"data\":\"one\"}\n\n");
        QTRY_COMPARE(watch.values->size(), 1);

        // Keep-alives alone keep the stream: well past the limit, still no failure.
        for (int i = 0; i < 8; ++i) {
            first->write("event: keep-alive\ndata: null\n\n");
            QTest::qWait(100);
        }
        QVERIFY2(!capture.text().contains(u"SSE échoué"), qPrintable(capture.text()));

        // Then nothing at all, on a connection still open: a dead link.
        QTRY_VERIFY(capture.text().contains(
            QStringLiteral("⚠️  [WARN] SSE échoué, bascule polling: SSE silent for 400 ms\n"
                           "ℹ️  [INFO] Polling démarré: heal/live (10ms)\n")));
        QTRY_VERIFY(watch.values->contains(std::optional(Json("polled"))));

        // The stream is tried again, and once it opens the polling stops.
        QTRY_COMPARE(requestsOf(path, true).size(), 2);
        const QPointer<QTcpSocket> second = requestsOf(path, true).last().socket;
        // At once, as the poll's answer ends the outage; the end's line tells it.
        QTRY_VERIFY(capture.text().contains(u" : 1 requête(s) sans réponse, 1 flux rouvert(s)\n"));
        second->write("event: put\ndata: {\"path\":\"/\",\"data\":\"two\"}\n\n");
        // The last value is compared and not a numbered one, as the number of polled values before
        // it depends on timing.
        QTRY_COMPARE(watch.values->last(), std::optional(Json("two")));
        const qsizetype polls = requestsOf(path, false).size();
        // At an interval of 10 ms about fifteen polls would fit into this wait, so an unchanged
        // count shows that polling has really stopped.
        QTest::qWait(150);
        QCOMPARE(requestsOf(path, false).size(), polls);
        QCOMPARE(watch.values->last(), std::optional(Json("two")));
        QCOMPARE(capture.text().count(u"SSE échoué"), 1);
    }

    // Records when each stream attempt arrives and checks that the gaps grow. Polling plays no
    // part, as its interval is an hour.
    void brokenStreamIsTriedAgainLessAndLessOften()
    {
        auto& client = service({.streamRetryFirst = 40ms, .streamRetryLongest = 160ms});
        // Shared ownership because the route's responder stays in the server after this function
        // has returned, and a late attempt would still write to the list and read the clock.
        auto attempts = std::make_shared<QList<qint64>>();
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        const ScriptedHttpServer::Responder refused = ScriptedHttpServer::json(401, "null");
        m_server.route("/retry/refused.json", {ScriptedHttpServer::streamOrRead(
                                                  [=](QTcpSocket& socket, const RecordedRequest& request) {
                                                      attempts->append(clock->elapsed());
                                                      refused(socket, request);
                                                  },
                                                  refused)});
        StdoutCapture capture;
        const auto watch = follow(client.watch(QStringLiteral("retry/refused"), 1h));
        // The longest possible waits add up to 40 + 80 + 4 × 160 = 760 ms, so the limit of 10
        // seconds leaves ample room for a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(attempts->size() >= 7, 10000);
        // Each wait is drawn between half the current delay and the delay,
        // which doubles from 40 ms and stops at 160 ms. Timers fire late,
        // never much early, so only the lower bounds are sure.
        const qint64 shortest[] = {20, 40, 80, 80, 80, 80};
        for (int i = 0; i < 6; ++i) {
            const qint64 gap = attempts->at(i + 1) - attempts->at(i);
            // One tenth is allowed for timers that fire slightly early: the first gap may be as
            // short as 18 ms and the later ones 72 ms.
            QVERIFY2(gap >= shortest[i] * 9 / 10, qPrintable(QStringLiteral("wait %1: %2 ms").arg(i).arg(gap)));
        }
        // Attempts that fail while the watch is already polling add no warnings of their own.
        QCOMPARE(capture.text().count(u"SSE échoué"), 1);
    }

    void pollWithoutAnswerKeepsTheLastValue()
    {
        // Down the network, a read gets no answer: that says nothing about
        // the location, which must not look emptied to the listeners.
        auto& client = service({.requestTimeout = 100ms, .streamRetryFirst = 1h});
        // The 401 turns the stream down, the second request is a poll that delivers 1, and from
        // the third on there is no answer.
        m_server.route("/nowhere/v.json", {ScriptedHttpServer::json(401, "null"), ScriptedHttpServer::json(200, "1"),
                                           ScriptedHttpServer::silent()});
        const auto watch = follow(client.watch(QStringLiteral("nowhere/v"), 10ms));
        QTRY_COMPARE(watch.values->size(), 1);
        QTRY_VERIFY(m_server.requests("/nowhere/v.json").size() >= 5);
        // The list must still hold only the 1: neither an empty value nor a repeated one may come
        // from a poll that timed out.
        QCOMPARE(*watch.values, QList<std::optional<Json>>{Json(1)});
    }

    // A request without answer says the streams to the same server are most
    // likely dead, though their connections look open: each is opened anew
    // at once, once for the outage however many requests fail, and at the
    // first answer each is opened again, its first event reading the whole
    // location, with no read of its own.
    void anUnansweredRequestReopensTheStreamsAndTheFirstAnswerReadsThemAgain()
    {
        auto& client = service({.requestTimeout = 100ms, .streamRetryFirst = 1h});
        // A stream that reports the whole location as soon as it opens. The value it carries tells
        // which opening it came from.
        const auto streamWith = [](QByteArray value) -> ScriptedHttpServer::Responder {
            return [value](QTcpSocket& socket, const RecordedRequest& request) {
                ScriptedHttpServer::eventStream()(socket, request);
                socket.write("event: put\ndata: {\"path\":\"/\",\"data\":" + value + "}\n\n");
            };
        };
        const QByteArray paths[] = {"/out/a.json", "/out/b.json"};
        // One responder for each expected opening: the original stream, the one opened as the
        // outage begins, which stays silent, and the one opened when the server answers again.
        for (const QByteArray& path : paths)
            m_server.route(path, {streamWith("1"), ScriptedHttpServer::silent(), streamWith("2")});
        m_server.route("/out/request.json", {ScriptedHttpServer::silent(), ScriptedHttpServer::silent(),
                                             ScriptedHttpServer::json(200, "true")});
        const Delivered watches[] = {follow(client.watch(QStringLiteral("out/a"), 10ms)),
                                     follow(client.watch(QStringLiteral("out/b"), 10ms))};
        for (const Delivered& watch : watches)
            QTRY_COMPARE(*watch.values, QList<std::optional<Json>>{Json(1)});

        // Starts after both streams are open, so the lines about their first connection are not in
        // this log and the check for `SSE connecté` covers the reopened ones only.
        StdoutCapture capture;
        QCOMPARE(waitForTask(client.get(QStringLiteral("out/request"))), std::nullopt);
        for (const QByteArray& path : paths)
            QTRY_COMPARE(requestsOf(path, true).size(), 2);
        QVERIFY(client.health().inOutage());
        // A second failure within the same outage. It must not reopen the streams again, which the
        // total of three openings confirms further down.
        QCOMPARE(waitForTask(client.get(QStringLiteral("out/request"))), std::nullopt);
        QCOMPARE(waitForTask(client.get(QStringLiteral("out/request"))), std::optional(Json(true)));
        QVERIFY(!client.health().inOutage());
        for (const Delivered& watch : watches)
            QTRY_COMPARE(*watch.values, (QList<std::optional<Json>>{Json(1), Json(2)}));
        for (const QByteArray& path : paths) {
            QCOMPARE(requestsOf(path, true).size(), 3);
            // The watches ask to be polled every 10 ms, yet no plain read is made: reopening the
            // streams takes the place of polling here.
            QCOMPARE(requestsOf(path, false).size(), 0);
        }
        QTRY_VERIFY(capture.text().contains(u"Base de données de nouveau joignable après "));
        const QString log = capture.text();
        QVERIFY2(log.startsWith(errorLine(QStringLiteral("GET out/request")) % u"   → Request timeout after 100 ms\n"),
                 qPrintable(log));
        // Each stream was opened anew twice: as the outage began, and at its end.
        QVERIFY2(log.contains(u" : 2 requête(s) sans réponse, 4 flux rouvert(s)\n"), qPrintable(log));
        QVERIFY2(!log.contains(u"SSE connecté"), qPrintable(log));
        QCOMPARE(log.count(u"❌ [ERROR]"), 1);
    }

    // However long the database stays unreachable and however many reads the
    // polls make, the log tells the outage in a few lines: its first failure,
    // a summary a period, its end.
    void anOutageIsToldInAFewLines()
    {
        // Very short request limits make failures pile up quickly, while lostAfter and the
        // stream's retry are set to an hour to keep them out of the test. With summaryEvery at 200
        // ms several summaries can fall within the outage.
        auto& client = service({.requestTimeout = 30ms,
                                .streamConnectTimeout = 30ms,
                                .streamRetryFirst = 1h,
                                .health = {.lostAfter = 1h, .summaryEvery = 200ms}});
        // The switch for the whole server. It is shared with the responders, which remain in their
        // routes after the test.
        auto down = std::make_shared<bool>(true);
        const ScriptedHttpServer::Responder answerUnlessDown = [down](QTcpSocket& socket,
                                                                      const RecordedRequest& request) {
            // While down, the responder returns without writing anything, so the connection stays
            // open and the request runs into its limit.
            if (!*down)
                ScriptedHttpServer::json(200, "1")(socket, request);
        };
        const char* children[] = {"a", "b", "c"};
        for (const char* child : children)
            m_server.route(QByteArray("/quiet/room/") + child + ".json", {answerUnlessDown});
        m_server.route("/quiet/room.json", {[down](QTcpSocket& socket, const RecordedRequest& request) {
                           if (*down)
                               return;
                           ScriptedHttpServer::eventStream()(socket, request);
                           socket.write("event: put\ndata: {\"path\":\"/\",\"data\":{\"a\":1,\"b\":1,\"c\":1}}\n\n");
                       }});
        StdoutCapture capture;
        // Started before the watch, so the time measured is at least as long as the outage and
        // gives an upper bound for the summaries.
        QElapsedTimer outage;
        outage.start();
        const auto watch = follow(client.watch(QStringLiteral("quiet/room"), 1ms, {"a", "b", "c"}));
        const auto reads = [&] {
            qsizetype count = 0;
            for (const char* child : children)
                count += m_server.requests(QByteArray("/quiet/room/") + child + ".json").size();
            return count;
        };
        // Sixty reads without an answer would mean sixty entries if each were logged, which is
        // what the limits below are measured against.
        QTRY_VERIFY_WITH_TIMEOUT(reads() >= 60, 20000);
        *down = false;
        QTRY_VERIFY(watch.values->contains(std::optional(json(R"({"a":1,"b":1,"c":1})"))));
        QTRY_VERIFY(capture.text().contains(u"Base de données de nouveau joignable après "));
        // One summary for each full period and one to spare: after 1300 ms that is 1300 / 200 + 1
        // = 7.
        const qint64 summaries = outage.elapsed() / 200 + 1;

        const QString log = capture.text();
        QCOMPARE(log.count(u"❌ [ERROR]"), 1);
        QVERIFY2(log.count(u"toujours injoignable") <= summaries, qPrintable(log));
        // The watch's own move to polling, the outage's first failure (two
        // lines) and its end, which counts the stream opened again.
        QVERIFY2(log.count(u'\n') <= 5 + summaries, qPrintable(log));
        QVERIFY2(log.contains(u" flux rouvert(s)\n") && !log.contains(u"SSE connecté"), qPrintable(log));
    }

    // Releases a watch while its stream is still connecting. Neither the end of the connection nor
    // the time limit that was running may then be logged or start a poll.
    void cancellingWhileConnectingIsQuiet()
    {
        auto& client = service(5s, 150ms);
        m_server.route("/cancel/watched.json", {ScriptedHttpServer::silent()});
        m_server.route("/cancel/sentinel.json", {ScriptedHttpServer::silent()});
        StdoutCapture capture;
        {
            // Lives in its own block, as destroying the handle is what cancels the watch.
            auto watch = follow(client.watch(QStringLiteral("cancel/watched"), 10ms));
            const auto socket = streamSocket("/cancel/watched.json");
            QVERIFY(socket);
        }
        // The client closes its connection at once.
        QTRY_VERIFY(m_server.requests("/cancel/watched.json").first().socket.isNull());

        // A watch started later with the same limit times out later: once its
        // warning is out, the cancelled one's limit has long passed.
        const auto sentinel = follow(client.watch(QStringLiteral("cancel/sentinel"), 10ms));
        QTRY_VERIFY(capture.text().contains(u"Polling démarré: cancel/sentinel"));
        // The one warning belongs to the sentinel, so the cancelled watch has added none. The
        // request count below shows that it did not start polling either.
        QCOMPARE(capture.text().count(u"SSE échoué"), 1);
        QVERIFY(!capture.text().contains(u"cancel/watched"));
        QCOMPARE(m_server.requests("/cancel/watched.json").size(), 1);
    }

    // The next poll may only be scheduled once the previous one has been answered. The order of
    // requests and answers shows this directly, without measuring times.
    void pollsNeverOverlapAndStopWithTheLastHandle()
    {
        auto& client = service();
        // Shared because an answer may still be due, and the route still in use, when this
        // function returns.
        auto events = std::make_shared<QList<QByteArray>>();
        // Each poll is answered only after a while; a fixed-rate poller at a
        // 1 ms interval would send the next one before the answer.
        const ScriptedHttpServer::Responder slowPoll = [events](QTcpSocket& socket, const RecordedRequest& request) {
            events->append("request");
            // With the socket as context, the delayed answer is dropped if the connection closes
            // first, so the reference is not used after that. The request is copied because its
            // own reference need not last beyond the call.
            QTimer::singleShot(30ms, &socket, [events, &socket, request] {
                events->append("answer");
                ScriptedHttpServer::json(200, "1")(socket, request);
            });
        };
        // The first answer refuses the stream, so `events` records polls only.
        m_server.route("/p/slow.json", {ScriptedHttpServer::json(401, "null"), slowPoll});
        m_server.route("/p/sentinel.json", {ScriptedHttpServer::json(401, "null")});
        {
            const auto watch = follow(client.watch(QStringLiteral("p/slow"), 1ms));
            QTRY_VERIFY(events->size() >= 6);
        }
        // Even positions must be requests and odd ones answers. An overlapping poll would show up
        // as two requests in a row.
        for (qsizetype i = 0; i < 6; ++i)
            QCOMPARE(events->at(i), QByteArray(i % 2 == 0 ? "request" : "answer"));

        // Once another watch has polled a few times, the released one must
        // have stopped (one poll may have been in flight at the release).
        const qsizetype atRelease = m_server.requests("/p/slow.json").size();
        const auto sentinel = follow(client.watch(QStringLiteral("p/sentinel"), 1ms));
        QTRY_VERIFY(m_server.requests("/p/sentinel.json").size() >= 5);
        QVERIFY(m_server.requests("/p/slow.json").size() <= atRelease + 1);
    }

    // The interval is kept in microseconds but shown in milliseconds. 1'234'999 µs must read 1234:
    // the fraction is cut off and not rounded up to 1235.
    void pollingIntervalIsLoggedInWholeMilliseconds()
    {
        auto& client = service();
        const struct {
            std::optional<std::chrono::microseconds> interval;
            QString shown;
        } cases[] = {
            {2s, QStringLiteral("2000")},
            {1500ms, QStringLiteral("1500")},
            {std::nullopt, QStringLiteral("800")},
            {1'234'999us, QStringLiteral("1234")},
        };
        int index = 0;
        for (const auto& c : cases) {
            const QString path = u"interval/" % QString::number(index++);
            m_server.route('/' + path.toUtf8() + ".json", {ScriptedHttpServer::json(401, "null")});
            StdoutCapture capture;
            // A default argument only applies when the argument is left out, so the row without an
            // interval needs a call of its own. It expects 800 ms.
            const auto watch = c.interval ? client.watch(path, *c.interval) : client.watch(path);
            QTRY_VERIFY(
                capture.text().contains(u"ℹ️  [INFO] Polling démarré: " % path % u" (" % c.shown % u"ms)\n"));
        }
    }
};

// Runs the tests under a QCoreApplication: networking and timers need an event loop but no
// display. The moc output is included below because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestFirebaseRestService)
#include "test_firebase_rest_service.moc"
