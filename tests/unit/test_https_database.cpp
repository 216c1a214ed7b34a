#include "common/invite.h"
#include "core/database/database_probe.h"
#include "core/database/firebase_rest_service.h"
#include "failure_cause.h"
#include "followed_watch.h"
#include "scripted_http_server.h"
#include "stdout_capture.h"
#include "task_wait.h"
#include "test_certificates.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <deque>
#include <memory>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// A distinctive text, so that searching the captured log for it tells whether the key was printed.
const QString apiKey = QStringLiteral("secret-key-1234");

// Reads get {"title":"Salut"}; the stream opens with the same value.
ScriptedHttpServer::Responder databaseAnswers()
{
    // The first responder serves stream requests and the second serves plain reads, so one server
    // can answer both halves of the client.
    return ScriptedHttpServer::streamOrRead(
        [](QTcpSocket& socket, const RecordedRequest& request) {
            ScriptedHttpServer::eventStream()(socket, request);
            // The path "/" makes the event carry the whole watched value, and the blank line ends
            // it; without that line an event-stream reader would go on waiting.
            socket.write("event: put\ndata: {\"path\":\"/\",\"data\":{\"title\":\"Salut\"}}\n\n");
        },
        ScriptedHttpServer::json(200, R"({"title":"Salut"})"));
}

} // namespace

// The database client over https: the system's authorities (here a test
// authority the process trusts), or exactly the certificate a pin names.
// Whatever is refused, the server sees a handshake and no request at all, so
// the key in the URL never leaves.
class TestHttpsDatabase : public QObject {
    Q_OBJECT

    TestCertificates m_certificates;
    // Kept for the whole run: a poll may still be in flight when a test
    // function returns.
    std::deque<std::unique_ptr<FirebaseRestService>> m_services;

private Q_SLOTS:
    // QTest runs this before the test functions and skips them if it fails, so a machine without a
    // working openssl gives one clear message instead of a series of handshake errors.
    void initTestCase()
    {
        QVERIFY2(m_certificates.isReady(), "openssl could not make the test certificates");
        m_certificates.trustAuthority();
    }

    void certificatesAreCheckedBeforeAnythingIsSent()
    {
        enum class Pin { None, Exact, AsOpensslPrintsItInAnInvite, OtherCertificates };
        const TestIdentity& trusted = m_certificates.signedForLoopback;
        const TestIdentity& selfSigned = m_certificates.selfSignedForAnotherHost;
        const struct {
            const char* name;
            const TestIdentity& identity;
            Pin pin;
            // Nothing: accepted.
            std::optional<CertificateRefusal> refusal;
            // What the French message tells a person.
            QString advice;
        } cases[] = {
            {"vouched for by a trusted authority", trusted, Pin::None, std::nullopt, {}},
            {"pinned, though self-signed and naming another host", selfSigned, Pin::Exact, std::nullopt, {}},
            {"pinned as openssl prints it", selfSigned, Pin::AsOpensslPrintsItInAnInvite, std::nullopt, {}},
            {"another certificate than the pinned one, trusted as it is", trusted, Pin::OtherCertificates,
             CertificateRefusal::NotThePinnedOne, QStringLiteral("Demandez une nouvelle invitation à l'hôte")},
            {"expired", m_certificates.expiredForLoopback, Pin::None, CertificateRefusal::Expired,
             QStringLiteral("a expiré")},
            {"vouched for by no one, without a pin", selfSigned, Pin::None, CertificateRefusal::Unverified,
             QStringLiteral("Vérifiez l'adresse")},
        };
        for (const auto& c : cases) {
            ScriptedHttpServer server(c.identity.certificate, c.identity.key);
            server.routeOthers(databaseAnswers());
            DatabaseServer target{server.baseUrl(), apiKey, {}};
            switch (c.pin) {
            case Pin::None:
                break;
            case Pin::Exact:
                target.certificatePin = c.identity.pin();
                break;
            case Pin::AsOpensslPrintsItInAnInvite: {
                const QString text = u"quorvel://127.0.0.1:" % server.baseUrl().section(u':', -1) % u"?key=" % apiKey %
                                     u"&tls=sha256:" % m_certificates.selfSignedFingerprint();
                const auto read = invite::parse(text.toStdString());
                QVERIFY2(std::holds_alternative<invite::Invite>(read), qPrintable(text));
                const auto& parsed = std::get<invite::Invite>(read);
                target = {QString::fromStdString(parsed.databaseUrl()), QString::fromStdString(parsed.key),
                          QString::fromStdString(parsed.pin)};
                QCOMPARE(target.certificatePin, c.identity.pin());
                break;
            }
            case Pin::OtherCertificates:
                target.certificatePin = selfSigned.pin();
                break;
            }

            StdoutCapture log;
            auto& rest = *m_services.emplace_back(std::make_unique<FirebaseRestService>(
                FirebaseRestSettings{.server = {target.databaseUrl, target.apiKey, target.certificatePin}}));
            const Result<std::optional<Json>> read = waitForTask(rest.read(QStringLiteral("rooms/r1")));
            const DatabaseProbe probe = waitForTask(probeDatabase(target, rest.settings()));
            const Delivered watched = follow(rest.watch(QStringLiteral("rooms/r1")));

            if (!c.refusal) {
                QVERIFY2(read.isSuccess() && read.data() == std::optional(Json::parse(R"({"title":"Salut"})")), c.name);
                // The scripted database reads for anyone.
                QCOMPARE(probe, (DatabaseProbe{DatabaseProbeResult::Open, std::nullopt}));
                QTRY_VERIFY2(!watched.values->isEmpty(), c.name);
                QVERIFY2(watched.values->first() == std::optional(Json::parse(R"({"title":"Salut"})")), c.name);
                // From the stream itself, not from polls.
                QVERIFY2(std::any_of(server.requests().begin(), server.requests().end(),
                                     &ScriptedHttpServer::isStreamRequest),
                         c.name);
                continue;
            }
            QCOMPARE(causeOf(read), std::optional(certificateRefused(*c.refusal)));
            QCOMPARE(probe, (DatabaseProbe{DatabaseProbeResult::CertificateRefused, c.refusal}));
            QVERIFY2(probeResultText(probe).contains(c.advice), qPrintable(probeResultText(probe)));
            QVERIFY2(certificateRefusalText(*c.refusal).contains(c.advice), c.name);
            // The stream was tried and refused too: it fell back to polling.
            const QString cause = u"Certificate of 127.0.0.1:" % server.baseUrl().section(u':', -1) % u" refused";
            QTRY_VERIFY2(log.text().contains(u"SSE échoué, bascule polling: " % cause), c.name);
            QVERIFY2(server.handshakeCount() >= 3, c.name);
            QVERIFY2(server.requests().isEmpty(), c.name);
            QVERIFY2(watched.values->isEmpty(), c.name);
            QVERIFY2(!log.text().contains(apiKey), c.name);
        }
    }

    // A server that signs players in on its own address is trusted for its
    // sign-in as for its database: by the pin, which the sign-in, carrying
    // the key, must pass before it is sent.
    void aServersOwnSignInIsTrustedByItsPin()
    {
        const TestIdentity& selfSigned = m_certificates.selfSignedForAnotherHost;
        const struct {
            const char* name;
            QString pin;
            std::optional<CertificateRefusal> refusal;
        } cases[] = {
            {"its own pin", selfSigned.pin(), std::nullopt},
            {"another certificate's pin", m_certificates.signedForLoopback.pin(), CertificateRefusal::NotThePinnedOne},
        };
        for (const auto& c : cases) {
            ScriptedHttpServer server(selfSigned.certificate, selfSigned.key);
            server.route("/v1/accounts:signUp",
                         {ScriptedHttpServer::json(200, R"({"idToken":"t1","refreshToken":"r","expiresIn":"3600"})")});
            server.route("/v1/token", {ScriptedHttpServer::json(
                                          200, R"({"id_token":"t2","refresh_token":"r","expires_in":"3600"})")});
            server.routeOthers(databaseAnswers());
            const QTemporaryDir dir;
            const DatabaseServer target{server.baseUrl(), apiKey, c.pin, true};
            StdoutCapture log;
            auto& rest = *m_services.emplace_back(std::make_unique<FirebaseRestService>(
                FirebaseRestSettings{.server = target, .settingsFile = dir.filePath(QStringLiteral("settings.conf"))}));
            const Result<std::optional<Json>> read = waitForTask(rest.read(QStringLiteral("rooms/r1")));
            const DatabaseProbe probe = waitForTask(probeDatabase(target, rest.settings()));
            if (!c.refusal) {
                QVERIFY2(read.isSuccess(), c.name);
                QVERIFY2(server.requests().first().target.startsWith("/v1/accounts:signUp?key="), c.name);
                QCOMPARE(probe, (DatabaseProbe{DatabaseProbeResult::Open, std::nullopt}));
                continue;
            }
            QCOMPARE(causeOf(read), std::optional(certificateRefused(*c.refusal)));
            QCOMPARE(probe, (DatabaseProbe{DatabaseProbeResult::CertificateRefused, c.refusal}));
            QVERIFY2(server.requests().isEmpty(), c.name);
            QVERIFY2(!log.text().contains(apiKey), c.name);
        }
    }

    // A pin vouches for the database's server only: the hosted project's
    // sign-in, sent on the same client, is still judged by the system's
    // authorities, so a server showing the pinned certificate gets no key.
    void thePinVouchesForTheDatabaseAlone()
    {
        const TestIdentity& selfSigned = m_certificates.selfSignedForAnotherHost;
        ScriptedHttpServer server(selfSigned.certificate, selfSigned.key);
        server.route("/v1/accounts:signUp",
                     {ScriptedHttpServer::json(200, R"({"idToken":"t","refreshToken":"r","expiresIn":"3600"})")});
        server.routeOthers(databaseAnswers());
        const QTemporaryDir dir;
        auto& rest = *m_services.emplace_back(std::make_unique<FirebaseRestService>(
            FirebaseRestSettings{.server = {server.baseUrl(), apiKey, selfSigned.pin()},
                                 .credential = FirebaseRestSettings::Credential::AnonymousUser,
                                 .identityToolkitUrl = server.baseUrl() + u"/v1",
                                 .secureTokenUrl = server.baseUrl() + u"/v1",
                                 .settingsFile = dir.filePath(QStringLiteral("settings.conf"))}));
        const Result<std::optional<Json>> read = waitForTask(rest.read(QStringLiteral("rooms/r1")));
        QCOMPARE(causeOf(read), std::optional(RequestFailure{.cause = RequestFailure::Cause::Unreachable}));
        QVERIFY(server.handshakeCount() >= 1);
        QVERIFY(server.requests().isEmpty());
    }

    // A pin changed for the same server applies to the next request at once:
    // the connection that passed the earlier pin, kept open, is not reused.
    void aNewPinTakesEffectOnTheNextRequest()
    {
        const TestIdentity& selfSigned = m_certificates.selfSignedForAnotherHost;
        ScriptedHttpServer server(selfSigned.certificate, selfSigned.key);
        // Answers and keeps the connection open.
        server.routeOthers([](QTcpSocket& socket, const RecordedRequest&) {
            socket.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 17\r\n\r\n"
                         R"({"title":"Salut"})");
        });
        auto& rest = *m_services.emplace_back(std::make_unique<FirebaseRestService>(
            FirebaseRestSettings{.server = {server.baseUrl(), apiKey, selfSigned.pin()}, .requestTimeout = 2s}));
        QVERIFY(waitForTask(rest.get(QStringLiteral("rooms/r1"))));
        QCOMPARE(server.handshakeCount(), 1);

        rest.setServer({server.baseUrl(), apiKey, m_certificates.signedForLoopback.pin()});
        // Over the old connection, the request would have gone out unchecked
        // and timed out unanswered.
        QCOMPARE(causeOf(waitForTask(rest.read(QStringLiteral("rooms/r1")))),
                 std::optional(certificateRefused(CertificateRefusal::NotThePinnedOne)));
        QCOMPARE(server.handshakeCount(), 2);
        QCOMPARE(server.requestCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHttpsDatabase)

#include "test_https_database.moc"
