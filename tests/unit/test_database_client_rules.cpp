/*
 * Checks the rules a database client follows apart from any network: building and masking URLs,
 * cutting a byte stream into event blocks, parsing them, and keeping a local value up to date from
 * them. The stream tests follow the path of the data: EventStreamBuffer turns chunks into blocks,
 * parseEventBlock turns a block into a DatabaseEvent, and WatchedValue applies events in order and
 * hands out snapshots. Other tests cover the silence limit of a stream, the signals of an outage,
 * and the key order and query window that decide which children are kept. Each test builds its own
 * objects, so none depends on another having run.
 */
#include "common/key_order.h"
#include "core/database/connection_health.h"
#include "core/database/database_query.h"
#include "core/database/database_url.h"
#include "core/database/event_stream.h"
#include "core/database/watched_value.h"
#include "core/utils/json.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace quorvel;

namespace {

// Throws on malformed text, so a slip in an expected literal can't be taken for a value.
Json json(const char* text)
{
    return Json::parse(text);
}

// Feeds the chunks in order and returns every completed block.
std::vector<QString> blocksOf(const std::vector<QByteArray>& chunks)
{
    // One buffer serves all chunks, since the bytes left over from one chunk are the start of the
    // next block. Whatever is still incomplete at the end is dropped with the buffer and does not
    // show in the result.
    EventStreamBuffer buffer;
    std::vector<QString> blocks;
    for (const auto& chunk : chunks) {
        for (auto& block : buffer.feed(chunk))
            blocks.push_back(std::move(block));
    }
    return blocks;
}

// For tests that need a valid event. A block the parser refuses throws with its own text; passing
// it over in silence would make a typo look like an event that changed nothing.
DatabaseEvent eventOf(const char* block)
{
    const auto event = parseEventBlock(QString::fromUtf8(block));
    if (!event)
        throw std::invalid_argument(block);
    return *event;
}

// The value kept after applying each block in turn.
std::optional<Json> keptAfter(const std::vector<const char*>& blocks)
{
    WatchedValue kept;
    for (const char* block : blocks)
        kept.apply(eventOf(block));
    // The snapshot is a pointer, null when nothing is kept. The value is copied out of it, so the
    // result stands on its own after the WatchedValue is gone.
    const JsonSnapshot value = kept.snapshot();
    return value ? std::optional(*value) : std::nullopt;
}

} // namespace

// Only the outage test depends on real time and the event loop; the others are plain calls with
// fixed inputs.
class TestDatabaseClientRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The path is split at its slashes and each segment is encoded by itself, then .json and the
    // key are added. In "a b+c%d" the space becomes %20, the plus %2B and the percent sign %25, so
    // the server decodes exactly what was given. One slash at either end is ignored, and an empty
    // path addresses the root as "/.json".
    void buildsUrlsWithEncodedSegments()
    {
        const QString base = QStringLiteral("https://demo.firebaseio.com");
        const struct {
            QString path;
            QString key;
            QByteArray expected;
        } cases[] = {
            {QStringLiteral("rooms/3f2b6c1e-9a7d-4c1b-8e2f-0a1b2c3d4e5f/sync"), QStringLiteral("AIzaKey"),
             "https://demo.firebaseio.com/rooms/3f2b6c1e-9a7d-4c1b-8e2f-0a1b2c3d4e5f/sync.json?auth=AIzaKey"},
            {QStringLiteral("rooms/r1/messages/1734270000000"), QStringLiteral("k"),
             "https://demo.firebaseio.com/rooms/r1/messages/1734270000000.json?auth=k"},
            {QStringLiteral("codes/ABC123"), QStringLiteral("k"),
             "https://demo.firebaseio.com/codes/ABC123.json?auth=k"},
            {QString(), QStringLiteral("k"), "https://demo.firebaseio.com/.json?auth=k"},
            {QStringLiteral("/rooms/"), QStringLiteral("k"), "https://demo.firebaseio.com/rooms.json?auth=k"},
            // A typed code cannot add a query, a fragment or a segment.
            {QStringLiteral("codes/x?a=1&auth=evil"), QStringLiteral("k"),
             "https://demo.firebaseio.com/codes/x%3Fa%3D1%26auth%3Devil.json?auth=k"},
            {QStringLiteral("codes/a b+c%d"), QStringLiteral("k"),
             "https://demo.firebaseio.com/codes/a%20b%2Bc%25d.json?auth=k"},
            {QStringLiteral("chat/Zoé"), QStringLiteral("k"), "https://demo.firebaseio.com/chat/Zo%C3%A9.json?auth=k"},
            {QStringLiteral("rooms"), QStringLiteral("a&b=c"), "https://demo.firebaseio.com/rooms.json?auth=a%26b%3Dc"},
        };
        for (const auto& c : cases) {
            const auto url = buildDatabaseUrl(base, c.path, c.key);
            // An optional comes back, empty when the path is refused, so it is checked before the
            // dereference below.
            QVERIFY2(url, qPrintable(c.path));
            // Compares the encoded bytes that go on the wire; the readable form of a QUrl decodes
            // some escapes and would hide a difference.
            QCOMPARE(url->toEncoded(), c.expected);
        }
    }

    // These paths are refused outright instead of escaped. A dot, a dollar sign, a hash or a
    // square bracket is barred anywhere in a segment, as are control characters, 7F included. A
    // doubled slash inside the path is refused too, as it makes an empty segment, while the
    // slashes at the ends in the test above are not.
    void refusesForbiddenSegments()
    {
        const QString paths[] = {
            QStringLiteral("codes/../x?a"), QStringLiteral("codes/.."),    QStringLiteral("rooms/./x"),
            QStringLiteral("rooms//x"),     QStringLiteral("rooms/a.b"),   QStringLiteral("rooms/a$"),
            QStringLiteral("rooms/#x"),     QStringLiteral("rooms/[0]"),   QStringLiteral("rooms/a]"),
            QStringLiteral("rooms/a\tb"),   QStringLiteral("rooms/a\x7f"),
        };
        for (const auto& path : paths)
            QVERIFY2(!buildDatabaseUrl(QStringLiteral("http://127.0.0.1:1"), path, QStringLiteral("k")),
                     qPrintable(path));
    }

    // Only the value is removed; the parameter name stays, so the text still shows that a key was
    // sent. The value runs up to the next ampersand, quote or space, or to the end of the text. An
    // encoded ampersand belongs to it: "AIza%26SECRET" goes as a whole, and the "&print=silent#f"
    // after it is kept. Every URL in the text is treated, not just the first.
    void leavesCredentialsOutOfTexts()
    {
        const struct {
            QString text;
            QString expected;
        } cases[] = {
            {QStringLiteral("Error transferring https://demo.firebaseio.com/rooms/x.json?auth=AIzaSECRET - server "
                            "replied: Internal Server Error"),
             QStringLiteral("Error transferring https://demo.firebaseio.com/rooms/x.json?auth= - server replied: "
                            "Internal Server Error")},
            {QStringLiteral("Request for opening non-local file file://h/x.json?auth=AIzaSECRET"),
             QStringLiteral("Request for opening non-local file file://h/x.json?auth=")},
            {QStringLiteral("url=http://h/x.json?ns=db&auth=AIza%26SECRET&print=silent#f"),
             QStringLiteral("url=http://h/x.json?ns=db&auth=&print=silent#f")},
            {QStringLiteral("\"http://h/a.json?auth=S1\" then 'http://h/b.json?auth=S2'"),
             QStringLiteral("\"http://h/a.json?auth=\" then 'http://h/b.json?auth='")},
            {QStringLiteral("Connection refused"), QStringLiteral("Connection refused")},
            // The sign-in services take the key as `key`.
            {QStringLiteral("Request for opening non-local file file://h/v1/accounts:signUp?key=AIzaSECRET"),
             QStringLiteral("Request for opening non-local file file://h/v1/accounts:signUp?key=")},
            {QStringLiteral("https://h/v1/token?alt=json&key=AIza%2BSECRET&x=1"),
             QStringLiteral("https://h/v1/token?alt=json&key=&x=1")},
            // Only the parameters named auth and key are touched.
            {QStringLiteral("http://h/x.json?oauth=v&author=w&keys=k&monkey=m"),
             QStringLiteral("http://h/x.json?oauth=v&author=w&keys=k&monkey=m")},
        };
        for (const auto& c : cases)
            QCOMPARE(withoutCredentials(c.text), c.expected);
    }

    // The decision rests on the host alone, in any case, and needs a name in front of the hosted
    // domain. The domain itself, a host that merely ends in the same letters, one that continues
    // after the domain, and a query that mentions it are all refused.
    void tellsHostedDatabasesFromOthers()
    {
        const struct {
            const char* url;
            bool hosted;
        } cases[] = {
            {"https://demo-default-rtdb.firebaseio.com", true},
            {"https://demo-default-rtdb.europe-west1.firebasedatabase.app", true},
            {"https://DEMO.FirebaseIO.com", true},
            {"http://127.0.0.1:8914", false},
            {"http://192.168.1.20:8914", false},
            {"https://firebaseio.com", false},
            {"https://demo.firebaseio.com.example.net", false},
            {"https://notfirebaseio.com", false},
            {"http://localhost:9000/?ns=demo.firebaseio.com", false},
        };
        for (const auto& c : cases)
            QVERIFY2(isHostedDatabase(QString::fromLatin1(c.url)) == c.hosted, c.url);
    }

    void encodesCompactUnescapedJson()
    {
        QCOMPARE(encodeJson(json(R"({"name": "Zoé 🎬", "n": [1, 2.5, null], "ok": true})")),
                 std::string(R"({"name":"Zoé 🎬","n":[1,2.5,null],"ok":true})"));
        // This is 2^53 + 1, the first whole number a double can't hold: a detour through floating
        // point would print a final 2 in place of the 3.
        QCOMPARE(encodeJson(Json{{"big", 9007199254740993LL}}), std::string(R"({"big":9007199254740993})"));
        // Values JSON cannot carry are failures, not silent nulls.
        QVERIFY_THROWS_EXCEPTION(Json::type_error, encodeJson(Json{{"bad", "\xff"}}));
        // The JSON library writes NaN as null without complaint, so encodeJson has to look for it
        // itself, inside nested lists too.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, encodeJson(Json{{"x", {1.0, std::nan("")}}}));
    }

    void splitsTheStreamIntoBlocks()
    {
        const QString put = QStringLiteral("event: put\ndata: {\"path\":\"/\",\"data\":\"é\"}");
        const QByteArray putBytes = put.toUtf8();
        // Finds the first of the two bytes of "é". The split row below cuts right after it, so
        // that its second byte arrives with the next chunk: decoding each chunk by itself would
        // break the character.
        const qsizetype accent = putBytes.indexOf("\xc3");
        // A block ends at two line feeds in a row, wherever the chunks are cut. CRLF text never
        // has them next to each other, so it yields no block, and "tail" or a block with a single
        // line feed waits for more. Four line feeds make two empty blocks, which are handed on and
        // not swallowed.
        const struct {
            const char* name;
            std::vector<QByteArray> chunks;
            std::vector<QString> expected;
        } cases[] = {
            {"one chunk", {putBytes + "\n\n"}, {put}},
            {"two blocks in one chunk", {putBytes + "\n\n" + putBytes + "\n\ntail"}, {put, put}},
            {"split over three chunks, inside a character",
             {putBytes.left(5), putBytes.mid(5, accent + 1 - 5), putBytes.mid(accent + 1) + "\n\n"},
             {put}},
            {"separator split between chunks", {putBytes + "\n", "\n"}, {put}},
            {"one byte at a time", {}, {put}},
            {"CRLF lines never form a separator", {"event: put\r\ndata: {}\r\n\r\n"}, {}},
            {"an empty block between separators", {"\n\n\n\n"}, {QString(), QString()}},
            {"incomplete block stays buffered", {putBytes + "\n"}, {}},
        };
        for (const auto& c : cases) {
            std::vector<QByteArray> chunks = c.chunks;
            // The row with no chunks stands for one byte at a time; its list is made here, as it
            // is derived from the same bytes.
            if (chunks.empty()) {
                for (const char byte : QByteArray(putBytes + "\n\n"))
                    chunks.emplace_back(1, byte);
            }
            QVERIFY2(blocksOf(chunks) == c.expected, c.name);
        }
    }

    void malformedUtf8FailsTheRead()
    {
        EventStreamBuffer buffer;
        // A lone first byte is no error yet, since the block is unfinished and the second byte may
        // still come.
        QVERIFY(buffer.feed("event: put\ndata: \xc3").empty());
        // 28 can't continue the character begun by C3, so the block fails once it is completed.
        // The read throws instead of putting a replacement character into the data.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, buffer.feed("\x28\n\n"));
        // A fresh buffer, so that this failure owes nothing to the bytes of the one before. FF
        // occurs nowhere in valid UTF-8.
        EventStreamBuffer other;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, other.feed("data: \xff\n\n"));
    }

    // An event may reach the limit, not pass it, whether it arrives in
    // pieces with no end in sight or whole in one chunk.
    void anEventPastTheLimitFailsTheRead()
    {
        const QByteArray head = "event: put\ndata: ";
        // Sized so that head and filler together are exactly maxEventSize bytes.
        const QByteArray filler(EventStreamBuffer::maxEventSize - head.size(), 'x');
        EventStreamBuffer atLimit;
        QVERIFY(atLimit.feed(head).empty());
        QVERIFY(atLimit.feed(filler).empty());
        // The separator does not count towards the size, so an event of exactly the limit still
        // comes out.
        QCOMPARE(atLimit.feed("\n\n").size(), 1u);

        EventStreamBuffer endless;
        QVERIFY(endless.feed(head).empty());
        QVERIFY(endless.feed(filler).empty());
        // One byte more fails at once, without waiting for a separator. Otherwise an event that
        // never ends would let the buffer grow without bound.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, endless.feed("x"));

        EventStreamBuffer whole;
        // Here the oversized event is complete within the chunk and only a short piece of the next
        // one is left over. A check of the leftover bytes alone would let it through, so finished
        // blocks have to be measured too.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, whole.feed(QByteArray(head + filler + "x\n\nevent: put\n")));
    }

    // A field is recognised only at the start of its line and in lower case; spaces around its
    // value are dropped. The data must be an object with a text path and a data member. That
    // member may be null for a put, where it means a deletion, but a patch needs an object, so 5
    // is refused. A block that breaks a rule gives no event and no exception.
    void readsEventBlocks()
    {
        using Kind = DatabaseEvent::Kind;
        const struct {
            const char* block;
            // Without a kind the block must give no event, and the path and data of the row are
            // not looked at.
            std::optional<Kind> kind;
            // The path as its segments: the root is an empty list, and "/sync/" is just "sync".
            std::vector<std::string> path;
            const char* data;
        } cases[] = {
            {"event: put\ndata: {\"path\":\"/\",\"data\":{\"a\":1}}", Kind::Put, {}, R"({"a":1})"},
            {"event:patch\ndata:{\"path\":\"/sync/\",\"data\":{\"isPlaying\":true}}",
             Kind::Patch,
             {"sync"},
             R"({"isPlaying":true})"},
            {"event:   put  \ndata:   {\"path\":\"/a/b\",\"data\":null}  ", Kind::Put, {"a", "b"}, "null"},
            // A later line of the same kind replaces the earlier one.
            {"event: keep-alive\nevent: put\ndata: 1\ndata: {\"path\":\"/\",\"data\":2}", Kind::Put, {}, "2"},
            // Comments, id and retry fields and indented lines are ignored.
            {": hello\nid: 7\nretry: 100\n event: patch\nevent: put\ndata: {\"path\":\"/x\",\"data\":[1]}",
             Kind::Put,
             {"x"},
             "[1]"},
            {"event: keep-alive\ndata: null", std::nullopt, {}, nullptr},
            {"event: put\ndata: null", std::nullopt, {}, nullptr},
            {"event: put", std::nullopt, {}, nullptr},
            {"data: {\"path\":\"/\",\"data\":1}", std::nullopt, {}, nullptr},
            {"event: PUT\ndata: {\"path\":\"/\",\"data\":1}", std::nullopt, {}, nullptr},
            {"event: cancel\ndata: Permission denied", std::nullopt, {}, nullptr},
            {"event: auth_revoked\ndata: credential is no longer valid", std::nullopt, {}, nullptr},
            {"event: put\ndata: {\"path\":\"/\",", std::nullopt, {}, nullptr},
            {"event: put\ndata: [1,2]", std::nullopt, {}, nullptr},
            {"event: put\ndata: \"text\"", std::nullopt, {}, nullptr},
            {"event: put\ndata: {\"data\":1}", std::nullopt, {}, nullptr},
            {"event: put\ndata: {\"path\":3,\"data\":1}", std::nullopt, {}, nullptr},
            {"event: put\ndata: {\"path\":\"/\"}", std::nullopt, {}, nullptr},
            {"event: patch\ndata: {\"path\":\"/\",\"data\":5}", std::nullopt, {}, nullptr},
        };
        for (const auto& c : cases) {
            const auto event = parseEventBlock(QString::fromUtf8(c.block));
            QVERIFY2(event.has_value() == c.kind.has_value(), c.block);
            // Has to come before the comparisons: rows without an event have a null data text,
            // which json() can't parse.
            if (!event)
                continue;
            QVERIFY2(event->kind == *c.kind, c.block);
            QVERIFY2(event->path == c.path, c.block);
            QVERIFY2(event->data == json(c.data), c.block);
        }
    }

    // The limit is one and a half periods, so one late keep-alive does not end the stream: 30000
    // ms gives 45 s and 1000 ms gives 1500 ms. A header that is not a whole number from 1 to
    // 3600000 leaves the default of 60 s. The default is no upper bound, as the longest accepted
    // period gives 5400 s.
    void aKnownKeepAlivePeriodShortensTheWatchdog()
    {
        using namespace std::chrono_literals;
        const struct {
            QByteArray header;
            std::chrono::milliseconds expected;
        } cases[] = {
            {"30000", 45s},
            {"1000", 1500ms},
            {" 200 ", 300ms},
            {"", 60s},
            {"abc", 60s},
            {"-5000", 60s},
            {"0", 60s},
            {"1.5", 60s},
            {"3600000", 5400s},
            {"3600001", 60s}, // no keep-alive a watchdog would wait for
            {"99999999999999999999", 60s},
        };
        for (const auto& c : cases)
            QVERIFY2(streamSilenceLimitFor(keepAlivePeriodOf(c.header), 60s) == c.expected, c.header.constData());
        // Holds only while the hosted period is 30 s, so changing that constant means changing
        // this line.
        QCOMPARE(streamSilenceLimitFor(hostedKeepAlivePeriod, 60s), 45s);
    }

    // An outage starts at the first request without answer and ends at the
    // first answer, each told once however many failures come between; the
    // connection is lost only once nothing has answered for a while.
    void anOutageIsOneStartAndOneEnd()
    {
        using namespace std::chrono_literals;
        // A short delay keeps the test quick, and a summary interval of an hour keeps summaries
        // out of it.
        ConnectionHealth health({.lostAfter = 100ms, .summaryEvery = 1h});
        QSignalSpy started(&health, &ConnectionHealth::outageStarted);
        QSignalSpy ended(&health, &ConnectionHealth::outageEnded);
        QSignalSpy lost(&health, &ConnectionHealth::lostChanged);

        // An answer while all is well ends nothing, so no signal may follow.
        health.answered();
        QCOMPARE(ended.size(), 0);
        // Five failures in a row are one outage: only the first emits outageStarted.
        for (int i = 0; i < 5; ++i)
            health.unanswered(QStringLiteral("GET a"), QStringLiteral("Connection refused"));
        QCOMPARE(started.size(), 1);
        QVERIFY(health.inOutage());
        // The outage is known at once but the loss is not. This check has to run before the 100 ms
        // are over.
        QVERIFY(!health.isLost());
        // Runs the event loop until the delay has passed, as a blocking sleep would not let a
        // timer fire.
        QTRY_VERIFY(health.isLost());
        QCOMPARE(lost.size(), 1);

        health.answered();
        // The second answer finds no outage and must stay silent; the counts below would show a
        // repeat.
        health.answered();
        QCOMPARE(ended.size(), 1);
        QVERIFY(!health.inOutage());
        QVERIFY(!health.isLost());
        // lostChanged tells both directions: once when the connection was lost, and once now that
        // it is back.
        QCOMPARE(lost.size(), 2);

        // Over before it lasted: never lost.
        health.unanswered(QStringLiteral("GET a"), QStringLiteral("Connection refused"));
        health.answered();
        QCOMPARE(started.size(), 2);
        QCOMPARE(ended.size(), 2);
        // Longer than the 100 ms delay: if the answer had not cancelled the pending loss, it would
        // be announced during this wait and the count would rise to 3.
        QTest::qWait(150);
        QCOMPARE(lost.size(), 2);
    }

    // The event name alone decides. The data line may be missing, and the same word inside the
    // data, or on a data line without an event, means nothing. A cancel is a refusal of another
    // kind and does not count.
    void recognisesARevokedCredential()
    {
        const struct {
            const char* block;
            bool revokes;
        } cases[] = {
            {"event: auth_revoked\ndata: credential is no longer valid", true},
            {"event:auth_revoked\ndata:credential is no longer valid", true},
            {"event: auth_revoked", true},
            {"event: cancel\ndata: Permission denied", false},
            {"event: put\ndata: {\"path\":\"/\",\"data\":\"auth_revoked\"}", false},
            {"data: auth_revoked", false},
        };
        for (const auto& c : cases)
            QVERIFY2(revokesCredential(QString::fromUtf8(c.block)) == c.revokes, c.block);
    }

    void appliesEventsToTheKeptValue()
    {
        // The starting value of several rows. The raw strings contain their own line break, and
        // each data line must stay at column 0, because the parser ignores indented lines.
        const char* room = R"(event: put
data: {"path":"/","data":{"id":"r1","isActive":true,"sync":{"seq":1,"pos":0}}})";
        // The blocks of a row are applied in order to a new WatchedValue. Null means removal, and
        // a map left empty goes with it: removing /a/b/c from {"a":{"b":{"c":1}},"k":0} empties b,
        // then a, and leaves {"k":0}. If nothing remains at all, there is no value, not an empty
        // map. Going below a leaf or a list turns it into a map, so ["a",null,"c"] with entry 0
        // replaced becomes {"0":"z","2":"c"}, the null having no entry.
        const struct {
            const char* name;
            std::vector<const char*> blocks;
            const char* expected; // nullptr: no value
        } cases[] = {
            {"put at the root",
             {R"(event: put
data: {"path":"/","data":{"a":1}})"},
             R"({"a":1})"},
            {"put below replaces only that child",
             {room, R"(event: put
data: {"path":"/sync","data":{"seq":2}})"},
             R"({"id":"r1","isActive":true,"sync":{"seq":2}})"},
            {"patch replaces only the named children",
             {room, R"(event: patch
data: {"path":"/","data":{"isActive":false}})"},
             R"({"id":"r1","isActive":false,"sync":{"seq":1,"pos":0}})"},
            {"patch below, with a removal",
             {room, R"(event: patch
data: {"path":"/sync","data":{"pos":null,"by":"u"}})"},
             R"({"id":"r1","isActive":true,"sync":{"seq":1,"by":"u"}})"},
            {"null put at the root",
             {room, R"(event: put
data: {"path":"/","data":null})"},
             nullptr},
            {"missing steps become maps",
             {R"(event: put
data: {"path":"/a/b/c","data":1})"},
             R"({"a":{"b":{"c":1}}})"},
            {"a leaf step becomes a map",
             {R"(event: put
data: {"path":"/","data":{"a":5,"k":0}})",
              R"(event: put
data: {"path":"/a/b","data":1})"},
             R"({"a":{"b":1},"k":0})"},
            {"emptied maps are pruned up to the location",
             {R"(event: put
data: {"path":"/","data":{"a":{"b":{"c":1}},"k":0}})",
              R"(event: put
data: {"path":"/a/b/c","data":null})"},
             R"({"k":0})"},
            {"a location left empty holds nothing",
             {R"(event: put
data: {"path":"/a/b","data":1})",
              R"(event: patch
data: {"path":"/a","data":{"b":null}})"},
             nullptr},
            {"removing what is absent changes nothing",
             {room, R"(event: put
data: {"path":"/x/y","data":null})"},
             R"({"id":"r1","isActive":true,"sync":{"seq":1,"pos":0}})"},
            {"patch member names may address deeper children",
             {room, R"(event: patch
data: {"path":"/","data":{"sync/seq":3}})"},
             R"({"id":"r1","isActive":true,"sync":{"seq":3,"pos":0}})"},
            {"a list walked into becomes a map of its entries",
             {R"(event: put
data: {"path":"/","data":{"p":["a",null,"c"]}})",
              R"(event: put
data: {"path":"/p/0","data":"z"})"},
             R"({"p":{"0":"z","2":"c"}})"},
            {"the root value may be a bare text",
             {R"(event: put
data: {"path":"/","data":"hello"})"},
             R"("hello")"},
        };
        for (const auto& c : cases) {
            const auto kept = keptAfter(c.blocks);
            if (!c.expected) {
                QVERIFY2(!kept, c.name);
                continue;
            }
            QVERIFY2(kept, c.name);
            // Prints the value actually kept, as the row name alone would not show which step went
            // wrong.
            QVERIFY2(*kept == json(c.expected), (std::string(c.name) + ": " + kept->dump()).c_str());
        }
    }

    // A WatchedValue given names drops every other child of the root, and apply() tells whether a
    // kept one was touched. Callers can thus ignore the frequent chat and sync traffic. For a
    // patch, the first step of each member name counts, so "sync/seq" belongs to sync.
    void keepsOnlyTheChildrenItIsAskedFor()
    {
        const char* room = R"(event: put
data: {"path":"/","data":{"code":"ABC234","isActive":true,"messages":{"m1":{"c":"hi"}},"sync":{"seq":1}}})";
        const struct {
            const char* name;
            const char* block;
            // What apply() must return for the row's block. The last row is a new root without
            // isActive: a put replaces everything, so the old isActive goes too.
            bool changed;
            const char* expected;
        } cases[] = {
            {"a chat line", R"(event: put
data: {"path":"/messages/m2","data":{"c":"yo"}})",
             false, R"({"code":"ABC234","isActive":true})"},
            {"a heartbeat", R"(event: put
data: {"path":"/sync","data":{"seq":2}})",
             false, R"({"code":"ABC234","isActive":true})"},
            {"a patch of other children", R"(event: patch
data: {"path":"/","data":{"sync/seq":3,"messages":null}})",
             false, R"({"code":"ABC234","isActive":true})"},
            {"a patch that touches a kept child", R"(event: patch
data: {"path":"/","data":{"sync":{"seq":4},"isActive":false}})",
             true, R"({"code":"ABC234","isActive":false})"},
            {"a kept child", R"(event: put
data: {"path":"/code","data":"XYZ789"})",
             true, R"({"code":"XYZ789","isActive":true})"},
            {"a new root", R"(event: put
data: {"path":"/","data":{"code":"NEW234","sync":{}}})",
             true, R"({"code":"NEW234"})"},
        };
        for (const auto& c : cases) {
            WatchedValue kept({"code", "isActive"});
            // The first value has to count as a change, or the result of the next call would prove
            // little.
            QVERIFY(kept.apply(eventOf(room)));
            QVERIFY2(kept.apply(eventOf(c.block)) == c.changed, c.name);
            QVERIFY2(kept.snapshot() && *kept.snapshot() == json(c.expected), c.name);
        }

        WatchedValue none({"code"});
        QVERIFY(none.apply(eventOf(R"(event: put
data: {"path":"/","data":{"sync":{"seq":1}}})")));
        // The put above was reported as a change although it held none of the wanted children, so
        // after a true from apply() the snapshot can still be null and has to be checked.
        QVERIFY(!none.snapshot());
    }

    void ordersKeysAsTheDatabaseDoes()
    {
        // Keys that read as 32-bit integers first, by value, leading zeros
        // and all (equal ones shorter first); then the rest as strings, so
        // thirteen-digit message ids go by their text.
        const std::vector<std::string> expected{
            "-2147483648",   "-7",         "0", "-0", "2", "007", "9", "10", "2147483647", "00000000001x", "10a",
            "1767225600000", "2147483648", "a", "b"};
        // Sorts the same keys from two different starting orders, so that a comparison that leaves
        // some keys undecided can't pass by luck.
        for (const bool reversed : {false, true}) {
            std::vector<std::string> keys = expected;
            if (reversed)
                std::reverse(keys.begin(), keys.end());
            else
                std::rotate(keys.begin(), keys.begin() + 5, keys.end());
            // The edges to watch are 2147483647, the last key read as a number, and 2147483648,
            // which is compared as text and so follows "1767225600000", because 1 comes before 2.
            std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return keyOrder::less(a, b); });
            QCOMPARE(keys, expected);
        }
        // std::sort requires that a key is never less than itself; breaking that is undefined
        // behaviour, not just a wrong order.
        QVERIFY(!keyOrder::less("5", "5"));
        QVERIFY(!keyOrder::less("x", "x"));
    }

    void aQueryAsksForTheLastChildrenByKey()
    {
        // The server expects the order name in quotes, so the quotes and the dollar sign are sent
        // as %22 and %24.
        QCOMPARE(DatabaseQuery{.limitToLast = 100}.parameters(), QByteArray("orderBy=%22%24key%22&limitToLast=100"));
        // The query's parameters are already encoded and go after the key. They must not be
        // encoded again, or %22 would turn into %2522.
        const auto url = buildDatabaseUrl(QStringLiteral("http://127.0.0.1:9000"), QStringLiteral("rooms/r/messages"),
                                          QStringLiteral("k+y"), DatabaseQuery{.limitToLast = 2}.parameters());
        QVERIFY(url);
        QCOMPARE(
            url->toEncoded(),
            QByteArray("http://127.0.0.1:9000/rooms/r/messages.json?auth=k%2By&orderBy=%22%24key%22&limitToLast=2"));
        // Masking removes the key but leaves orderBy whole, although its value contains the word
        // "key".
        QCOMPARE(
            withoutCredentials(QString::fromUtf8(url->toEncoded())),
            QStringLiteral("http://127.0.0.1:9000/rooms/r/messages.json?auth=&orderBy=%22%24key%22&limitToLast=2"));
    }

    // With a limit, only the children with the highest keys are kept, judged by key and not by
    // arrival. A child older than the window is dropped on entry. One pushed out is forgotten:
    // after the deletion in the fifth row only "c" is left, and "a" does not come back.
    void keepsNoMoreThanAQuerysWindow()
    {
        // The keys are deliberately out of order, so keeping the first or last two as listed would
        // give the wrong pair.
        const char* three = R"(event: put
data: {"path":"/","data":{"1700000000003":"c","1700000000001":"a","1700000000002":"b"}})";
        const struct {
            const char* name;
            std::vector<const char*> blocks;
            const char* expected; // nullptr: no value
        } cases[] = {
            {"a first value larger than the window", {three}, R"({"1700000000003":"c","1700000000002":"b"})"},
            {"a newer child pushes the oldest out",
             {three, R"(event: put
data: {"path":"/1700000000004","data":"d"})"},
             R"({"1700000000003":"c","1700000000004":"d"})"},
            {"an older child than the window stays out",
             {three, R"(event: put
data: {"path":"/1600000000000","data":"z"})"},
             R"({"1700000000003":"c","1700000000002":"b"})"},
            {"a patch of many keeps the newest",
             {R"(event: patch
data: {"path":"/","data":{"1700000000007":"g","1700000000005":"e","1700000000006":"f"}})"},
             R"({"1700000000007":"g","1700000000006":"f"})"},
            {"a child pushed out arrives as its deletion",
             {three, R"(event: put
data: {"path":"/1700000000002","data":null})"},
             R"({"1700000000003":"c"})"},
            {"the last child's deletion leaves nothing",
             {R"(event: put
data: {"path":"/","data":{"1700000000001":"a"}})",
              R"(event: put
data: {"path":"/1700000000001","data":null})"},
             nullptr},
        };
        for (const auto& c : cases) {
            WatchedValue kept(DatabaseQuery{.limitToLast = 2});
            for (const char* block : c.blocks)
                kept.apply(eventOf(block));
            if (!c.expected) {
                QVERIFY2(!kept.snapshot(), c.name);
                continue;
            }
            QVERIFY2(kept.snapshot(), c.name);
            // The window's members, in whatever order they came.
            Json expected = json(c.expected);
            // The equal size together with the lookup of each expected key proves equality without
            // regard to order. A missing key reads as null, which matches none of the expected
            // texts.
            QCOMPARE(kept.snapshot()->size(), expected.size());
            for (const auto& [key, value] : expected.items())
                QVERIFY2(kept.snapshot()->value(key, Json()) == value, (std::string(c.name) + ": " + key).c_str());
        }
    }

    void aSnapshotNeverChangesAfterwards()
    {
        WatchedValue kept;
        kept.apply(eventOf(R"(event: put
data: {"path":"/","data":{"a":{"b":1},"k":0}})"));
        // Holding this snapshot makes the value shared, so the next change must be made on a copy.
        // Code that keeps a snapshot can go on reading it while later events arrive.
        const JsonSnapshot before = kept.snapshot();
        kept.apply(eventOf(R"(event: put
data: {"path":"/a/b","data":2})"));
        kept.apply(eventOf(R"(event: put
data: {"path":"/k","data":null})"));
        QVERIFY(*before == json(R"({"a":{"b":1},"k":0})"));
        QVERIFY(*kept.snapshot() == json(R"({"a":{"b":2}})"));

        // Unshared, the value is changed where it lies, not copied.
        const Json* place = kept.snapshot().get();
        // The pointer above comes from a temporary snapshot that is already gone, so nobody else
        // shares the value now. Storing the snapshot itself would keep it shared and force a copy,
        // and the address compared below would differ.
        kept.apply(eventOf(R"(event: put
data: {"path":"/a/c","data":3})"));
        QCOMPARE(kept.snapshot().get(), place);
    }
};

// The outage test needs the event loop of the application this main creates, but no GUI.
QTEST_GUILESS_MAIN(TestDatabaseClientRules)
#include "test_database_client_rules.moc"
