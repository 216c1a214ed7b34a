// Signing in to a hosted database, against a local stand-in of its project in
// front of a quorvel-db: the anonymous sign-up, the token renewed before it
// expires and after the database says it has (for requests and for streams),
// refusals that need the project changed, the same user after a restart, and
// no secret in the log.
#include "core/database/database_clock.h"
#include "core/database/database_probe.h"
#include "core/database/firebase_rest_service.h"
#include "data/models/database_paths.h"
#include "data/services/firebase_room_service.h"
#include "db_server.h"
#include "failure_cause.h"
#include "followed_watch.h"
#include "hosted_database_stand_in.h"
#include "stdout_capture.h"
#include "task_wait.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <deque>
#include <memory>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

const QString apiKey = QStringLiteral("AIzaStandInKey-42");
const QByteArray accessKey = "quorvel-db-access-7";

Json json(const char* text)
{
    return Json::parse(text);
}

// Plain reads of the same path are recorded too, so counts of stream openings need this filter. It
// works on a copy and keeps the order: index 0 is the first opening, index 1 the reopened one.
QList<RecordedRequest> streamsOf(const QList<RecordedRequest>& requests)
{
    QList<RecordedRequest> streams = requests;
    streams.removeIf([](const RecordedRequest& r) { return !ScriptedHttpServer::isStreamRequest(r); });
    return streams;
}

} // namespace

class TestHostedSignIn : public QObject {
    Q_OBJECT

    DbServer m_db{{}, withAccessKey(QString::fromUtf8(accessKey))};
    // Straight to quorvel-db with its access key: what was really written.
    std::unique_ptr<FirebaseRestService> m_direct;
    std::unique_ptr<HostedDatabaseStandIn> m_standIn;
    QTemporaryDir m_dir;
    // The clients' wall clock.
    std::chrono::system_clock::time_point m_now;
    // Kept for the whole run: a request or a watch may still be under way
    // when a test function returns.
    std::deque<std::unique_ptr<FirebaseRestService>> m_clients;

    FirebaseRestSettings settingsFor(const QString& settingsName, QString key = apiKey)
    {
        return {.server = {m_standIn->databaseUrl(), std::move(key)},
                .credential = FirebaseRestSettings::Credential::AnonymousUser,
                .identityToolkitUrl = m_standIn->identityToolkitUrl(),
                .secureTokenUrl = m_standIn->secureTokenUrl(),
                .settingsFile = settingsFile(settingsName),
                .clock = [this] { return m_now; }};
    }

    // The deque owns the client through a pointer, so the returned reference stays valid when
    // later clients are added.
    FirebaseRestService& client(FirebaseRestSettings settings)
    {
        return *m_clients.emplace_back(std::make_unique<FirebaseRestService>(std::move(settings)));
    }

    FirebaseRestService& client(const QString& settingsName, QString key = apiKey)
    {
        return client(settingsFor(settingsName, std::move(key)));
    }

    QString settingsFile(const QString& name) const { return m_dir.filePath(name); }

    // Reads the file afresh at each call and gives an empty string when nothing is stored. The
    // entry is looked up under apiKey, so a token kept for a client with another key would not be
    // found.
    QString storedRefreshToken(const QString& settingsName) const
    {
        return QSettings(settingsFile(settingsName), QSettings::IniFormat)
            .value(AnonymousSession::settingsKey(apiKey))
            .toString();
    }

    // Neither key nor any token the project handed out.
    void verifyNoSecretIn(const QString& log) const
    {
        QStringList secrets = m_standIn->issuedSecrets();
        secrets << apiKey << QString::fromUtf8(accessKey);
        for (const QString& secret : secrets)
            QVERIFY2(!log.contains(secret), qPrintable(secret + u" in:\n" + log));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_db.start());
        m_direct = std::make_unique<FirebaseRestService>(
            FirebaseRestSettings{.server = {m_db.baseUrl().toString(), QString::fromUtf8(accessKey)}});
    }

    void init()
    {
        m_standIn = std::make_unique<HostedDatabaseStandIn>(m_db.baseUrl(), accessKey, apiKey);
        m_now = std::chrono::system_clock::now();
    }

    void signsInOnceAndSendsTheIdToken()
    {
        auto& rest = client(QStringLiteral("once.conf"));
        StdoutCapture capture;
        // Requests that need a token at once share one sign-up.
        const auto put = startTask(rest.put(QStringLiteral("hosted/once/a"), json(R"({"v":1})")));
        // Started before the put is waited for. Were the put finished first, the get would simply
        // reuse its token, and a single sign-up would prove nothing about sharing.
        const auto get = startTask(rest.get(QStringLiteral("hosted/once/b")));
        QTRY_VERIFY(put->done && get->done);
        QCOMPARE(*put->value, true);
        QCOMPARE(m_standIn->signUps(), 1);
        const RecordedRequest signUp = m_standIn->databaseRequests("/identitytoolkit/v1/accounts:signUp").first();
        QCOMPARE(signUp.method, QByteArray("POST"));
        QCOMPARE(signUp.body, QByteArray(R"({"returnSecureToken":true})"));
        QCOMPARE(signUp.headers.value("content-type"), QByteArray("application/json"));
        // One request per path, both with the same token: neither was first sent without a token
        // and then repeated.
        for (const QByteArray path : {"/hosted/once/a.json", "/hosted/once/b.json"}) {
            const auto requests = m_standIn->databaseRequests(path);
            QCOMPARE(requests.size(), 1);
            QCOMPARE(HostedDatabaseStandIn::authOf(requests.first()), m_standIn->lastIdToken());
        }
        QCOMPARE(waitForTask(m_direct->get(QStringLiteral("hosted/once/a"))), std::optional(json(R"({"v":1})")));

        // The refresh token is kept for the next run, in a file only the user can read.
        QVERIFY(m_standIn->issuedSecrets().contains(storedRefreshToken(QStringLiteral("once.conf"))));
        QFile stored(settingsFile(QStringLiteral("once.conf")));
        QVERIFY(stored.permissions().testFlag(QFileDevice::ReadOwner));
        QVERIFY(!(stored.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                          QFileDevice::WriteOther)));
        // The ID token lives in memory only.
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(!stored.readAll().contains(m_standIn->lastIdToken().toUtf8()));
        // Compares the whole log, so two requests sharing a sign-up must report it once, and
        // reading the absent location b must not log an error.
        QCOMPARE(capture.text(), QStringLiteral("ℹ️  [INFO] Connexion anonyme établie\n"));
        verifyNoSecretIn(capture.text());
    }

    void renewsTheTokenAMarginBeforeItExpires()
    {
        // Five minutes before, or halfway through a shorter life.
        const struct {
            // A token of 3600 s is renewed from 3600 - 300 = 3300 s on, hence 3299 and 3301. For
            // one of 60 s a margin of five minutes would already have passed at issue, so the
            // limit is 60 / 2 = 30 s, hence 29 and 31.
            int lifetime;
            std::chrono::seconds fresh;
            std::chrono::seconds stale;
        } cases[] = {{3600, 3299s, 3301s}, {60, 29s, 31s}};
        for (const auto& c : cases) {
            init();
            // Set before the first request, because the lifetime comes with the token that the
            // sign-up hands out.
            m_standIn->setLifetime(c.lifetime);
            const QString name = u"margin" % QString::number(c.lifetime) % u".conf";
            auto& rest = client(name);
            StdoutCapture capture;
            // The clock does not move during the first put, so the token's age counts from exactly
            // this moment. Both later times are set from it and do not add up.
            const auto start = m_now;
            QVERIFY(waitForTask(rest.put(QStringLiteral("hosted/margin"), json("1"))));
            const QString first = m_standIn->lastIdToken();
            m_now = start + c.fresh;
            QVERIFY(waitForTask(rest.put(QStringLiteral("hosted/margin"), json("2"))));
            QCOMPARE(m_standIn->refreshes().size(), 0);
            m_now = start + c.stale;
            QVERIFY(waitForTask(rest.put(QStringLiteral("hosted/margin"), json("3"))));
            QCOMPARE(m_standIn->refreshes().size(), 1);

            const RecordedRequest refresh = m_standIn->refreshes().first();
            QCOMPARE(refresh.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
            QCOMPARE(QUrlQuery(QString::fromUtf8(refresh.body)).queryItemValue(QStringLiteral("grant_type")),
                     QStringLiteral("refresh_token"));
            // Decoded fully because the form body may carry characters of the token
            // percent-encoded. The stored token is read after the renewal, so the file must still
            // hold the one that was sent.
            QCOMPARE(QUrlQuery(QString::fromUtf8(refresh.body))
                         .queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded),
                     storedRefreshToken(name));
            // In order: the write that signed in, the one just inside the margin with the first
            // token, and the one just past it with the renewed token.
            const auto writes = m_standIn->databaseRequests("/hosted/margin.json");
            QCOMPARE(writes.size(), 3);
            QCOMPARE(HostedDatabaseStandIn::authOf(writes[1]), first);
            QCOMPARE(HostedDatabaseStandIn::authOf(writes[2]), m_standIn->lastIdToken());
            QVERIFY(m_standIn->lastIdToken() != first);
            // Renewed in time: the database never saw an expired token.
            QCOMPARE(m_standIn->expiredRefusals(), 0);
            QCOMPARE(m_standIn->signUps(), 1);
            verifyNoSecretIn(capture.text());
        }
    }

    void aRequestRefusedForAnExpiredTokenIsSentOnceMore()
    {
        auto& rest = client(QStringLiteral("expired.conf"));
        StdoutCapture capture;
        // Signs in, so that there is a token to expire, and shows that the location is empty, as
        // the create-only write needs. It is also the first of the three requests counted below.
        QCOMPARE(waitForTask(rest.get(QStringLiteral("hosted/expired/w"))), std::nullopt);

        // A create-only write: had the refused one landed, the one sent again
        // would find the location taken.
        m_standIn->expireTokens();
        const auto write = waitForTask(rest.putIfMatch(QStringLiteral("hosted/expired/w"), json("\"once\""),
                                                       FirebaseRestService::absentValueETag));
        QCOMPARE(write.outcome, ConditionalWrite::Outcome::Written);
        // The read, the refused write and the write sent again: 1 + 1 + 1.
        QCOMPARE(m_standIn->databaseRequests("/hosted/expired/w.json").size(), 3);
        QCOMPARE(m_standIn->refreshes().size(), 1);
        QCOMPARE(waitForTask(m_direct->get(QStringLiteral("hosted/expired/w"))), std::optional(Json("once")));

        // This time the renewed token expires, so a second renewal is due. Refresh counts add up
        // over the whole test: 1 becomes 2 here.
        m_standIn->expireTokens();
        QVERIFY(waitForTask(rest.patch(QStringLiteral("hosted/expired"), json(R"({"p":2})"))));
        QCOMPARE(m_standIn->refreshes().size(), 2);
        QCOMPARE(waitForTask(m_direct->get(QStringLiteral("hosted/expired/p"))), std::optional(Json(2)));

        // A refusal by the rules is no expired token: nothing renewed or sent again.
        m_standIn->denyPath("/hosted/expired/denied.json");
        // The log lines checked below show 401 for this refusal and for the expired token alike,
        // so the status alone cannot decide whether to renew.
        QCOMPARE(waitForTask(rest.put(QStringLiteral("hosted/expired/denied"), json("1"))), false);
        QCOMPARE(m_standIn->databaseRequests("/hosted/expired/denied.json").size(), 1);
        QCOMPARE(m_standIn->refreshes().size(), 2);

        // A renewed token refused again is not renewed again: no loop.
        m_standIn->expireOnIssue(true);
        // Both switches are needed: this one makes the token in hand expire, the one before makes
        // its replacement expired from the start. The put is thus refused twice and sent no third
        // time, with refreshes going from 2 to 3.
        m_standIn->expireTokens();
        QCOMPARE(waitForTask(rest.put(QStringLiteral("hosted/expired/loop"), json("1"))), false);
        QCOMPARE(m_standIn->databaseRequests("/hosted/expired/loop.json").size(), 2);
        QCOMPARE(m_standIn->refreshes().size(), 3);

        const QString log = capture.text();
        // The line break right after the status is part of the check: nothing, such as a URL with
        // its token, may follow on that line.
        QVERIFY2(log.contains(QStringLiteral("❌ [ERROR] PUT hosted/expired/denied → 401\n")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("❌ [ERROR] PUT hosted/expired/loop → 401\n")), qPrintable(log));
        verifyNoSecretIn(log);
    }

    void aStreamWhoseTokenIsRevokedReconnectsWithARenewedOne()
    {
        auto& rest = client(QStringLiteral("revoked.conf"));
        QVERIFY(waitForTask(m_direct->put(QStringLiteral("hosted/live"), json(R"({"n":1})"))));
        StdoutCapture capture;
        const auto watch = follow(rest.watch(QStringLiteral("hosted/live")));
        QTRY_COMPARE(watch.values->size(), 1);
        QCOMPARE(watch.values->first(), std::optional(json(R"({"n":1})")));
        const QString first = m_standIn->lastIdToken();

        // Written while the stream is told its token is revoked and reopened:
        // the reopened stream's first value carries it.
        m_standIn->expireTokens();
        QVERIFY(waitForTask(m_direct->put(QStringLiteral("hosted/live/n"), json("2"))));
        QTRY_COMPARE(streamsOf(m_standIn->databaseRequests("/hosted/live.json")).size(), 2);
        QTRY_COMPARE(watch.values->last(), std::optional(json(R"({"n":2})")));
        // And everything after it follows, in order: deliveries that come
        // close together may be merged, but none goes back or stops short.
        for (int m = 3; m <= 5; ++m)
            QVERIFY(waitForTask(m_direct->put(QStringLiteral("hosted/live/m"), Json(m))));
        QTRY_COMPARE(watch.values->last(), std::optional(json(R"({"n":2,"m":5})")));
        const qsizetype reopened = watch.values->indexOf(std::optional(json(R"({"n":2})")));
        QVERIFY(reopened >= 0);
        int lastM = 2;
        for (const std::optional<Json>& value : watch.values->mid(reopened + 1)) {
            QVERIFY(value && value->value("n", 0) == 2);
            QVERIFY2(value->value("m", 0) > lastM, value->dump().c_str());
            lastM = value->value("m", 0);
        }

        const auto streams = streamsOf(m_standIn->databaseRequests("/hosted/live.json"));
        QCOMPARE(HostedDatabaseStandIn::authOf(streams[0]), first);
        QCOMPARE(HostedDatabaseStandIn::authOf(streams[1]), m_standIn->lastIdToken());
        QCOMPARE(m_standIn->refreshes().size(), 1);
        const QString log = capture.text();
        QVERIFY2(log.contains(QStringLiteral("ℹ️  [INFO] SSE: jeton expiré, reconnexion: hosted/live\n")),
                 qPrintable(log));
        // Straight back to the stream: no fallback to polling.
        QVERIFY2(!log.contains(u"SSE échoué") && !log.contains(u"Polling"), qPrintable(log));
        verifyNoSecretIn(log);
    }

    void aStreamRefusedForAnExpiredTokenOpensWithARenewedOne()
    {
        // Neither a second try of the stream nor a second poll within the test.
        FirebaseRestSettings settings = settingsFor(QStringLiteral("refused-stream.conf"));
        settings.streamRetryFirst = settings.streamRetryLongest = 1h;
        auto& rest = client(std::move(settings));
        QVERIFY(waitForTask(m_direct->put(QStringLiteral("hosted/opened"), json("\"v\""))));
        // Leaves the client with a token, so the expiry that follows is met on opening the stream
        // and not in the middle of one. This plain read is on the watched path too, but
        // streamsOf() leaves it out.
        QCOMPARE(waitForTask(rest.get(QStringLiteral("hosted/opened"))), std::optional(Json("v")));
        m_standIn->expireTokens();
        StdoutCapture capture;
        const auto watch = follow(rest.watch(QStringLiteral("hosted/opened"), 1h));
        QTRY_COMPARE(watch.values->size(), 1);
        QCOMPARE(watch.values->first(), std::optional(Json("v")));
        // The refused opening and the one with the renewed token. With retries an hour away, the
        // second can only be the immediate reopening.
        QCOMPARE(streamsOf(m_standIn->databaseRequests("/hosted/opened.json")).size(), 2);
        QCOMPARE(m_standIn->expiredRefusals(), 1);
        QCOMPARE(m_standIn->refreshes().size(), 1);
        QVERIFY2(!capture.text().contains(u"SSE échoué"), qPrintable(capture.text()));

        // Refused again with the renewed token: a failure like any other,
        // polled meanwhile, rather than a loop of renewals.
        m_standIn->expireOnIssue(true);
        // Ends the stream that is now open. The client renews (refresh 2) and opens stream 3,
        // which is refused because its token was expired on issue; polling then starts, and its
        // first request renews once more (refresh 3).
        m_standIn->expireTokens();
        QTRY_VERIFY(capture.text().contains(u"SSE échoué, bascule polling: SSE: jeton refusé après "
                                            u"renouvellement\nℹ️  [INFO] Polling démarré"));
        // The poll's own request renews once and is refused again: no value.
        QTRY_COMPARE(watch.values->size(), 2);
        QCOMPARE(watch.values->last(), std::nullopt);
        QCOMPARE(streamsOf(m_standIn->databaseRequests("/hosted/opened.json")).size(), 3);
        QCOMPARE(m_standIn->refreshes().size(), 3);
        verifyNoSecretIn(capture.text());
    }

    void refusedSignInsAreReportedAndNotRetriedInALoop()
    {
        const QByteArray disabled = R"({"error":{"code":400,"message":"OPERATION_NOT_ALLOWED","errors":)"
                                    R"([{"message":"OPERATION_NOT_ALLOWED","domain":"global","reason":"invalid"}]}})";
        const QByteArray adminOnly = R"({"error":{"code":400,"message":"ADMIN_ONLY_OPERATION","errors":)"
                                     R"([{"message":"ADMIN_ONLY_OPERATION","domain":"global","reason":"invalid"}]}})";
        const struct {
            const char* name;
            QByteArray refusal; // empty: the wrong key
            RequestFailure expected;
            QString logged;
        } cases[] = {
            {"disabled",
             disabled,
             {.cause = RequestFailure::Cause::SignInDisabled},
             QStringLiteral("Connexion anonyme refusée: HTTP 400 OPERATION_NOT_ALLOWED")},
            {"admin-only",
             adminOnly,
             {.cause = RequestFailure::Cause::SignInDisabled},
             QStringLiteral("Connexion anonyme refusée: HTTP 400 ADMIN_ONLY_OPERATION")},
            {"wrong-key",
             {},
             {.cause = RequestFailure::Cause::KeyRefused, .atSignIn = true},
             QStringLiteral("Connexion anonyme refusée: HTTP 400 API key not valid. Please pass a valid API key.")},
        };
        for (const auto& c : cases) {
            init();
            if (!c.refusal.isEmpty())
                m_standIn->refuseSignUps(400, c.refusal);
            auto& rest = client(QString::fromLatin1(c.name) + u".conf",
                                c.refusal.isEmpty() ? QStringLiteral("AIzaWrongKey") : apiKey);
            StdoutCapture capture;
            QCOMPARE(causeOf(waitForTask(rest.read(QStringLiteral("hosted/refused")))), std::optional(c.expected));
            QCOMPARE(waitForTask(rest.put(QStringLiteral("hosted/refused"), json("1"))), false);
            {
                // Polls fail at once, without asking the project again.
                const auto watch = follow(rest.watch(QStringLiteral("hosted/refused"), 10ms));
                QTRY_VERIFY(capture.text().count(u"❌ [ERROR] GET hosted/refused\n") >= 5);
            }
            QCOMPARE(m_standIn->signUps(), 1);
            QVERIFY(m_standIn->databaseRequests("/hosted/refused.json").isEmpty());
            const QString log = capture.text();
            QVERIFY2(log.contains(u"❌ [ERROR] PUT hosted/refused\n   → " % c.logged % u'\n'), qPrintable(log));
            verifyNoSecretIn(log);

            // After a pause the project is asked again, and a project that
            // now allows it lets the application in.
            if (!c.refusal.isEmpty()) {
                m_standIn->acceptSignUps();
                m_now += 31s;
                QVERIFY(waitForTask(rest.put(QStringLiteral("hosted/refused"), json("1"))));
                QCOMPARE(m_standIn->signUps(), 2);
                QVERIFY(waitForTask(rest.read(QStringLiteral("hosted/refused"))).isSuccess());
            }
        }
    }

    // The server dialog's test signs in as the application would, and names
    // what the project refuses.
    void theServerTestNamesWhatTheProjectRefuses()
    {
        const struct {
            const char* name;
            QByteArray refusal;
            QString key;
            DatabaseProbeResult expected;
        } cases[] = {
            {"probe-open", {}, apiKey, DatabaseProbeResult::Reachable},
            {"probe-disabled", R"({"error":{"code":400,"message":"OPERATION_NOT_ALLOWED"}})", apiKey,
             DatabaseProbeResult::SignInDisabled},
            {"probe-wrong-key", {}, QStringLiteral("AIzaWrongKey"), DatabaseProbeResult::KeyRefused},
        };
        for (const auto& c : cases) {
            init();
            if (!c.refusal.isEmpty())
                m_standIn->refuseSignUps(400, c.refusal);
            const FirebaseRestSettings settings = settingsFor(QString::fromLatin1(c.name) + u".conf", c.key);
            QCOMPARE(waitForTask(probeDatabase(settings.server, settings)).result, c.expected);
        }
    }

    // Each member is bound, both ways, to the uid it signed in as, which the
    // rules check every write against; a restart is the same uid again.
    void membersAreBoundToTheirSignedInUid()
    {
        const QString hostId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString guestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString hash = QStringLiteral("0123456789abcdef");
        FirebaseRoomService hostRooms(client(QStringLiteral("bound-host.conf")));
        const RoomModel room =
            waitForTask(hostRooms.createRoom(hostId, QStringLiteral("Hôte"), std::chrono::seconds(60), hash)).data();
        const auto join = [&](const QString& settingsName) {
            FirebaseRoomService rooms(client(settingsName));
            return waitForTask(
                rooms.joinRoom(room.code, guestId, QStringLiteral("Invité"), std::chrono::seconds(60), hash));
        };
        QVERIFY(join(QStringLiteral("bound-guest.conf")).isSuccess());

        const Json members = waitForTask(m_direct->get(paths::roomMembers(room.id))).value_or(Json());
        const Json uids = waitForTask(m_direct->get(paths::roomMemberUids(room.id))).value_or(Json());
        QCOMPARE(members.size(), 2u);
        const std::string hostUid = members.value(hostId.toStdString(), std::string());
        const std::string guestUid = members.value(guestId.toStdString(), std::string());
        QVERIFY(!hostUid.empty() && !guestUid.empty() && hostUid != guestUid);
        QVERIFY(hostUid != hostId.toStdString() && guestUid != guestId.toStdString());
        QVERIFY(uids == Json({{hostUid, {{hostId.toStdString(), true}}}, {guestUid, {{guestId.toStdString(), true}}}}));

        // The next run signs in with its refresh token: the same uid, bound again.
        QVERIFY(join(QStringLiteral("bound-guest.conf")).isSuccess());
        QCOMPARE(m_standIn->refreshes().size(), 1);
        QVERIFY(waitForTask(m_direct->get(paths::roomMemberUids(room.id))).value_or(Json()) == uids);

        // The clock probe too goes under the uid, which only it may write.
        DatabaseClock clock(client(QStringLiteral("bound-host.conf")));
        QSignalSpy settled(&clock, &DatabaseClock::settled);
        clock.start(hostId);
        QVERIFY(settled.wait());
        QVERIFY(waitForTask(m_direct->get(paths::clockProbe(QString::fromStdString(hostUid))))->is_number_integer());
        QVERIFY(!waitForTask(m_direct->get(paths::clockProbe(hostId))));
    }

    void aRestartIsTheSameUser()
    {
        const QString name = QStringLiteral("restart.conf");
        StdoutCapture capture;
        // The first client stays alive in m_clients while the later ones run. Those are new
        // objects with no token in memory, so what carries the user over is the settings file.
        QVERIFY(waitForTask(client(name).put(QStringLiteral("hosted/restart"), json("1"))));
        // Copied now because the last part of the test replaces the stored token and compares
        // against this one.
        const QString stored = storedRefreshToken(name);
        QCOMPARE(m_standIn->signUps(), 1);

        // The next run: a new client on the same settings.
        QVERIFY(waitForTask(client(name).put(QStringLiteral("hosted/restart"), json("2"))));
        QCOMPARE(m_standIn->signUps(), 1);
        // The new client has no ID token yet, so it needs one refresh, but it does not sign up
        // again.
        QCOMPARE(m_standIn->refreshes().size(), 1);
        QCOMPARE(QUrlQuery(QString::fromUtf8(m_standIn->refreshes().first().body))
                     .queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded),
                 stored);

        // A refresh token the project no longer takes: a new user, kept instead.
        m_standIn->forgetRefreshTokens();
        QVERIFY(waitForTask(client(name).put(QStringLiteral("hosted/restart"), json("3"))));
        QCOMPARE(m_standIn->signUps(), 2);
        // The new token has to replace the refused one in the file. Otherwise each later start
        // would be refused and create yet another user.
        QVERIFY(storedRefreshToken(name) != stored);
        QVERIFY(m_standIn->issuedSecrets().contains(storedRefreshToken(name)));
        const QString log = capture.text();
        QVERIFY2(
            log.contains(QStringLiteral("⚠️  [WARN] Jeton de rafraîchissement refusé (INVALID_REFRESH_TOKEN), "
                                        "nouvel utilisateur anonyme\n")),
            qPrintable(log));
        verifyNoSecretIn(log);
    }

    void failuresNamingAUrlLeaveTokensAndKeyOut()
    {
        // The HTTP client may name the whole URL in its errors: with the key
        // for a sign-in, with the ID token for a database request.
        StdoutCapture capture;
        FirebaseRestSettings unreachableSignIn{.server = {m_standIn->databaseUrl(), apiKey},
                                               .credential = FirebaseRestSettings::Credential::AnonymousUser,
                                               .identityToolkitUrl = QStringLiteral("file://example.invalid/v1"),
                                               .secureTokenUrl = QStringLiteral("file://example.invalid/v1"),
                                               .settingsFile = settingsFile(QStringLiteral("unreachable.conf"))};
        auto& signIn = *m_clients.emplace_back(std::make_unique<FirebaseRestService>(unreachableSignIn));
        QCOMPARE(waitForTask(signIn.put(QStringLiteral("hosted/x"), json("1"))), false);

        FirebaseRestSettings unreachableDatabase = unreachableSignIn;
        unreachableDatabase.server.databaseUrl = QStringLiteral("file://example.invalid");
        unreachableDatabase.identityToolkitUrl = m_standIn->identityToolkitUrl();
        unreachableDatabase.secureTokenUrl = m_standIn->secureTokenUrl();
        auto& database = *m_clients.emplace_back(std::make_unique<FirebaseRestService>(unreachableDatabase));
        QCOMPARE(waitForTask(database.get(QStringLiteral("hosted/x"))), std::nullopt);
        {
            const auto watch = follow(database.watch(QStringLiteral("hosted/w"), 1h));
            QTRY_VERIFY(capture.text().contains(u"SSE échoué"));
        }
        const QString log = capture.text();
        QVERIFY2(log.contains(u"❌ [ERROR] PUT hosted/x\n   → Service de connexion injoignable: "), qPrintable(log));
        QVERIFY2(log.contains(u"file://example.invalid/hosted/x.json?auth=\n"), qPrintable(log));
        QVERIFY2(log.contains(u"file://example.invalid/hosted/w.json?auth=\n"), qPrintable(log));
        verifyNoSecretIn(log);
    }
};

// Runs the tests with an event loop but no display, which is enough for the network and the
// timers. The moc file is included below because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestHostedSignIn)
#include "test_hosted_sign_in.moc"
