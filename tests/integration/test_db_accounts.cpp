// quorvel-db --accounts: anonymous sign-up and token refresh under the access
// key, the ID tokens it signs taken as auth (and forged or expired ones
// refused), accounts kept across a restart, streams revoked when their token
// expires, sign-ups bounded per address, and the application's own sign-in
// against it.
#include "core/database/firebase_rest_service.h"
#include "db_server.h"
#include "followed_watch.h"
#include "raw_http.h"
#include "stdout_capture.h"
#include "task_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

const QString accessKey = QStringLiteral("accounts-key-7Qz");

QStringList accountsArguments(QStringList more = {})
{
    return QStringList{QStringLiteral("--accounts")} + more;
}

struct SignedUp {
    QByteArray idToken;
    QByteArray refreshToken;
    QByteArray uid;
};

rawhttp::Reply signUpWith(const rawhttp::Endpoint& endpoint, const QByteArray& keyQuery)
{
    return rawhttp::send(endpoint, "POST", "/v1/accounts:signUp" + keyQuery, R"({"returnSecureToken":true})",
                         {{"Content-Type", "application/json"}});
}

SignedUp signUp(const rawhttp::Endpoint& endpoint)
{
    const auto answer = signUpWith(endpoint, "?key=" + accessKey.toUtf8()).json();
    return {QByteArray::fromStdString(answer.value("idToken", "")),
            QByteArray::fromStdString(answer.value("refreshToken", "")),
            QByteArray::fromStdString(answer.value("localId", ""))};
}

rawhttp::Reply refresh(const rawhttp::Endpoint& endpoint, const QByteArray& form,
                       const QByteArray& key = accessKey.toUtf8())
{
    return rawhttp::send(endpoint, "POST", "/v1/token?key=" + key, form,
                         {{"Content-Type", "application/x-www-form-urlencoded"}});
}

QByteArray errorMessage(const rawhttp::Reply& reply)
{
    const auto body = reply.json();
    return body.is_object() && body.contains("error") && body["error"].is_object()
               ? QByteArray::fromStdString(body["error"].value("message", ""))
               : QByteArray();
}

QByteArray databaseError(const rawhttp::Reply& reply)
{
    const auto body = reply.json();
    return body.is_object() ? QByteArray::fromStdString(body.value("error", "")) : QByteArray();
}

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A token signed with the server's own secret, read from beside its data: what
// only the server could make, with claims of the test's choosing.
QByteArray tokenSignedByServer(const DbServer& server, const nlohmann::json& payload)
{
    QFile file(QFileInfo(server.dataFile()).dir().filePath(QStringLiteral("db.id-token.key")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray secret = file.readAll().trimmed();
    const QByteArray signedPart =
        base64Url(R"({"alg":"HS256","typ":"JWT"})") + '.' + base64Url(QByteArray::fromStdString(payload.dump()));
    return signedPart + '.' +
           base64Url(QMessageAuthenticationCode::hash(signedPart, secret, QCryptographicHash::Sha256));
}

qint64 nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool ownerOnly(const QString& file)
{
    const auto permissions = QFile(file).permissions();
    return QFileInfo::exists(file) && permissions.testFlag(QFileDevice::ReadOwner) &&
           !(permissions &
             (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));
}

} // namespace

class TestDbAccounts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signUpRefreshAndRestartKeepTheUser()
    {
        DbServer server(accountsArguments(), withAccessKey(accessKey));
        server.captureErrors();
        QVERIFY(server.start());
        const auto endpoint = rawhttp::endpointOf(server);

        // The sign-up key is the access key, refused otherwise as the hosted
        // service refuses a bad key (its clients look for the sentence and
        // the reason).
        const QByteArray key = accessKey.toUtf8();
        for (const QByteArray& query : QList<QByteArray>{{}, "?key=guessed", "?key=" + key.toUpper(), "?auth=" + key}) {
            const auto refused = signUpWith(endpoint, query);
            QCOMPARE(refused.status, 400);
            QCOMPARE(errorMessage(refused), QByteArray("API key not valid. Please pass a valid API key."));
            QCOMPARE(refused.json()["error"]["details"][0].value("reason", ""), std::string("API_KEY_INVALID"));
        }

        const auto answer = signUpWith(endpoint, "?key=" + accessKey.toUtf8());
        QCOMPARE(answer.status, 200);
        const auto body = answer.json();
        QCOMPARE(body.value("expiresIn", ""), std::string("3600"));
        const SignedUp alice = signUp(endpoint);
        const SignedUp bob = signUp(endpoint);
        QVERIFY(!alice.idToken.isEmpty() && !alice.refreshToken.isEmpty());
        QCOMPARE(alice.uid.size(), 28);
        QVERIFY(alice.uid != bob.uid && alice.refreshToken != bob.refreshToken);

        // The ID token is a credential; the refresh token and the key are not.
        QCOMPARE(rawhttp::send(endpoint, "PUT", "/notes/a.json?auth=" + alice.idToken, R"({"by":"alice"})").status,
                 200);
        QCOMPARE(rawhttp::get(endpoint, "/notes/a.json?auth=" + bob.idToken).body, QByteArray(R"({"by":"alice"})"));
        QCOMPARE(rawhttp::get(endpoint, "/notes/a.json?auth=" + alice.refreshToken).status, 401);

        // A refresh gives a new ID token of the same user, and keeps the
        // refresh token.
        const auto renewed = refresh(endpoint, "grant_type=refresh_token&refresh_token=" + alice.refreshToken);
        QCOMPARE(renewed.status, 200);
        const auto renewal = renewed.json();
        QCOMPARE(QByteArray::fromStdString(renewal.value("user_id", "")), alice.uid);
        QCOMPARE(QByteArray::fromStdString(renewal.value("refresh_token", "")), alice.refreshToken);
        QCOMPARE(renewal.value("expires_in", ""), std::string("3600"));
        const QByteArray renewedToken = QByteArray::fromStdString(renewal.value("id_token", ""));
        QCOMPARE(rawhttp::get(endpoint, "/notes/a.json?auth=" + renewedToken).status, 200);

        const struct {
            const char* name;
            QByteArray form;
            QByteArray key;
            QByteArray message;
        } refusals[] = {
            {"unknown refresh token", "grant_type=refresh_token&refresh_token=AAAA" + alice.refreshToken.mid(4),
             accessKey.toUtf8(), "INVALID_REFRESH_TOKEN"},
            {"an ID token for a refresh token", "grant_type=refresh_token&refresh_token=" + alice.idToken,
             accessKey.toUtf8(), "INVALID_REFRESH_TOKEN"},
            {"no grant type", "refresh_token=" + alice.refreshToken, accessKey.toUtf8(), "INVALID_GRANT_TYPE"},
            {"another grant type", "grant_type=password&refresh_token=" + alice.refreshToken, accessKey.toUtf8(),
             "INVALID_GRANT_TYPE"},
            {"no refresh token", "grant_type=refresh_token", accessKey.toUtf8(), "MISSING_REFRESH_TOKEN"},
            {"a bad key", "grant_type=refresh_token&refresh_token=" + alice.refreshToken, "guessed",
             "API key not valid. Please pass a valid API key."},
        };
        for (const auto& r : refusals) {
            const auto refused = refresh(endpoint, r.form, r.key);
            QVERIFY2(refused.status == 400, r.name);
            QVERIFY2(errorMessage(refused) == r.message, r.name);
        }

        // After a restart: the same user by its refresh token, and its ID
        // tokens still good (the signing secret is kept).
        QCOMPARE(server.stop(), 0);
        QVERIFY(server.start());
        const auto restarted = rawhttp::endpointOf(server);
        const auto again = refresh(restarted, "grant_type=refresh_token&refresh_token=" + alice.refreshToken);
        QCOMPARE(again.status, 200);
        QCOMPARE(QByteArray::fromStdString(again.json().value("user_id", "")), alice.uid);
        QCOMPARE(rawhttp::get(restarted, "/notes/a.json?auth=" + alice.idToken).status, 200);

        // What the server keeps beside its data is its owner's alone.
        const QDir dir = QFileInfo(server.dataFile()).dir();
        QVERIFY(ownerOnly(dir.filePath(QStringLiteral("db.accounts.sqlite3"))));
        QVERIFY(ownerOnly(dir.filePath(QStringLiteral("db.id-token.key"))));
        // No token is stored as itself.
        QFile accounts(dir.filePath(QStringLiteral("db.accounts.sqlite3")));
        QVERIFY(accounts.open(QIODevice::ReadOnly));
        QVERIFY(!accounts.readAll().contains(alice.refreshToken));

        // Nor logged, any more than the key or the signing secret.
        QCOMPARE(server.stop(), 0);
        QFile secret(dir.filePath(QStringLiteral("db.id-token.key")));
        QVERIFY(secret.open(QIODevice::ReadOnly));
        const QByteArray log = server.errorOutput();
        QVERIFY(log.contains("anonymous sign-in served"));
        for (const QByteArray& kept :
             {alice.idToken, alice.refreshToken, renewedToken, accessKey.toUtf8(), secret.readAll().trimmed()})
            QVERIFY2(!log.contains(kept), log.constData());
    }

    // What a request with each kind of `auth` gets.
    void requestCredentials()
    {
        DbServer server(accountsArguments(), withAccessKey(accessKey));
        QVERIFY(server.start());
        const auto endpoint = rawhttp::endpointOf(server);
        const SignedUp alice = signUp(endpoint);
        QVERIFY(!alice.idToken.isEmpty());

        DbServer other(accountsArguments(), withAccessKey(accessKey));
        QVERIFY(other.start());
        const SignedUp elsewhere = signUp(rawhttp::endpointOf(other));

        const auto claims = [&](qint64 expires) {
            return nlohmann::json{
                {"sub", alice.uid.toStdString()}, {"provider", "anonymous"}, {"iat", expires - 3600}, {"exp", expires}};
        };
        const QList<QByteArray> parts = alice.idToken.split('.');
        nlohmann::json mallory = claims(nowSeconds() + 3600);
        mallory["sub"] = "mallory";
        const QByteArray forged =
            parts[0] + '.' + base64Url(QByteArray::fromStdString(mallory.dump())) + '.' + parts[2];

        const struct {
            const char* name;
            QByteArray query;
            int status;
            QByteArray error;
        } cases[] = {
            {"its own token", "?auth=" + alice.idToken, 200, {}},
            {"a token it signed, good for a minute more",
             "?auth=" + tokenSignedByServer(server, claims(nowSeconds() + 60)),
             200,
             {}},
            {"no auth", "", 401, "Permission denied"},
            {"the access key", "?auth=" + accessKey.toUtf8(), 401, "Could not parse auth token."},
            {"another user's claims under its signature", "?auth=" + forged, 401, "Could not parse auth token."},
            {"a token of another server", "?auth=" + elsewhere.idToken, 401, "Could not parse auth token."},
            {"a token it signed, expired", "?auth=" + tokenSignedByServer(server, claims(nowSeconds() - 1)), 401,
             "Auth token is expired"},
        };
        for (const auto& c : cases) {
            for (const QByteArray method : {"GET", "PUT"}) {
                const auto reply =
                    rawhttp::send(endpoint, method, "/notes/b.json" + c.query, method == "PUT" ? "1" : "");
                QVERIFY2(reply.status == c.status, c.name);
                QVERIFY2(databaseError(reply) == c.error, c.name);
            }
            rawhttp::Stream stream(endpoint, "/notes/b.json" + c.query);
            QVERIFY2(stream.head().status == c.status, c.name);
        }
    }

    void aStreamIsRevokedWhenItsTokenExpires()
    {
        // Long enough for the writes below on a loaded machine, short enough to wait for.
        DbServer server(accountsArguments({QStringLiteral("--id-token-lifetime"), QStringLiteral("5")}),
                        withAccessKey(accessKey));
        QVERIFY(server.start());
        const auto endpoint = rawhttp::endpointOf(server);
        const SignedUp alice = signUp(endpoint);
        rawhttp::Stream stream(endpoint, "/live.json?auth=" + alice.idToken);
        QCOMPARE(stream.head().status, 200);
        QCOMPARE(stream.next()->name, QByteArray("put"));
        // Events before expiry still come; then the one that says why, and
        // the end.
        QCOMPARE(rawhttp::send(endpoint, "PUT", "/live.json?auth=" + alice.idToken, "1").status, 200);
        QCOMPARE(stream.next()->data, QByteArray(R"({"path":"/","data":1})"));
        std::optional<rawhttp::Event> event;
        do
            event = stream.next();
        while (event && event->name == "keep-alive");
        QVERIFY(event);
        QCOMPARE(event->name, QByteArray("auth_revoked"));
        QCOMPARE(event->data, QByteArray("credential is no longer valid"));
        QVERIFY(stream.waitClosed());
        // And the token is refused from then on.
        const auto late = rawhttp::get(endpoint, "/live.json?auth=" + alice.idToken);
        QCOMPARE(late.status, 401);
        QCOMPARE(databaseError(late), QByteArray("Auth token is expired"));
    }

    void signUpsAreBoundedPerAddress()
    {
        DbServer server(accountsArguments({QStringLiteral("--sign-ups-per-address"), QStringLiteral("2"),
                                           QStringLiteral("--sign-ups-per-hour"), QStringLiteral("3")}),
                        withAccessKey(accessKey));
        server.captureErrors();
        QVERIFY(server.start());
        const auto first = rawhttp::endpointOf(server);
        const auto second = first.from(QStringLiteral("127.0.0.2"));
        const auto third = first.from(QStringLiteral("127.0.0.3"));
        const struct {
            const rawhttp::Endpoint* from;
            int status;
        } attempts[] = {
            {&first, 200},  {&first, 200}, {&first, 400}, // the address's allowance
            {&second, 200},                               // another address has its own
            {&third, 400},                                // but all of them together have one too
        };
        for (const auto& attempt : attempts) {
            const auto reply = signUpWith(*attempt.from, "?key=" + accessKey.toUtf8());
            QCOMPARE(reply.status, attempt.status);
            if (attempt.status == 400)
                QCOMPARE(errorMessage(reply), QByteArray("TOO_MANY_ATTEMPTS_TRY_LATER"));
        }
        // Refusing does not stop serving: refreshes and the database go on.
        QCOMPARE(server.stop(), 0);
        QVERIFY(server.errorOutput().contains("sign-ups refused: too many per hour"));
    }

    void accountsNeedAKey()
    {
        DbServer server(accountsArguments());
        server.captureErrors();
        QVERIFY(!server.start());
        QVERIFY(server.errorOutput().contains("--accounts needs an access key"));
    }

    // The application's own sign-in, as an invite that says to sign in sets
    // it up: it signs up once, reads, writes and watches with its ID token,
    // follows a stream through its token's expiry, and is the same user the
    // next run.
    void theApplicationSignsInAgainstIt()
    {
        DbServer server(accountsArguments({QStringLiteral("--id-token-lifetime"), QStringLiteral("3")}),
                        withAccessKey(accessKey));
        QVERIFY(server.start());
        QTemporaryDir dir;
        const FirebaseRestSettings settings{
            .server = {server.baseUrl().toString(), accessKey, {}, true},
            .settingsFile = dir.filePath(QStringLiteral("client.conf")),
        };
        StdoutCapture capture;
        {
            FirebaseRestService rest(settings);
            QVERIFY(rest.usesIdToken());
            QVERIFY(waitForTask(rest.put(QStringLiteral("shared/n"), Json(1))));
            QCOMPARE(waitForTask(rest.get(QStringLiteral("shared/n"))), std::optional(Json(1)));
            const auto watch = follow(rest.watch(QStringLiteral("shared")));
            QTRY_COMPARE(watch.values->size(), 1);
            // Past the token's life: the stream was revoked and reopened with a
            // renewed one, and still delivers.
            QTRY_VERIFY_WITH_TIMEOUT(capture.text().contains(u"SSE: jeton expiré, reconnexion: shared"), 15000);
            QVERIFY(waitForTask(rest.put(QStringLiteral("shared/n"), Json(2))));
            QTRY_COMPARE(watch.values->last(), std::optional(Json::parse(R"({"n":2})")));
        }
        QVERIFY2(capture.text().contains(u"Connexion anonyme établie"), qPrintable(capture.text()));
        QCOMPARE(capture.text().count(u"Connexion anonyme établie"), 1);
        QVERIFY(!capture.text().contains(accessKey));

        // The next run refreshes the stored token: no new account.
        StdoutCapture nextRun;
        FirebaseRestService again(settings);
        QCOMPARE(waitForTask(again.get(QStringLiteral("shared/n"))), std::optional(Json(2)));
        QVERIFY2(nextRun.text().contains(u"Jeton d'accès renouvelé"), qPrintable(nextRun.text()));
        QVERIFY(!nextRun.text().contains(u"Connexion anonyme établie"));
    }
};

QTEST_GUILESS_MAIN(TestDbAccounts)
#include "test_db_accounts.moc"
