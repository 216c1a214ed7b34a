// The room service against a real quorvel-db on loopback.
#include "common/database_path.h"
#include "core/database/firebase_rest_service.h"
#include "core/errors/app_exception.h"
#include "data/models/database_paths.h"
#include "data/services/firebase_room_service.h"
#include "db_client.h"
#include "failure_cause.h"
#include "scripted_http_server.h"
#include "stdout_capture.h"
#include "task_wait.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <deque>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// The letters a to f make the upper-case form a different string. The join test depends on that to
// show that hashes are compared with case.
const QString hash = QStringLiteral("0123456789abcdef");

// Success is ruled out first, so the exception is only asked for on a failed result. A failure
// holding some other exception type gives false, which is how the tests tell one refusal from
// another.
template <class E>
bool failsWith(const Result<RoomModel>& result)
{
    return result.isFailure() && exceptionAs<E>(result.exception()) != nullptr;
}

} // namespace

// Drives the room service through its calls, then checks what the database really holds by reading
// it directly through the client. One database, started in initTestCase, serves the whole run and
// is not emptied between functions, so each function works on freshly created rooms or on fixed
// codes of its own. Answers that a real server would not give on demand, such as refused claims,
// malformed ids or silence, come from scripted servers with their own client and service.
class TestRoomService : public DbTestCase {
    Q_OBJECT

private:
    // Built on the shared client, so it can only be made once the database is up.
    std::unique_ptr<FirebaseRoomService> m_rooms;
    // Kept for the whole run, as requests may outlive a test function.
    std::deque<std::unique_ptr<FirebaseRestService>> m_otherClients;

    // A get that yields no value also comes back as a null Json. An is_null() check therefore
    // reads the same for an absent location and for a read without a result.
    Json read(const QString& path) { return waitForTask(m_rest->get(path)).value_or(Json()); }
    // QVERIFY returns from this helper only. A failed write marks the test as failed, but the
    // calling function still runs its next line.
    void write(const QString& path, const Json& value) { QVERIFY(waitForTask(m_rest->put(path, value))); }

    // Opens the result without checking it, so it is for rooms whose creation must succeed. The
    // default length has a fraction of a second, which shows both that milliseconds survive
    // storage and that the join check drops them.
    RoomModel create(const QString& hostId = QStringLiteral("host"), std::chrono::microseconds duration = 100'900ms)
    {
        return waitForTask(m_rooms->createRoom(hostId, QStringLiteral("Hôte"), duration, hash)).data();
    }

    // Hands back the unopened result, so that callers can examine refusals. Differing user ids
    // also give differing names, such as "Invité guest".
    Result<RoomModel> join(const QString& code, const QString& userId, std::chrono::microseconds duration = 100'900ms,
                           const QString& videoHash = hash)
    {
        return waitForTask(m_rooms->joinRoom(code, userId, u"Invité " % userId, duration, videoHash));
    }

    Result<RoomModel> lookUp(const QString& code) { return waitForTask(m_rooms->getRoomByCode(code)); }

    // A room stored directly, with `count` participants.
    QString seedRoom(const QString& code, int count, bool withActiveMember = true)
    {
        // The id follows from the code, so FULL22 gives room-FULL22. Only the record and its code
        // entry are written: unlike a room made by createRoom, a seeded one has no member
        // bindings.
        const QString roomId = QStringLiteral("room-%1").arg(code);
        RoomModel room{
            .id = roomId, .code = code, .hostId = QStringLiteral("p0"), .videoHash = hash, .videoDuration = 100'900ms};
        for (int i = 0; i < count; ++i)
            room.participants.append({.id = QStringLiteral("p%1").arg(i), .name = QStringLiteral("P%1").arg(i)});
        Json json = room.toJson();
        // Dropping the key gives a record that says nothing about being active, which is different
        // from one that says false.
        if (!withActiveMember)
            json.erase("isActive");
        write(FirebaseRoomService::_roomPath(roomId), json);
        write(FirebaseRoomService::_codePath(code), Json{{"roomId", roomId.toStdString()}});
        return roomId;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // If the database does not start, this returns before m_rest is dereferenced, and Qt Test
        // then runs none of the test functions.
        QVERIFY(startDb());
        m_rooms = std::make_unique<FirebaseRoomService>(*m_rest);
    }

    void generatedCodesDrawEveryLetterEvenly()
    {
        // Each of the 6 * 32 counts of a letter at a position is binomial
        // with n = 20000, p = 1/32 (mean 625, variance 605.5). By Bernstein's
        // inequality a correct generator leaves the band mean +- 200 with
        // probability below 2 exp(-200^2 / (2 (605.5 + 200/3))) < 1.2e-13
        // per count, so below 3e-11 for the whole test; a generator that
        // never draws some letter, or favours one by a third, fails it.
        constexpr int draws = 20000;
        constexpr int letters = static_cast<int>(FirebaseRoomService::codeAlphabet.size());
        // 20000 draws over 32 letters give 625, so a count passes from 425 to 825.
        constexpr int mean = draws / letters;
        constexpr int band = 200;
        std::array<std::array<int, letters>, FirebaseRoomService::codeLength> counts{};
        for (int i = 0; i < draws; ++i) {
            const QString code = FirebaseRoomService::_generateCode();
            // Has to come before the counting: the position indexes an array of codeLength rows,
            // and a longer code would write past its end.
            QCOMPARE(code.size(), FirebaseRoomService::codeLength);
            for (int position = 0; position < code.size(); ++position) {
                const qsizetype letter = FirebaseRoomService::codeAlphabet.indexOf(code.at(position));
                // indexOf gives -1 for a character outside the alphabet, which must not reach the
                // array index below.
                QVERIFY2(letter >= 0, qPrintable(code));
                ++counts[position][letter];
            }
        }
        for (int position = 0; position < FirebaseRoomService::codeLength; ++position) {
            for (int letter = 0; letter < letters; ++letter) {
                const int count = counts[position][letter];
                QVERIFY2(std::abs(count - mean) <= band,
                         qPrintable(QStringLiteral("%1 at %2: %3 of %4")
                                        .arg(FirebaseRoomService::codeAlphabet.at(letter))
                                        .arg(position)
                                        .arg(count)
                                        .arg(draws)));
            }
        }
        // The path is built in upper case, so a code typed in small letters names the same entry.
        QCOMPARE(FirebaseRoomService::_codePath(QStringLiteral("bc2d3e")), QStringLiteral("codes/BC2D3E"));
    }

    void createRoomStoresTheRoomAndItsCode()
    {
        // The capture must exist before the room is created, or the line logged by the service
        // would be missed.
        StdoutCapture capture;
        const RoomModel room = create();
        QCOMPARE(capture.text(), u"ℹ️  [INFO] Salle créée: " % room.code % u"  (" % room.id % u")\n");
        // This is the text form of a random UUID, without braces and in lower case: the third
        // group starts with the version digit 4, the fourth with one of the variant digits 8, 9, a
        // or b.
        QVERIFY(
            QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                .match(room.id)
                .hasMatch());
        QVERIFY(read(FirebaseRoomService::_codePath(room.code)) == Json({{"roomId", room.id.toStdString()}}));

        const RoomModel stored = RoomModel::fromJson(read(FirebaseRoomService::_roomPath(room.id)));
        // The returned model must match the stored one field for field, including the code that
        // was finally claimed.
        QCOMPARE(stored, room);
        QCOMPARE(stored.participants.size(), 1);
        QVERIFY(stored.participants[0].isHost && stored.participants[0].isReady);
        QCOMPARE(stored.videoDuration, 100'900ms);
        QCOMPARE(stored.hostName, QStringLiteral("Hôte"));
    }

    void aTakenCodeIsNeverTakenOver()
    {
        const RoomModel room = create();
        // The drawn code could happen to be BBBBBB. Writing the earlier room there would then
        // overwrite this room's own entry, so another code is used in that case.
        const QString taken = room.code == u"BBBBBB" ? QStringLiteral("CCCCCC") : QStringLiteral("BBBBBB");
        write(FirebaseRoomService::_codePath(taken), Json{{"roomId", "earlier-room"}});

        // The taken code is only the first one tried. On meeting another room's entry the method
        // goes on to a new code and returns the one it got.
        const auto claimed = waitForTask(m_rooms->_claimCode(room.id, taken));
        QVERIFY(claimed);
        QVERIFY(*claimed != taken);
        QVERIFY(read(FirebaseRoomService::_codePath(taken)) == Json({{"roomId", "earlier-room"}}));
        QVERIFY(read(FirebaseRoomService::_codePath(*claimed)) == Json({{"roomId", room.id.toStdString()}}));
        // The room's own record names the code it really holds.
        QCOMPARE(QString::fromStdString(read(FirebaseRoomService::_roomPath(room.id))["code"].get<std::string>()),
                 *claimed);
    }

    // Every code drawn is someone else's: the room goes again.
    void aRoomWithoutACodeIsRemoved()
    {
        ScriptedHttpServer server;
        server.routeOthers([](QTcpSocket& socket, const RecordedRequest& request) {
            // Claiming a code is a conditional write, recognised by its If-Match header. Answering
            // 412 with another room's id makes the claim fail however many codes are drawn, while
            // other requests succeed and get their own body back.
            const bool claimsACode = request.headers.contains("if-match");
            ScriptedHttpServer::json(claimsACode ? 412 : 200, claimsACode ? R"({"roomId":"another"})" : request.body,
                                     {"ETag: taken"})(socket, request);
        });
        FirebaseRestService rest({.server = {server.baseUrl(), QStringLiteral("k")}});
        FirebaseRoomService rooms(rest);
        const auto created = waitForTask(rooms.createRoom(QStringLiteral("host"), QStringLiteral("Hôte"), 1s, hash));
        QVERIFY(failsWith<NetworkException>(created));
        const auto& requests = server.requests();
        // The room id is generated inside the service and a failed result does not give it back,
        // so it is recovered from the request that first stored the room.
        const auto roomWrite = std::find_if(requests.begin(), requests.end(), [](const RecordedRequest& r) {
            return r.method == "PUT" && r.path().startsWith("/rooms/");
        });
        QVERIFY(roomWrite != requests.end());
        // Strips the 7 characters of "/rooms/" and the 5 of ".json": "/rooms/abc.json" becomes
        // "abc".
        const QString roomId = QString::fromUtf8(roomWrite->path().mid(7).chopped(5));
        // The last write deletes the room with everything beside it.
        const RecordedRequest& last = requests.last();
        // A PATCH at the root can name many locations in one request, and a null value deletes the
        // location. The room and its companions thus go together, with no state in between where
        // only some are left.
        QCOMPARE(last.method, QByteArray("PATCH"));
        QCOMPARE(last.path(), QByteArray("/.json"));
        const Json deleted = Json::parse(last.body.toStdString());
        // contains() has to be asked first, since operator[] on a const Json must not be given a
        // missing key. It also tells a location named with null from one that was left out.
        for (const QString& location : paths::roomLocations(roomId))
            QVERIFY2(deleted.contains(location.toStdString()) && deleted[location.toStdString()].is_null(),
                     qPrintable(location));
    }

    void lookUpByCode()
    {
        const RoomModel room = create();
        // Spaces around the code and its letter case are ignored, as a person may type it either
        // way.
        QCOMPARE(lookUp(u"  " % room.code.toLower() % u" ").data(), room);

        // An entry may be the bare room id instead of an object with a roomId field; both forms
        // must lead to the room.
        write(QStringLiteral("codes/BARE22"), Json(room.id.toStdString()));
        QCOMPARE(lookUp(QStringLiteral("bare22")).data().id, room.id);

        // A record without isActive counts as active. Treating the missing key as false would make
        // such a room impossible to find.
        seedRoom(QStringLiteral("NOACT2"), 1, false);
        QVERIFY(lookUp(QStringLiteral("NOACT2")).isSuccess());

        // Two groups of bad entries follow. An empty id or one without a room means there is
        // nothing to find, while a number as id or a room record of the wrong shape is data that
        // cannot be read, and is reported as a NetworkException.
        write(QStringLiteral("codes/EMPTY2"), Json{{"roomId", ""}});
        write(QStringLiteral("codes/GONE22"), Json{{"roomId", "no-such-room"}});
        write(QStringLiteral("codes/NUMBR2"), Json{{"roomId", 42}});
        write(QStringLiteral("codes/BADRM2"), Json{{"roomId", "bad-room"}});
        write(QStringLiteral("rooms/bad-room"), Json{{"participants", {{"0", 1}}}});
        write(QStringLiteral("codes/TEXTR2"), Json{{"roomId", "text-room"}});
        write(QStringLiteral("rooms/text-room"), Json("just text"));

        QVERIFY(failsWith<RoomNotFoundException>(lookUp(QStringLiteral("ZZZZZZ"))));
        QVERIFY(failsWith<RoomNotFoundException>(lookUp(QStringLiteral("EMPTY2"))));
        QVERIFY(failsWith<RoomNotFoundException>(lookUp(QStringLiteral("GONE22"))));
        QVERIFY(failsWith<NetworkException>(lookUp(QStringLiteral("NUMBR2"))));
        QVERIFY(failsWith<NetworkException>(lookUp(QStringLiteral("BADRM2"))));
        QVERIFY(failsWith<NetworkException>(lookUp(QStringLiteral("TEXTR2"))));

        // A typed code can never lead anywhere but below codes/.
        write(QStringLiteral("x"), Json{{"roomId", room.id.toStdString()}});
        // The entry just written at x names a real room. If "../x" were resolved as a path from
        // codes/, the lookup would succeed, so a not-found result shows that it was not followed.
        QVERIFY(failsWith<RoomNotFoundException>(lookUp(QStringLiteral("../x"))));
        QVERIFY(failsWith<RoomNotFoundException>(lookUp(QStringLiteral("../x?a"))));
    }

    void typedCodesNeverLeaveTheirCodeEntry()
    {
        // Every request is recorded; no code entry exists.
        ScriptedHttpServer server;
        FirebaseRestService rest({.server = {server.baseUrl(), QStringLiteral("k")}});
        FirebaseRoomService rooms(rest);
        const QString codes[] = {
            QStringLiteral("../x"),
            QStringLiteral("a/b"),
            QStringLiteral("%2F"),
            QStringLiteral("ab%2Fcd"),
            QStringLiteral("?auth="),
            QStringLiteral("x?auth=y&print=silent"),
            QStringLiteral("#"),
            QStringLiteral("ab#cd"),
            QStringLiteral("ab cd"),
            QStringLiteral(" ab/../c "),
            QStringLiteral(".."),
            QStringLiteral("a.b"),
            QStringLiteral("$x"),
            QStringLiteral("[0]"),
            QStringLiteral("a\nb"),
            QStringLiteral("é+&=;"),
            QString(),
        };
        for (const QString& code : codes) {
            // Remembering the count lets the check below look only at the requests caused by this
            // code.
            const qsizetype before = server.requests().size();
            StdoutCapture capture;
            QVERIFY(failsWith<RoomNotFoundException>(waitForTask(rooms.getRoomByCode(code))));
            QVERIFY(failsWith<RoomNotFoundException>(
                waitForTask(rooms.joinRoom(code, QStringLiteral("u"), QStringLiteral("U"), 100'900ms, hash))));
            // Either no request at all, or only reads of the one entry the
            // code names, with nothing added to the query.
            const QByteArray entry =
                "/codes/" + QByteArray::fromStdString(dbpath::percentEncode(code.trimmed().toUpper().toStdString())) +
                ".json?auth=k";
            // The expected target is the trimmed, upper-cased and percent-encoded code: "ab cd"
            // becomes /codes/AB%20CD.json?auth=k. Comparing the whole target also catches a ? or #
            // that would end the path early or add a parameter. A code refused before any request
            // leaves the loop with nothing to check, which is allowed.
            for (const RecordedRequest& request : server.requests().sliced(before)) {
                QCOMPARE(request.method, QByteArray("GET"));
                QCOMPARE(request.target, entry);
            }
        }
        // A code that is one key, space included, is looked up as typed.
        QCOMPARE(server.requests("/codes/AB%20CD.json").size(), 2);
    }

    void hostileCodeEntriesLeadNowhere()
    {
        // Every request is recorded; the entry's room id is the case's.
        ScriptedHttpServer server;
        FirebaseRestService rest({.server = {server.baseUrl(), QStringLiteral("k")}});
        FirebaseRoomService rooms(rest);
        const char* const roomIds[] = {"../x", "..", ".", "a/b", "/x", "x/", "a.b", "#", "$x", "[0]", "a\nb"};
        for (const char* roomId : roomIds) {
            // Each round replaces the answer for the same code, so only the room id inside the
            // entry changes between cases.
            server.route("/codes/ABCDEF.json",
                         {ScriptedHttpServer::json(200, QByteArray::fromStdString(Json{{"roomId", roomId}}.dump()))});
            const qsizetype before = server.requests().size();
            StdoutCapture capture;
            QVERIFY2(failsWith<RoomNotFoundException>(waitForTask(rooms.getRoomByCode(QStringLiteral("abcdef")))),
                     roomId);
            // The exact log text shows that the id was refused for its form, and not because a
            // room with that name was looked for and missed.
            QCOMPARE(capture.text(),
                     QStringLiteral("❌ [ERROR] getRoomByCode\n   → \"roomId\": expected a database key\n"));
            // The entry was read; no room was.
            QCOMPARE(server.requests().size(), before + 1);
        }
        QCOMPARE(server.requests("/codes/ABCDEF.json").size(), qsizetype(std::size(roomIds)));

        // A room record that names another room as its own would send the
        // joiner's writes there.
        server.route("/codes/ABCDEF.json", {ScriptedHttpServer::json(200, R"({"roomId":"r1"})")});
        // The three ids stand for a value that is not a key, the key of a different room, and an
        // empty one. All must be refused, because the only id accepted for a record read at
        // rooms/r1 is r1 itself.
        for (const char* ownId : {"a/b", "r2", ""}) {
            Json room = Json::parse(
                R"({"code":"ABCDEF","hostId":"h","hostName":"H","videoHash":"x","videoDurationMs":1000,"createdAt":"2026-12-15T10:00:00.000","isActive":true,"participants":[]})");
            // The rest of the record is complete, so the id is what the lookup has to object to.
            room["id"] = ownId;
            server.route("/rooms/r1.json", {ScriptedHttpServer::json(200, QByteArray::fromStdString(room.dump()))});
            StdoutCapture capture;
            QVERIFY2(failsWith<RoomNotFoundException>(waitForTask(rooms.getRoomByCode(QStringLiteral("abcdef")))),
                     ownId);
            QCOMPARE(capture.text(), QStringLiteral("❌ [ERROR] getRoomByCode\n   → \"id\": not the room's key\n"));
        }
    }

    // A room that cannot be created or looked up says why: a refused key
    // asks for another key, the others for the network or the server.
    void failuresCarryTheirCause()
    {
        DbServer guarded({}, withAccessKey(QStringLiteral("party-key")));
        QVERIFY(guarded.start());
        ScriptedHttpServer hangingUp;
        // Closes the connection without sending a byte, so the client sees a failure of the link
        // and not an HTTP status.
        hangingUp.routeOthers([](QTcpSocket& socket, const RecordedRequest&) { socket.abort(); });
        ScriptedHttpServer silent;
        // Accepts the request and never replies. Only the client's own time limit, set to 1 s
        // below, ends the call.
        silent.routeOthers([](QTcpSocket&, const RecordedRequest&) {});

        using Cause = RequestFailure::Cause;
        // A cause of nullopt means that the request got through, so the results must carry no
        // request failure at all.
        const struct {
            const char* name;
            QString databaseUrl;
            QString apiKey;
            std::optional<RequestFailure> cause;
        } cases[] = {
            {"refused key", guarded.baseUrl().toString(), QStringLiteral("wrong-key"),
             RequestFailure{Cause::KeyRefused}},
            {"connection closed unanswered", hangingUp.baseUrl(), QStringLiteral("k"),
             RequestFailure{Cause::Unreachable}},
            {"no answer in time", silent.baseUrl(), QStringLiteral("k"), RequestFailure{Cause::Timeout}},
            {"the server's key", guarded.baseUrl().toString(), QStringLiteral("party-key"), std::nullopt},
        };
        for (const auto& c : cases) {
            // The client is owned through a pointer in the deque, so this reference stays valid
            // when later cases add more clients.
            FirebaseRestService& rest = *m_otherClients.emplace_back(std::make_unique<FirebaseRestService>(
                FirebaseRestSettings{.server = {c.databaseUrl, c.apiKey}, .requestTimeout = 1s}));
            FirebaseRoomService rooms(rest);
            const Result<RoomModel> created =
                waitForTask(rooms.createRoom(QStringLiteral("host"), QStringLiteral("Hôte"), 100s, hash));
            const Result<RoomModel> joined = waitForTask(rooms.joinRoom(
                QStringLiteral("ABCDEF"), QStringLiteral("guest"), QStringLiteral("Invité"), 100s, hash));
            QCOMPARE(causeOf(created), c.cause);
            QCOMPARE(causeOf(joined), c.cause);
            // A join reports RoomNotFoundException in all four cases, even when the server was
            // never reached. With the right key the code simply has no entry. Only the attached
            // cause tells these situations apart, which is why it is compared separately.
            QVERIFY2(failsWith<RoomNotFoundException>(joined), c.name);
            // Creation differs from joining here: a failed request shows as a NetworkException,
            // and the server's own key lets the room be made.
            if (c.cause)
                QVERIFY2(failsWith<NetworkException>(created), c.name);
            else
                QVERIFY2(created.isSuccess(), c.name);
        }
    }

    void joinChecksCapacityVideoAndDuration()
    {
        const QString fullCode = QStringLiteral("FULL22");
        // Ten participants is the limit. This room starts at it, and the next one starts one below
        // so that exactly one more person fits.
        seedRoom(fullCode, 10);
        // Even a participant already in the list cannot rejoin a full room.
        QVERIFY(failsWith<RoomFullException>(join(fullCode, QStringLiteral("p3"))));
        QVERIFY(failsWith<RoomFullException>(join(fullCode, QStringLiteral("new"))));

        const QString nineCode = QStringLiteral("NINE22");
        const QString nineId = seedRoom(nineCode, 9);
        const Result<RoomModel> joined = join(nineCode, QStringLiteral("tenth"));
        QVERIFY(joined.isSuccess());
        // The tenth must appear both in the returned model and in the stored record, so the result
        // cannot be a local copy that was never written.
        QCOMPARE(joined.data().participants.size(), 10);
        QCOMPARE(RoomModel::fromJson(read(FirebaseRoomService::_roomPath(nineId))).participants.size(), 10);

        const QString videoCode = create().code;
        // Same digits in upper case: the hash is compared as text, so this counts as another
        // video.
        const Result<RoomModel> otherCase = join(videoCode, QStringLiteral("g"), 100'900ms, hash.toUpper());
        QVERIFY(failsWith<VideoMismatchException>(otherCase));
        QCOMPARE(exceptionAs<AppException>(otherCase.exception())->details(),
                 std::optional(u"Hash attendu: " % hash % u", obtenu: " % hash.toUpper()));

        // 100.9 s against 98.0 s: 100 - 98 = 2, accepted.
        QVERIFY(join(videoCode, QStringLiteral("g1"), 98'000ms).isSuccess());
        const RoomModel longer = create(QStringLiteral("h2"), 101'000ms);
        // 101.0 s against 98.9 s: 101 - 98 = 3, refused though the true gap is 2.1 s.
        const Result<RoomModel> tooShort = join(longer.code, QStringLiteral("g2"), 98'900ms);
        QVERIFY(failsWith<VideoDurationMismatchException>(tooShort));
        // The message shows the whole seconds that were compared, so 98'900 ms appears as 98s.
        QCOMPARE(exceptionAs<AppException>(tooShort.exception())->details(),
                 std::optional(QStringLiteral("Attendu: 101s, obtenu: 98s")));
    }

    void rejoiningReplacesTheEntryInPlace()
    {
        const RoomModel room = create();
        QVERIFY(join(room.code, QStringLiteral("guest")).isSuccess());
        StdoutCapture capture;
        // The host comes back through the ordinary join. The entry keeps its first place but is
        // written as a guest's, so isHost is lost; the room's hostId is what still names the host.
        const Result<RoomModel> again = join(room.code, room.hostId);
        QCOMPARE(capture.text(), u"ℹ️  [INFO] Rejoint salle: " % room.code % u'\n');
        const auto& participants = again.data().participants;
        QCOMPARE(participants.size(), 2);
        QCOMPARE(participants[0].id, room.hostId);
        QVERIFY(!participants[0].isHost);
        QCOMPARE(participants[1].id, QStringLiteral("guest"));
        QCOMPARE(again.data().hostId, room.hostId);
        QCOMPARE(RoomModel::fromJson(read(FirebaseRoomService::_roomPath(room.id))).participants, participants);
    }

    void leavingKeepsTheRoomUntilTheLastOneGoes()
    {
        const RoomModel room = create();
        QVERIFY(join(room.code, QStringLiteral("guest")).isSuccess());
        // These records beside the room are put there so that their removal can be seen later.
        // Without them, the null checks at the end would pass even if leaving did not delete them.
        write(paths::roomPresence(room.id), Json{{"guest", {{"lastSeen", 1}}}});
        write(paths::roomSettings(room.id), Json{{"locked", false}});
        write(paths::roomActivity(room.id), Json(1));

        waitForTask(m_rooms->leaveRoom(room.id, room.hostId));
        RoomModel stored = RoomModel::fromJson(read(FirebaseRoomService::_roomPath(room.id)));
        QVERIFY(stored.isActive);
        // The host's departure does not pass the role on: hostId still names someone who is no
        // longer among the participants.
        QCOMPARE(stored.hostId, room.hostId);
        QCOMPARE(stored.participants.size(), 1);
        QCOMPARE(stored.participants[0].id, QStringLiteral("guest"));
        // The one who left is nobody to the rules any more; the one who stays still is.
        QVERIFY(read(paths::member(room.id, room.hostId)).is_null());
        QVERIFY(read(paths::memberUid(room.id, room.hostId, room.hostId)).is_null());
        QVERIFY(read(paths::member(room.id, QStringLiteral("guest"))) == Json("guest"));

        waitForTask(m_rooms->leaveRoom(room.id, QStringLiteral("guest")));
        // When the last participant leaves, everything kept for the room is deleted, as is the
        // code entry, so the code leads nowhere afterwards.
        for (const QString& location : paths::roomLocations(room.id))
            QVERIFY2(read(location).is_null(), qPrintable(location));
        QVERIFY(read(FirebaseRoomService::_codePath(room.code)).is_null());
        QVERIFY(failsWith<RoomNotFoundException>(lookUp(room.code)));

        // Leaving a room that does not exist changes nothing.
        waitForTask(m_rooms->leaveRoom(QStringLiteral("nowhere"), QStringLiteral("guest")));
        // Leaving must not create a record for an unknown room by writing back an empty
        // participant list.
        QVERIFY(read(QStringLiteral("rooms/nowhere")).is_null());
    }

    // With the key, the user id stands in for the uid the rules would bind.
    void creatingAndJoiningBindEachMember()
    {
        const RoomModel room = create(QStringLiteral("binder"));
        QVERIFY(join(room.code, QStringLiteral("joiner")).isSuccess());
        // The host is bound by createRoom, the guest by joinRoom, and both must leave the same
        // pair of records: one holds the id, the other is a plain true.
        for (const QString& id : {room.hostId, QStringLiteral("joiner")}) {
            QVERIFY2(read(paths::member(room.id, id)) == Json(id.toStdString()), qPrintable(id));
            QVERIFY2(read(paths::memberUid(room.id, id, id)) == Json(true), qPrintable(id));
        }
        QCOMPARE(read(paths::roomMembers(room.id)).size(), 2u);
    }

    void theHostsDecisionsKeepOthersOut()
    {
        const RoomModel room = create();
        QVERIFY(join(room.code, QStringLiteral("inside")).isSuccess());
        QVERIFY(join(room.code, QStringLiteral("outside")).isSuccess());
        waitForTask(m_rooms->leaveRoom(room.id, QStringLiteral("outside")));
        // The lock is set only after both guests have joined, since it would have refused them.
        // The user "kicked" is banned without ever having been in the room.
        write(paths::roomSettings(room.id), Json{{"locked", true}, {"banned", {{"kicked", true}}}});

        // The lock is judged by the member binding, not by past presence: "inside" still has one
        // and gets in, "outside" lost it on leaving. The refusal field is not read for an admitted
        // user.
        const struct {
            const char* name;
            QString userId;
            bool admitted;
            AppException::Kind refusal;
        } cases[] = {
            {"a member still bound comes back", QStringLiteral("inside"), true, {}},
            {"one who left is new again", QStringLiteral("outside"), false, AppException::Kind::RoomLocked},
            {"a stranger", QStringLiteral("stranger"), false, AppException::Kind::RoomLocked},
            {"a banned uid", QStringLiteral("kicked"), false, AppException::Kind::RemovedFromRoom},
        };
        for (const auto& c : cases) {
            const Result<RoomModel> joined = join(room.code, c.userId);
            QCOMPARE(joined.isSuccess(), c.admitted);
            if (!c.admitted) {
                QVERIFY2(exceptionAs<AppException>(joined.exception())->kind() == c.refusal, c.name);
                // A refused join must leave no binding behind, because a bound user passes the
                // lock and a second try would then succeed.
                QVERIFY2(read(paths::member(room.id, c.userId)).is_null(), c.name);
            }
        }
        // Only the locked value is written, so the ban list beside it stays. The stranger can now
        // enter while the banned user is still refused, which shows that the two checks are
        // independent.
        write(paths::roomSettings(room.id) + u"/locked", Json(false));
        QVERIFY(join(room.code, QStringLiteral("stranger")).isSuccess());
        QVERIFY(failsWith<RemovedFromRoomException>(join(room.code, QStringLiteral("kicked"))));
    }

    // A room nobody has stamped for a day, or that a client closed, is
    // deleted by whoever looks it up, and its code is free again.
    void staleRoomsAreDeletedWhenFound()
    {
        // The time is read once for the whole table. The cases near the limit lie 60 s to either
        // side of the day of 86'400'000 ms, so the time the test itself takes does not tip them
        // over.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 day = 24 * 3600 * 1000;
        const struct {
            const char* name;
            std::optional<qint64> lastActive;
            bool active;
            bool deleted;
        } cases[] = {
            {"stamped a minute ago", now - 60'000, true, false},
            {"stamped just under a day ago", now - day + 60'000, true, false},
            {"stamped over a day ago", now - day - 60'000, true, true},
            {"never stamped", std::nullopt, true, false},
            {"closed", now, false, true},
        };
        for (const auto& c : cases) {
            const RoomModel room = create();
            // Without a value, the room keeps whatever create() left there.
            if (c.lastActive)
                write(paths::roomActivity(room.id), Json(*c.lastActive));
            // Closing outweighs the stamp: this room was active just now, yet the lookup deletes
            // it.
            if (!c.active)
                write(FirebaseRoomService::_roomPath(room.id) + u"/isActive", Json(false));
            const Result<RoomModel> found = lookUp(room.code);
            QCOMPARE(found.isSuccess(), !c.deleted && c.active);
            // The record, the code entry and the member bindings must share one fate. A code entry
            // left alone would keep the code occupied by a room that is gone.
            QCOMPARE(read(FirebaseRoomService::_roomPath(room.id)).is_null(), c.deleted);
            QCOMPARE(read(FirebaseRoomService::_codePath(room.code)).is_null(), c.deleted);
            QCOMPARE(read(paths::roomMembers(room.id)).is_null(), c.deleted);
        }
    }

    void simultaneousJoinsAllLand()
    {
        const RoomModel room = create();
        // A QCoro task starts running when it is called, so all nine joins are under way before
        // the first is waited for. They compete to change one participant list, and a join that
        // simply overwrote it would lose someone else's entry.
        std::vector<QCoro::Task<Result<RoomModel>>> joins;
        for (int i = 0; i < 9; ++i)
            joins.push_back(
                m_rooms->joinRoom(room.code, QStringLiteral("guest%1").arg(i), QStringLiteral("G"), 100'900ms, hash));
        int succeeded = 0;
        for (auto& task : joins)
            succeeded += waitForTask(std::move(task), 30s).isSuccess() ? 1 : 0;
        QCOMPARE(succeeded, 9);

        const RoomModel stored = RoomModel::fromJson(read(FirebaseRoomService::_roomPath(room.id)));
        QCOMPARE(stored.participants.size(), 10);
        QSet<QString> ids;
        for (const auto& p : stored.participants)
            ids.insert(p.id);
        // Ten entries with ten different ids: nobody was lost, and no repeated attempt added a
        // person twice.
        QCOMPARE(ids.size(), 10);
        QVERIFY(failsWith<RoomFullException>(join(room.code, QStringLiteral("eleventh"))));
    }

    void watchRoomFollowsChanges()
    {
        const RoomModel room = create();
        QList<std::optional<RoomModel>> seen;
        {
            // The inner block ends the stream before seen is destroyed, as the listener holds a
            // reference to that list.
            const auto stream = m_rooms->watchRoom(room.id);
            stream.listen(this, [&](const std::optional<RoomModel>& value) { seen.append(value); });
            // The order of the conditions matters: last() needs a non-empty list, and the optional
            // must hold a value before it is dereferenced.
            QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty() && seen.last() && *seen.last() == room, 10000);
            QVERIFY(join(room.code, QStringLiteral("guest")).isSuccess());
            QTRY_VERIFY_WITH_TIMEOUT(seen.last() && seen.last()->participants.size() == 2, 10000);

            // The chat and the playback state beside the record do not wake
            // the room's readers: the next value seen is the host's new name.
            const qsizetype before = seen.size();
            write(paths::roomMessage(room.id, QStringLiteral("1767225600000")), Json{{"content", "salut"}});
            write(paths::roomSync(room.id), Json{{"sequenceNumber", 7}});
            write(FirebaseRoomService::_roomPath(room.id) + u"/hostName", Json("Zoé"));
            QTRY_VERIFY_WITH_TIMEOUT(seen.last() && seen.last()->hostName == u"Zoé", 10000);
            // The chat and playback writes were answered before the name was changed. Had they
            // woken the listener, more than one value would have been added.
            QCOMPARE(seen.size(), before + 1);

            // A text where a boolean belongs makes the record unreadable. The stream then delivers
            // an empty optional instead of keeping silent with the last good room.
            write(FirebaseRoomService::_roomPath(room.id) + u"/isActive", Json("yes"));
            QTRY_VERIFY_WITH_TIMEOUT(!seen.last(), 10000);
        }
    }
};

// Provides an event loop without a GUI, which the sockets and waiting helpers need. The .moc file
// is included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestRoomService)
#include "test_room_service.moc"
