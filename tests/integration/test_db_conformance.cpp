// quorvel-db over real HTTP: every method, the array rule, conditional
// writes, validation, access keys and the event stream wire format. With
// QUORVEL_TEST_DB_TLS set, all of it over HTTPS, the server's certificate
// self-signed and trusted by its pin.
#include "db_server.h"
#include "raw_http.h"

#include <QTemporaryFile>
#include <QTest>

#include <chrono>

using Json = nlohmann::json;
using rawhttp::Headers;

namespace {

// Parses a literal so that comparisons are made on JSON values: member order and spacing in an
// expected text do not matter. nlohmann's parse throws on malformed text, so an expectation with a
// typo raises an exception instead of comparing unequal.
Json J(const char* text)
{
    return Json::parse(text);
}

// One request and what it must answer. An empty expected body is not checked.
struct Step {
    // Sent as it stands, so a target carries its own percent-escapes and its query string.
    QByteArray method;
    QByteArray target;
    QByteArray body;
    int status;
    // Compared as parsed JSON, so "null" is a real expectation, while the default "" leaves the
    // status as the one thing checked. It is dereferenced to tell the two apart and so must not be
    // a null pointer.
    const char* expected = "";
    Headers headers = {};
};

// A write and the event it must send a stream; no event when `event` is null.
struct StreamCase {
    Step write;
    // The name on the stream's event line, "put" or "patch". A null here means that nothing is
    // read after the write, so a stray event shows up as a mismatch in the next case that does
    // expect one. A list should therefore end with a case that has an event.
    const char* event;
    // The whole payload, with its path relative to the watched location. It is parsed when `event`
    // is set and may be null otherwise.
    const char* data;
};

// The server's arguments for the transport under test.
QStringList transport(QStringList arguments = {})
{
    // Being set is enough, whatever the value: a variable that is present but empty selects HTTPS
    // too.
    if (qEnvironmentVariableIsSet("QUORVEL_TEST_DB_TLS"))
        arguments << QStringLiteral("--tls-self-signed");
    return arguments;
}

// Wall-clock milliseconds since the epoch, the unit in which serverTimestamp() reads the server's
// stamps. The server runs on the same machine, so the two can be compared directly.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The tests share one server and its database, and Qt Test runs them in the order they are
// declared. They remove what they write, except that the /q data of keyQueries() stays until
// rejectsInvalidQueries() deletes it. keyQueryStream() and streamEvents() also write at the root,
// which replaces the whole tree, so data meant to outlive a test would not survive them.
class TestDbConformance : public QObject {
    Q_OBJECT

private:
    // The body limit is set low so that rejectsInvalidRequests() can pass it cheaply: its string
    // of 70000 characters is over 65536 bytes. Raising the limit means enlarging that body too.
    DbServer m_server{transport({QStringLiteral("--max-body-bytes"), QStringLiteral("65536")})};
    int m_group = 0;

    // Built afresh from the server at each call, so nothing here holds an address from before the
    // server was started.
    rawhttp::Endpoint endpoint() const { return rawhttp::endpointOf(m_server); }

    // Sends the steps in order, each seeing the effects of those before it. A failed check returns
    // from this helper alone: the remaining steps are skipped and the test is marked failed, but
    // the caller carries on unless it asks QTest::currentTestFailed().
    void run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            const auto reply = rawhttp::send(endpoint(), step.method, step.target, step.body, step.headers);
            // Request and answer in one text, made before the checks because both report it: a
            // wrong status then shows the server's error body as well.
            const QByteArray what = QByteArray(step.method + ' ' + step.target + ' ' + step.body + " -> " +
                                               QByteArray::number(reply.status) + ' ' + reply.body);
            QVERIFY2(reply.status == step.status, what.constData());
            // Looks at the first character: "" ends the string at once and skips the body, which a
            // 204 needs because it has no JSON to parse.
            if (*step.expected)
                QVERIFY2(reply.json() == J(step.expected), what.constData());
        }
    }

    // Makes each write in turn and reads the event it must cause, if any.
    template <std::size_t N>
    void expectEvents(rawhttp::Stream& stream, const StreamCase (&cases)[N])
    {
        for (const auto& c : cases) {
            // A list of one step, so the write's own status, and its body if one is given, are
            // checked before the stream is read.
            run({c.write});
            // Waiting here for silence would cost a timeout per case. The next expected event does
            // the job instead, since an unwanted one would arrive ahead of it.
            if (!c.event)
                continue;
            const auto event = stream.next();
            // next() can come back empty, so this must precede the dereferences below.
            QVERIFY2(event, c.write.target.constData());
            QCOMPARE(event->name, QByteArray(c.event));
            // Compared as values, which leaves member order free. The exact bytes on the wire are
            // the business of streamFormat().
            QVERIFY2(Json::parse(event->data.toStdString()) == J(c.data),
                     QByteArray(c.write.target + " -> " + event->data).constData());
        }
    }

    // Reads back through a separate GET, so it sees what was stored and not what a write echoed.
    // An absent location answers 200 with null, so "null" is how a test states that nothing is
    // there.
    void verifyValue(const QByteArray& target, const char* expected)
    {
        const auto reply = rawhttp::get(endpoint(), target);
        QCOMPARE(reply.status, 200);
        QVERIFY2(reply.json() == J(expected), QByteArray(target + " holds " + reply.body).constData());
    }

    // Holds refusals to one shape: the given status, a JSON content type, and an object whose
    // single member "error" is a non-empty string. The wording is left to the callers that care
    // about it.
    void verifyError(const rawhttp::Reply& reply, int status, const QByteArray& context)
    {
        QVERIFY2(reply.status == status, QByteArray(context + " -> " + QByteArray::number(reply.status)).constData());
        QCOMPARE(reply.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        const Json body = reply.json();
        QVERIFY2(body.is_object() && body.size() == 1 && body["error"].is_string() &&
                     !body["error"].get<std::string>().empty(),
                 QByteArray(context + " -> " + reply.body).constData());
    }

private Q_SLOTS:
    // Qt Test calls this once before the tests, and if the server does not start it runs none of
    // them.
    void initTestCase() { QVERIFY(m_server.start()); }

    // One long script over /m in which later answers depend on earlier writes, so steps cannot be
    // reordered alone. For example, once x has gone with its last child w, /m/a holds z and n;
    // writing null to both empties it, and /m itself then reads null.
    void methods()
    {
        run({
            {"GET", "/m/absent.json", {}, 200, "null"},
            {"PUT", "/m/a.json", R"({"x":{"y":1},"z":"t"})", 200, R"({"x":{"y":1},"z":"t"})"},
            {"GET", "/m/a/x.json", {}, 200, R"({"y":1})"},
            {"GET", "/m/a/x/.json", {}, 200, R"({"y":1})"},
            // PATCH replaces each named child whole and echoes its body.
            {"PATCH", "/m/a.json", R"({"x":{"w":2},"n":true})", 200, R"({"x":{"w":2},"n":true})"},
            {"GET", "/m/a.json", {}, 200, R"({"x":{"w":2},"z":"t","n":true})"},
            // Deleting the last child of a parent removes the parent.
            {"DELETE", "/m/a/x/w.json", {}, 200, "null"},
            {"GET", "/m/a.json", {}, 200, R"({"z":"t","n":true})"},
            {"PUT", "/m/a/z.json", "null", 200, "null"},
            {"PATCH", "/m/a.json", R"({"n":null})", 200, R"({"n":null})"},
            {"GET", "/m.json", {}, 200, "null"},
            {"DELETE", "/m/absent.json", {}, 200, "null"},
            // Empty objects and nulls are never stored.
            {"PUT", "/m/e.json", R"({"a":{},"b":[],"c":null,"d":{"e":{}}})", 200, "null"},
            {"GET", "/m.json", {}, 200, "null"},
            // Writing under a leaf turns it into an object, and back.
            {"PUT", "/m/l.json", "5", 200, "5"},
            {"PUT", "/m/l/k.json", "6", 200, "6"},
            {"GET", "/m/l.json", {}, 200, R"({"k":6})"},
            {"PUT", "/m/l.json", R"("leaf")", 200, R"("leaf")"},
            {"GET", "/m.json", {}, 200, R"({"l":"leaf"})"},
            // print=silent: 204 with no body on reads and writes, not on DELETE.
            {"PUT", "/m/s.json?print=silent", "1", 204},
            {"PATCH", "/m.json?print=silent", R"({"t":2})", 204},
            {"GET", "/m/s.json?print=silent", {}, 204},
            {"DELETE", "/m/s.json?print=silent", {}, 200, "null"},
            {"GET", "/m.json?print=pretty", {}, 200, R"({"l":"leaf","t":2})"},
            // Segments are percent-decoded once; '+' stays a plus.
            {"PUT", "/m/a%20b+c%25.json", "1", 200},
            {"GET", "/m.json", {}, 200, R"({"l":"leaf","t":2,"a b+c%":1})"},
            {"POST", "/m.json", "1", 405},
            {"DELETE", "/m.json", {}, 200, "null"},
        });
        // run() does not check an empty expected body, so the two silent requests are sent again
        // to see that nothing follows the head. The PUT comes first because /m was just deleted
        // and the GET needs a value to keep silent about.
        for (const auto& step : {QByteArray("PUT /m/s.json?print=silent"), QByteArray("GET /m/s.json?print=silent")}) {
            const auto parts = step.split(' ');
            QVERIFY(rawhttp::send(endpoint(), parts[0], parts[1], "1").body.isEmpty());
        }
        // The loop above stored /m/s again.
        run({{"DELETE", "/m.json", {}, 200}});
    }

    // The body follows only once the server invites it.
    void expectContinue()
    {
        // A bare socket, because head and body must leave separately, with the server's interim
        // answer read in between.
        const auto socket = rawhttp::connect(endpoint());
        QVERIFY(socket);
        // The length of 4 is that of "true", the body held back until the server has replied.
        socket->write("PUT /e.json HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
        QVERIFY(socket->waitForReadyRead(rawhttp::timeoutMs));
        // The interim reply must be the whole of what has arrived: a final status at this point
        // would mean that the server answered without waiting for the body.
        QCOMPARE(socket->readAll(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        socket->write("true");
        QVERIFY(socket->waitForReadyRead(rawhttp::timeoutMs));
        QVERIFY(socket->readAll().startsWith("HTTP/1.1 200 OK\r\n"));
        run({{"DELETE", "/e.json", {}, 200}});
    }

    void serverTimestamp()
    {
        // Taken on both sides of the request, so the stamp must fall between them, ends included;
        // no tolerance is needed.
        const std::int64_t before = nowMs();
        const auto reply = rawhttp::send(endpoint(), "PUT", "/ts.json", R"({"at":{".sv":"timestamp"},"n":1})");
        const std::int64_t after = nowMs();
        QCOMPARE(reply.status, 200);
        const Json stored = rawhttp::get(endpoint(), "/ts/at.json").json();
        // A placeholder stored as written would be an object and fail here. The check also keeps
        // get() below from quietly converting a fractional number.
        QVERIFY(stored.is_number_integer());
        QVERIFY(stored.get<std::int64_t>() >= before && stored.get<std::int64_t>() <= after);
        // The PUT's answer must carry the resolved number, the same one a later read gives, and
        // not the placeholder that was sent.
        QCOMPARE(rawhttp::dump(reply.json()["at"]), rawhttp::dump(stored));
        QCOMPARE(rawhttp::send(endpoint(), "DELETE", "/ts.json").status, 200);
    }

    // Values have no stored array type: a set of children reads as an array or an object according
    // to its keys. The cases fit this rule: plain non-negative integers, numbering more than half
    // the highest index. Keys 0 and 2 are two, above 1, so an array with a hole; key 1 alone is
    // one, above 0.5, so [null,"a"]; keys 2 and 4 are two, not above 2, so an object. "01", "-1"
    // and "x" are not plain indices and keep an object.
    void arrayRule()
    {
        const struct {
            const char* written;
            const char* read;
        } cases[] = {
            {R"(["a","b","c"])", R"(["a","b","c"])"},
            {R"([1,null,3])", R"([1,null,3])"},
            {R"({"0":"a","2":"b"})", R"(["a",null,"b"])"},
            {R"({"1":"a"})", R"([null,"a"])"},
            // Half the indices or fewer present: an object.
            {R"({"0":"a","5":"b"})", R"({"0":"a","5":"b"})"},
            {R"({"2":"c","4":"e"})", R"({"2":"c","4":"e"})"},
            {R"({"0":"a","01":"b"})", R"({"0":"a","01":"b"})"},
            {R"({"0":"a","x":"b"})", R"({"0":"a","x":"b"})"},
            {R"({"-1":"a"})", R"({"-1":"a"})"},
            {R"([[1,2],{"0":{"k":[true]}}])", R"([[1,2],[{"k":[true]}]])"},
            {R"([null,null])", "null"},
            {R"([{"name":"Ana","ready":true},{"name":"Bo","ready":false}])",
             R"([{"name":"Ana","ready":true},{"name":"Bo","ready":false}])"},
        };
        for (const auto& c : cases) {
            // The echo of the PUT must already be in the form a read gives, which is then checked
            // apart. The next case's PUT replaces the location whole, so no cleaning is needed in
            // between.
            run({{"PUT", "/arr.json", c.written, 200, c.read}});
            verifyValue("/arr.json", c.read);
        }
        // Holes appear as entries go.
        run({{"PUT", "/arr.json", R"(["a","b","c","d","e"])", 200},
             {"DELETE", "/arr/1.json", {}, 200},
             {"DELETE", "/arr/3.json", {}, 200}});
        // Indices 0, 2 and 4 remain: three entries against a highest index of 4, more than half,
        // so still an array with nulls in the holes.
        verifyValue("/arr.json", R"(["a",null,"c",null,"e"])");
        run({{"DELETE", "/arr/0.json", {}, 200}});
        // With 0 gone, two entries remain against a highest index of 4, which is no longer more
        // than half, so the same children now read as an object.
        verifyValue("/arr.json", R"({"2":"c","4":"e"})");
        run({{"DELETE", "/arr.json", {}, 200}});
    }

    void multiPathPatch()
    {
        // A key with slashes names a path below the patched location and touches that path alone:
        // "a/b" leaves c beside it at 2, "d/e" set to null removes e and with it the emptied d,
        // and "f/g/h" creates its parents. A leading slash is accepted, and an empty patch
        // succeeds without changing anything.
        run({
            {"PUT", "/p.json", R"({"a":{"b":1,"c":2},"d":{"e":3}})", 200},
            {"PATCH", "/p.json", R"({"a/b":10,"d/e":null,"f/g/h":[1]})", 200, R"({"a/b":10,"d/e":null,"f/g/h":[1]})"},
            {"GET", "/p.json", {}, 200, R"({"a":{"b":10,"c":2},"f":{"g":{"h":[1]}}})"},
            {"PATCH", "/p/a.json", R"({"/c":3})", 200},
            {"GET", "/p/a.json", {}, 200, R"({"b":10,"c":3})"},
            {"PATCH", "/p.json", R"({})", 200, "{}"},
        });
        // A refused patch changes nothing, not even its valid parts.
        const char* refused[] = {R"({"a":1,"a/b":2})",
                                 R"({"a/b":1,"/a/b/":2})",
                                 R"({"x":1,"a/b.c":2})",
                                 R"({"x":1,"a//b":2})",
                                 R"({"x":1,"":2})",
                                 R"({"x":1,"y":{"$z":1}})",
                                 R"([1,2])",
                                 R"(5)"};
        // In order: a path inside another of the same patch, one path given twice once its outer
        // slashes are dropped, a forbidden character, an empty segment, an empty key, a bad key
        // inside a value, and two bodies that are not objects.
        for (const char* body : refused)
            verifyError(rawhttp::send(endpoint(), "PATCH", "/p.json", body), 400, body);
        // Several of the refused patches also carry a valid "x":1. Its absence here shows that a
        // patch is checked whole before any of it is applied.
        verifyValue("/p.json", R"({"a":{"b":10,"c":3},"f":{"g":{"h":[1]}}})");
        run({{"DELETE", "/p.json", {}, 200}});
    }

    void conditionalWrites()
    {
        // A tag is sent with an ordinary answer only on request. Kept as a list so that it serves
        // as the headers of a plain request, while its one entry can be put beside an if-match.
        const Headers wantEtag{{"X-Firebase-ETag", "true"}};
        auto etagOf = [&](const QByteArray& target) {
            return rawhttp::send(endpoint(), "GET", target, {}, wantEtag).header("ETag");
        };

        // An absent location has a fixed tag of its own, which is what lets a client say "create,
        // but do not overwrite".
        QCOMPARE(etagOf("/c.json"), QByteArray("null_etag"));
        QVERIFY(rawhttp::get(endpoint(), "/c.json").header("ETag").isEmpty());
        // Create only if absent.
        const auto created = rawhttp::send(endpoint(), "PUT", "/c.json", "1", {{"if-match", "null_etag"}, wantEtag[0]});
        QCOMPARE(created.status, 200);
        const QByteArray first = created.header("ETag");
        QVERIFY(!first.isEmpty() && first != "null_etag");
        // A write's answer gives the same tag as a later read, so a client can chain conditional
        // writes without reading in between.
        QCOMPARE(etagOf("/c.json"), first);

        const auto again = rawhttp::send(endpoint(), "PUT", "/c.json", "2", {{"if-match", "null_etag"}});
        // The refusal carries the current value and its tag although no tag was asked for, so a
        // client can work out its change again and retry without another read.
        QCOMPARE(again.status, 412);
        QCOMPARE(again.body, QByteArray("1"));
        QCOMPARE(again.header("ETag"), first);

        const auto updated = rawhttp::send(endpoint(), "PUT", "/c.json", "2", {{"if-match", first}, wantEtag[0]});
        QCOMPARE(updated.status, 200);
        const QByteArray second = updated.header("ETag");
        QVERIFY(second != first);

        // `first` is the tag of the value 1, which the update to 2 has made stale.
        const auto stale = rawhttp::send(endpoint(), "PUT", "/c.json", "3", {{"if-match", first}});
        QCOMPARE(stale.status, 412);
        QCOMPARE(stale.body, QByteArray("2"));
        QCOMPARE(stale.header("ETag"), second);

        // Equal values have equal tags, whoever wrote them.
        QCOMPARE(rawhttp::send(endpoint(), "PUT", "/c2.json", "2", wantEtag).header("ETag"), second);

        // Deletion obeys the same condition: the stale tag is refused and the value kept, so that
        // the next DELETE, with the current tag, has something to remove.
        QCOMPARE(rawhttp::send(endpoint(), "DELETE", "/c.json", {}, {{"if-match", first}}).status, 412);
        const auto removed = rawhttp::send(endpoint(), "DELETE", "/c.json", {}, {{"if-match", second}, wantEtag[0]});
        QCOMPARE(removed.status, 200);
        QCOMPARE(removed.header("ETag"), QByteArray("null_etag"));
        verifyValue("/c.json", "null");

        verifyError(rawhttp::send(endpoint(), "PATCH", "/c.json", R"({"a":1})", {{"if-match", "null_etag"}}), 400,
                    "PATCH if-match");
        // PATCH takes neither header, and GET takes no if-match. The location is absent at this
        // point, so the null_etag condition would hold if it were looked at; the refusal is of the
        // header itself.
        verifyError(rawhttp::send(endpoint(), "PATCH", "/c.json", R"({"a":1})", wantEtag), 400, "PATCH etag");
        verifyError(rawhttp::send(endpoint(), "GET", "/c.json", {}, {{"if-match", "null_etag"}}), 400, "GET if-match");

        // A read that names the current ETag gets 304 and no value; any other ETag, the value.
        run({{"PUT", "/c.json", "7", 200}});
        const QByteArray seven = etagOf("/c.json");
        const auto unchanged = rawhttp::send(endpoint(), "GET", "/c.json", {}, {{"if-none-match", seven}});
        QCOMPARE(unchanged.status, 304);
        QVERIFY(unchanged.body.isEmpty());
        QCOMPARE(unchanged.header("ETag"), seven);
        // The tag of the value 1, used earlier on this location, does not match 7, so the value is
        // sent.
        const auto changed = rawhttp::send(endpoint(), "GET", "/c.json", {}, {{"if-none-match", first}});
        QCOMPARE(changed.status, 200);
        QCOMPARE(changed.body, QByteArray("7"));
        // null_etag matches absence alone: with 7 stored the read gets its value, and after the
        // DELETE below the same request gets 304.
        QCOMPARE(rawhttp::send(endpoint(), "GET", "/c.json", {}, {{"if-none-match", "null_etag"}}).status, 200);
        run({{"DELETE", "/c.json", {}, 200}});
        QCOMPARE(rawhttp::send(endpoint(), "GET", "/c.json", {}, {{"if-none-match", "null_etag"}}).status, 304);
        verifyValue("/c.json", "null");
        run({{"DELETE", "/c2.json", {}, 200}});
    }

    // Escapes are decoded before keys are checked: %23, %5B and %5D give #, [ and ], and %2F gives
    // a slash inside a segment, which is refused and not taken as a separator. %C0%AF is an
    // overlong form and %ED%A0%80 an encoded surrogate, neither of them valid UTF-8.
    void rejectsInvalidRequests()
    {
        // One level past the limit of 31. Depth counts path and body together: the write accepted
        // at the end has 30 segments in its target and one more key in its body.
        const QByteArray deep = QByteArray("/k").repeated(32);
        const QByteArray longKey(769, 'k');
        // The same depth reached from the body: 32 objects around a number, written under /ok.
        const QByteArray nested = QByteArray("{\"k\":").repeated(32) + "1" + QByteArray("}").repeated(32);
        const struct {
            QByteArray method;
            QByteArray target;
            QByteArray body;
        } cases[] = {
            {"GET", "/a.b.json", {}},
            {"GET", "/a$b.json", {}},
            {"GET", "/a%23b.json", {}},
            {"GET", "/a%5Bb%5D.json", {}},
            {"GET", "/a%2Fb.json", {}},
            {"GET", "/a%01.json", {}},
            {"GET", "/a//b.json", {}},
            {"GET", "/a%zz.json", {}},
            // A key that is not UTF-8 could never be written back out as JSON.
            {"PUT", "/%FF.json", "1"},
            {"PUT", "/ok/a%C0%AF.json", "1"},
            {"PATCH", "/ok/%ED%A0%80.json", R"({"a":1})"},
            {"GET", deep + ".json", {}},
            {"GET", "/" + longKey + ".json", {}},
            {"GET", "/a", {}},
            {"GET", "/a.json?print=loud", {}},
            {"PUT", "/ok.json", R"({"a.b":1})"},
            {"PUT", "/ok.json", R"({"":1})"},
            {"PUT", "/ok.json", R"({"a":{"b/c":1}})"},
            {"PUT", "/ok.json", R"({"a":{"x\u0001":1}})"},
            {"PUT", "/ok.json", R"({"a":1)"},
            {"PUT", "/ok.json", "tru"},
            // Numbers beyond a double.
            {"PUT", "/ok.json", "1e400"},
            {"PUT", "/ok.json", "-1e309"},
            {"PUT", "/ok.json", R"({"a":1e400})"},
            {"PATCH", "/ok.json", R"({"a":{"b":-1e309}})"},
            {"PUT", "/ok.json", ""},
            {"PUT", "/ok.json", nested},
            {"PUT", "/ok.json", R"({".sv":"increment"})"},
            {"PUT", "/ok.json", R"({"a":{".sv":"timestamp","b":1}})"},
            {"PUT", "/ok.json", '"' + QByteArray(70000, 'x') + '"'},
        };
        // The context is cut to 80 bytes, so that the long key and the body over the limit do not
        // fill the failure message.
        for (const auto& c : cases)
            verifyError(rawhttp::send(endpoint(), c.method, c.target, c.body), 400,
                        c.method + ' ' + c.target.left(80) + ' ' + c.body.left(80));
        // Many of the refused writes aimed at /ok, some with a body that is wrong only deep
        // inside. None of them may have left a part behind.
        verifyValue("/ok.json", "null");
        // 31 levels is the most a location may have.
        run({{"PUT", QByteArray("/k").repeated(30) + ".json", R"({"k":1})", 200}, {"DELETE", "/k.json", {}, 200}});
    }

    // orderBy="$key" reads a window of children: keys that are 32-bit
    // integers first, by value, then the others as strings. Targets are
    // encoded as Qt's QUrlQuery sends them.
    void keyQueries()
    {
        // In key order: -5, 2, 007 (an integer of value 7), 10, then as strings 1700000000000, a,
        // b, x. The long number is above 2147483647, the 32-bit maximum, and so sorts as text.
        // Hence limitToFirst=3 ends with 007, and startAt "11" with a limit of one gives the long
        // number.
        run({{"PUT", "/q.json", R"({"b":"b","a":"a","10":10,"2":2,"-5":-5,"007":7,"1700000000000":"t","x":{"y":1}})",
              200}});
        const struct {
            QByteArray query;
            const char* expected;
        } cases[] = {
            {"orderBy=%22$key%22&limitToLast=2", R"({"b":"b","x":{"y":1}})"},
            {"orderBy=%22%24key%22&limitToFirst=3", R"({"-5":-5,"2":2,"007":7})"},
            {"orderBy=%22$key%22&limitToLast=100", R"({"b":"b","a":"a","10":10,"2":2,"-5":-5,"007":7,)"
                                                   R"("1700000000000":"t","x":{"y":1}})"},
            {"orderBy=%22$key%22",
             R"({"b":"b","a":"a","10":10,"2":2,"-5":-5,"007":7,"1700000000000":"t","x":{"y":1}})"},
            {"orderBy=%22$key%22&startAt=%22a%22", R"({"a":"a","b":"b","x":{"y":1}})"},
            {"orderBy=%22$key%22&endAt=%2210%22", R"({"-5":-5,"2":2,"007":7,"10":10})"},
            {"orderBy=%22$key%22&startAt=%222%22&endAt=%221700000000000%22&limitToLast=2",
             R"({"10":10,"1700000000000":"t"})"},
            {"orderBy=%22$key%22&startAt=%2211%22&limitToFirst=1", R"({"1700000000000":"t"})"},
            {"orderBy=%22$key%22&equalTo=%22a%22", R"({"a":"a"})"},
            {"orderBy=%22$key%22&equalTo=%22c%22", "null"},
            {"orderBy=%22$key%22&startAt=%22y%22", "null"},
            {"orderBy=%22$key%22&startAt=%22b%22&endAt=%22a%22", "null"},
        };
        // Results are compared without regard to member order, so it is the limits and bounds, by
        // what they let in, that prove the ordering.
        for (const auto& c : cases)
            verifyValue("/q.json?" + c.query, c.expected);
        // A leaf or an absent location has no children.
        verifyValue("/q/a.json?orderBy=%22$key%22&limitToLast=1", "null");
        verifyValue("/q/none.json?orderBy=%22$key%22&limitToLast=1", "null");
        // A window whose keys are indices reads as an array, like any value.
        run({{"PUT", "/qa.json", R"(["a","b","c"])", 200}});
        // Keys 0 and 1 are left in the window and make an array. In the next query key 2 stands
        // alone, one entry against a highest index of 2, so the result stays an object that keeps
        // its key.
        verifyValue("/qa.json?orderBy=%22$key%22&limitToFirst=2", R"(["a","b"])");
        verifyValue("/qa.json?orderBy=%22$key%22&limitToLast=1", R"({"2":"c"})");
        run({{"DELETE", "/qa.json", {}, 200}});
    }

    void rejectsInvalidQueries()
    {
        const struct {
            // Put after "?" as it stands. Among the cases are an orderBy without its JSON quotes,
            // one with a missing closing quote, and a limit too large for an integer, which is
            // refused like zero or a fraction.
            QByteArray query;
            const char* error;
        } cases[] = {
            {"limitToLast=2", "orderBy must be defined when other query parameters are defined"},
            {"startAt=%22a%22", "orderBy must be defined when other query parameters are defined"},
            {"orderBy=$key&limitToLast=2", "orderBy must be a valid JSON encoded path"},
            {"orderBy=%22$key&limitToLast=2", "orderBy must be a valid JSON encoded path"},
            {"orderBy=%22$value%22", R"(Index not defined, add ".indexOn": ".value", for path "/q", to the rules)"},
            {"orderBy=%22name%22&limitToLast=1",
             R"(Index not defined, add ".indexOn": "name", for path "/q", to the rules)"},
            {"orderBy=%22$key%22&limitToLast=0", "limitToLast must be a positive integer"},
            {"orderBy=%22$key%22&limitToLast=-1", "limitToLast must be a positive integer"},
            {"orderBy=%22$key%22&limitToFirst=1.5", "limitToFirst must be a positive integer"},
            {"orderBy=%22$key%22&limitToFirst=99999999999999999999999", "limitToFirst must be a positive integer"},
            {"orderBy=%22$key%22&startAt=1", "Provided key index type is invalid, must be string"},
            {"orderBy=%22$key%22&endAt=a", "Provided key index type is invalid, must be string"},
            {"orderBy=%22$key%22&equalTo=null", "Provided key index type is invalid, must be string"},
            {"orderBy=%22$key%22&limitToFirst=1&limitToLast=1", "limitToFirst and limitToLast cannot both be defined"},
            {"orderBy=%22$key%22&equalTo=%22a%22&startAt=%22a%22", "equalTo cannot be combined with startAt or endAt"},
        };
        // Each query is tried as a read and as a stream: a bad one must be refused with a status
        // in the head, before any event stream begins. The wording is compared exactly, beyond the
        // general shape that verifyError() checks.
        for (const auto& c : cases) {
            const auto reply = rawhttp::get(endpoint(), "/q.json?" + c.query);
            verifyError(reply, 400, c.query);
            QCOMPARE(reply.json()["error"].get<std::string>(), std::string(c.error));
            rawhttp::Stream stream(endpoint(), "/q.json?" + c.query);
            QCOMPARE(stream.head().status, 400);
        }
        // Removes what keyQueries() stored.
        run({{"DELETE", "/q.json", {}, 200}});
    }

    // A stream with a query starts with its window and hears of the window
    // only: a child entering it, changing, or leaving it (as a deletion).
    void keyQueryStream()
    {
        // Keys of thirteen digits exceed 32 bits and are ordered as strings. Being of equal
        // length, they still sort by value, which is why the older key in the cases below is
        // written with a leading zero.
        run({{"PUT", "/w.json", R"({"1000000000001":"a","1000000000002":"b","1000000000003":"c"})", 200}});
        rawhttp::Stream stream(endpoint(), "/w.json?orderBy=%22$key%22&limitToLast=2");
        const auto first = stream.next();
        QVERIFY(first);
        QCOMPARE(first->name, QByteArray("put"));
        QCOMPARE(first->data, QByteArray(R"({"path":"/","data":{"1000000000002":"b","1000000000003":"c"}})"));
        // The window moves as the cases go, so their order matters: from 2 and 3 (by last digit)
        // to 3 and 4 when 4 arrives, and back to 2 and 3 when 4 is deleted. A child entering as
        // another leaves comes as one patch with a null for the one that left. A change to a
        // single child comes as a put at its path, even when it was written by a PATCH that also
        // touched a child outside the window.
        const StreamCase cases[] = {
            // Outside the window: nothing.
            {{"PUT", "/w/1000000000001.json", R"("a2")", 200}, nullptr, nullptr},
            {{"PUT", "/w/0999999999999.json", R"("old")", 200}, nullptr, nullptr},
            // A newer child pushes the oldest of the window out.
            {{"PUT", "/w/1000000000004.json", R"("d")", 200},
             "patch",
             R"({"path":"/","data":{"1000000000002":null,"1000000000004":"d"}})"},
            {{"PUT", "/w/1000000000004/x.json", "1", 200}, "put", R"({"path":"/1000000000004","data":{"x":1}})"},
            {{"PATCH", "/w.json", R"({"1000000000003":"c2","1000000000001":"a3"})", 200},
             "put",
             R"({"path":"/1000000000003","data":"c2"})"},
            // A deletion inside the window lets the next older child in.
            {{"DELETE", "/w/1000000000004.json", {}, 200},
             "patch",
             R"({"path":"/","data":{"1000000000002":"b","1000000000004":null}})"},
            {{"PUT", "/w.json", R"("leaf")", 200}, "put", R"({"path":"/","data":null})"},
            {{"PUT", "/.json", R"({"w":{"k":1}})", 200}, "put", R"({"path":"/k","data":1})"},
        };
        expectEvents(stream, cases);
        // A failure inside the helper returns from the helper alone. The lines below read fixed
        // events one after another and count on this stream being in step.
        if (QTest::currentTestFailed())
            return;
        // Streams of the same location with and without a query each get
        // their own events.
        rawhttp::Stream whole(endpoint(), "/w.json");
        // Watches the other end of the same children, so that one write can mean different things
        // to the three streams.
        rawhttp::Stream firstOne(endpoint(), "/w.json?orderBy=%22$key%22&limitToFirst=1");
        QCOMPARE(whole.next()->data, QByteArray(R"({"path":"/","data":{"k":1}})"));
        QCOMPARE(firstOne.next()->data, QByteArray(R"({"path":"/","data":{"k":1}})"));
        run({{"PUT", "/w/a.json", "2", 200}});
        QCOMPARE(whole.next()->data, QByteArray(R"({"path":"/a","data":2})"));
        QCOMPARE(stream.next()->data, QByteArray(R"({"path":"/a","data":2})"));
        // The children are now a and k. The one-child window swaps k for a and hears both halves,
        // while the two-child window simply gains a.
        QCOMPARE(firstOne.next()->data, QByteArray(R"({"path":"/","data":{"a":2,"k":null}})"));
        // Integer keys come first: the first window changes, the last does not.
        run({{"PUT", "/w/0.json", "3", 200}});
        // The order is now 0, a, k: the first window swaps a for 0, while the window of the last
        // two still holds a and k.
        QCOMPARE(firstOne.next()->data, QByteArray(R"({"path":"/","data":{"0":3,"a":null}})"));
        QCOMPARE(whole.next()->data, QByteArray(R"({"path":"/0","data":3})"));
        run({{"DELETE", "/w.json", {}, 200}});
        QCOMPARE(whole.next()->data, QByteArray(R"({"path":"/","data":null})"));
        QCOMPARE(firstOne.next()->data, QByteArray(R"({"path":"/","data":null})"));
        // Nothing was read from this stream after the write of 0, so finding the deletion next
        // proves that the write sent it no event.
        QCOMPARE(stream.next()->data, QByteArray(R"({"path":"/","data":null})"));
    }

    void accessKey_data()
    {
        // The test runs once for each way of giving the server its key, with the same expectations
        // for both.
        QTest::addColumn<bool>("fromFile");
        QTest::newRow("environment") << false;
        QTest::newRow("file") << true;
    }

    void accessKey()
    {
        QFETCH(bool, fromFile);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QStringList arguments;
        // Declared outside the branch because the file is removed when this object is destroyed,
        // and the server has yet to read it.
        QTemporaryFile keyFile;
        if (fromFile) {
            QVERIFY(keyFile.open());
            // The newline at the end is not part of the key: the requests below succeed without
            // it.
            keyFile.write("s3cret+/=\n");
            // Closing flushes the text to disk before the server starts. The file itself stays.
            keyFile.close();
            arguments << QStringLiteral("--access-key-file") << keyFile.fileName();
        } else {
            environment.insert(QStringLiteral("QUORVEL_DB_ACCESS_KEY"), QStringLiteral("s3cret+/="));
        }
        // A server of its own, so that the shared one goes on without a key for the other tests.
        DbServer guarded(transport(arguments), environment);
        QVERIFY(guarded.start());
        const rawhttp::Endpoint guardedEndpoint = rawhttp::endpointOf(guarded);

        // No credential, an empty one, the key cut short, the key with one character more, and the
        // key in the wrong case: the comparison must be exact over the whole length. %2B, %2F and
        // %3D stand for +, / and =; a bare + in a query could be read as a space.
        const QByteArray denied[] = {"/x.json", "/x.json?auth=", "/x.json?auth=s3cret", "/x.json?auth=s3cret%2B%2F%3Dx",
                                     "/x.json?auth=S3CRET%2B%2F%3D"};
        for (const QByteArray& target : denied) {
            for (const QByteArray method : {"GET", "PUT", "PATCH", "DELETE"}) {
                // PATCH gets an object because a bare number would be a bad body for it; the
                // answer must come from the missing credential.
                const auto reply =
                    rawhttp::send(guardedEndpoint, method, target, method == "PATCH" ? "{\"a\":1}" : "1");
                verifyError(reply, 401, method + ' ' + target);
                // The same text for each denied target, so the answer does not tell a near miss
                // from a missing key.
                QCOMPARE(rawhttp::dump(reply.json()), QByteArray(R"({"error":"Permission denied"})"));
            }
            // A stream has to be refused in its head as well, or it would be a way to read without
            // the key.
            rawhttp::Stream stream(guardedEndpoint, target);
            QCOMPARE(stream.head().status, 401);
        }
        const QByteArray allowed = "/x.json?auth=s3cret%2B%2F%3D";
        QCOMPARE(rawhttp::send(guardedEndpoint, "PUT", allowed, "1").status, 200);
        QCOMPARE(rawhttp::get(guardedEndpoint, allowed).body, QByteArray("1"));
        rawhttp::Stream stream(guardedEndpoint, allowed);
        QCOMPARE(stream.head().status, 200);
        QCOMPARE(stream.next()->data, QByteArray(R"({"path":"/","data":1})"));
    }

    void streamFormat()
    {
        run({{"PUT", "/f.json", R"({"a":[1,2]})", 200}});
        rawhttp::Stream stream(endpoint(), "/f.json");
        QCOMPARE(stream.head().status, 200);
        QCOMPARE(stream.head().header("Content-Type"), QByteArray("text/event-stream; charset=utf-8"));
        QCOMPARE(stream.head().header("Cache-Control"), QByteArray("no-cache"));
        // The stream has no end known in advance, so no length may be announced.
        QVERIFY(stream.head().header("Content-Length").isEmpty());
        // The first event is the snapshot of the location. It is read before the PATCH so that the
        // change must come as an event of its own.
        QVERIFY(stream.next());
        run({{"PATCH", "/f.json", R"({"b":"x\ny"})", 200}});
        QVERIFY(stream.next());
        // raw() still holds the events that next() has returned, so both are compared byte for
        // byte: an event line, a data line and a blank line to end each one. The newline inside
        // the value stays escaped as JSON, which keeps the data on a single line.
        QCOMPARE(stream.raw(), QByteArray("event: put\ndata: {\"path\":\"/\",\"data\":{\"a\":[1,2]}}\n\n"
                                          "event: patch\ndata: {\"path\":\"/\",\"data\":{\"b\":\"x\\ny\"}}\n\n"));
        run({{"DELETE", "/f.json", {}, 200}});
    }

    // Changes at, below and above the watched location, in order; a write
    // that changes nothing there sends nothing (the next event would differ).
    void streamEvents()
    {
        rawhttp::Stream stream(endpoint(), "/s/w.json");
        // The first case is a GET that changes nothing; it is there to read the opening snapshot,
        // null for an absent location. After that, paths are given relative to /s/w: a PATCH of /s
        // with "w/f" arrives as f, without its sibling "other". Where a write replaces the watched
        // location itself, from its own path or from above, it comes as a put at "/".
        const StreamCase cases[] = {
            {{"GET", "/s.json", {}, 200}, "put", R"({"path":"/","data":null})"},
            {{"PUT", "/s/w.json", R"({"a":1})", 200}, "put", R"({"path":"/","data":{"a":1}})"},
            {{"PUT", "/s/w/a.json", "2", 200}, "put", R"({"path":"/a","data":2})"},
            {{"PUT", "/s/w/l.json", R"(["x","y"])", 200}, "put", R"({"path":"/l","data":["x","y"]})"},
            {{"PATCH", "/s/w.json", R"({"b":3,"c/d":4})", 200}, "patch", R"({"path":"/","data":{"b":3,"c/d":4}})"},
            {{"PATCH", "/s/w/c.json", R"({"e":5})", 200}, "patch", R"({"path":"/c","data":{"e":5}})"},
            {{"PUT", "/s/other.json", "1", 200}, nullptr, nullptr},
            {{"PUT", "/s/w/a.json", "2", 200}, nullptr, nullptr},
            {{"PATCH", "/s.json", R"({"other":2,"w/f":6})", 200}, "patch", R"({"path":"/","data":{"f":6}})"},
            {{"PUT", "/s.json", R"({"w":{"z":1},"other":3})", 200}, "put", R"({"path":"/","data":{"z":1}})"},
            {{"PUT", "/s.json", R"({"w":{"z":1},"other":4})", 200}, nullptr, nullptr},
            {{"PATCH", "/.json", R"({"s/w":{"q":true},"t":1})", 200}, "put", R"({"path":"/","data":{"q":true}})"},
            {{"DELETE", "/t.json", {}, 200}, nullptr, nullptr},
            {{"DELETE", "/s.json", {}, 200}, "put", R"({"path":"/","data":null})"},
            {{"PUT", "/s/w/deep/er.json", "7", 200}, "put", R"({"path":"/deep/er","data":7})"},
            {{"PUT", "/.json", R"({"s":{"w":"leaf"}})", 200}, "put", R"({"path":"/","data":"leaf"})"},
            {{"DELETE", "/.json", {}, 200}, "put", R"({"path":"/","data":null})"},
        };
        expectEvents(stream, cases);
    }

    // Streams opened while writes are committing see a snapshot, then every
    // later write exactly once, in order.
    void streamMissesNothing()
    {
        // Enough writes for the streams opened below to start at different points among them.
        constexpr int writes = 150;
        const auto writer = rawhttp::connect(endpoint());
        QVERIFY(writer);
        // Sent on one connection without waiting for answers, so that the server is still
        // committing while the streams open. print=silent keeps the unread answers down to a head
        // without a body.
        QByteArray pipelined;
        for (int i = 1; i <= writes; ++i)
            pipelined += rawhttp::requestText("PUT", "/n.json?print=silent", QByteArray::number(i), {}, true);
        writer->write(pipelined);
        QVERIFY(writer->waitForBytesWritten(rawhttp::timeoutMs));

        std::vector<std::unique_ptr<rawhttp::Stream>> streams;
        for (int i = 0; i < 6; ++i) {
            streams.push_back(std::make_unique<rawhttp::Stream>(endpoint(), "/n.json"));
            // Waiting for the head spreads the openings out: a stream is accepted before the next
            // one connects.
            streams.back()->head();
        }
        for (auto& stream : streams) {
            // The snapshot is null if the stream opened before the first write, or else the number
            // last written.
            Json last = Json::parse(stream->next()->data.toStdString())["data"];
            // The first number that must come as an event. A snapshot of 40 asks for 41 next and
            // so on to 150, so a gap, a repeat or a swap fails at once; a snapshot of 150 leaves
            // nothing to wait for.
            int expected = last.is_null() ? 1 : last.get<int>() + 1;
            while (expected <= writes) {
                const auto event = stream->next();
                QVERIFY(event);
                QCOMPARE(event->data, QByteArray(R"({"path":"/","data":)") + QByteArray::number(expected) + '}');
                ++expected;
            }
        }
        // The streams have seen the last number by now, so no queued write can bring the value
        // back after this.
        run({{"DELETE", "/n.json", {}, 200}});
    }

    void keepAlive()
    {
        // A separate server with an interval of 0.2 seconds, which the head below must report as
        // 200 milliseconds, so that the wait is short and the shared server's streams get no extra
        // events.
        DbServer quick(transport({QStringLiteral("--keepalive"), QStringLiteral("0.2")}));
        QVERIFY(quick.start());
        rawhttp::Stream stream(rawhttp::endpointOf(quick), "/k.json");
        // Said in the head, so that a client can tell a dead stream sooner.
        QCOMPARE(stream.head().header("X-Keep-Alive-Ms"), QByteArray("200"));
        // The snapshot comes first, even for an absent location, and is not a keep-alive.
        QVERIFY(stream.next());
        // Two in a row show that they repeat on an idle stream.
        for (int i = 0; i < 2; ++i) {
            const auto event = stream.next();
            QVERIFY(event);
            QCOMPARE(event->name, QByteArray("keep-alive"));
            QCOMPARE(event->data, QByteArray("null"));
        }
        QVERIFY(stream.raw().endsWith("event: keep-alive\ndata: null\n\n"));
    }
};

// Runs the class under a QCoreApplication, which has the event loop the sockets and processes use
// but needs no display.
QTEST_GUILESS_MAIN(TestDbConformance)
#include "test_db_conformance.moc"
