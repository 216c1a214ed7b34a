#include "core/database/firebase_rest_service.h"
#include "db_server.h"
#include "failure_cause.h"
#include "followed_watch.h"
#include "task_wait.h"
#include "test_certificates.h"

#include <QTest>

#include <deque>
#include <memory>

using namespace quorvel;

// The database client over https against quorvel-db itself, served with
// certificates of a test authority the process trusts: what the client
// accepts, it writes to and watches; what it refuses, nothing of its writes
// reaches the database.
class TestHttpsAgainstDb : public QObject {
    Q_OBJECT

    TestCertificates m_certificates;
    // Kept for the whole run: a poll may still be in flight when a case ends.
    std::deque<std::unique_ptr<FirebaseRestService>> m_services;

    FirebaseRestService& client(const DbServer& server, const QString& pin)
    {
        return *m_services.emplace_back(std::make_unique<FirebaseRestService>(
            FirebaseRestSettings{.server = {server.baseUrl().toString(), QStringLiteral("k"), pin}}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_certificates.isReady(), "openssl could not make the test certificates");
        m_certificates.trustAuthority();
    }

    void onlyTheTrustedOrPinnedCertificateIsTalkedTo()
    {
        const TestIdentity& trusted = m_certificates.signedForLoopback;
        const TestIdentity& expired = m_certificates.expiredForLoopback;
        const struct {
            const char* name;
            const TestIdentity& served;
            QString pin;
            std::optional<CertificateRefusal> refusal;
        } cases[] = {
            {"vouched for by the authority", trusted, {}, std::nullopt},
            {"pinned", trusted, trusted.pin(), std::nullopt},
            {"another certificate than the pinned one", trusted, m_certificates.selfSignedForAnotherHost.pin(),
             CertificateRefusal::NotThePinnedOne},
            {"expired", expired, {}, CertificateRefusal::Expired},
        };
        for (const auto& c : cases) {
            DbServer server({QStringLiteral("--tls-cert"), c.served.certificateFile, QStringLiteral("--tls-key"),
                             c.served.keyFile});
            QVERIFY2(server.start(), c.name);
            QCOMPARE(server.baseUrl().scheme(), QStringLiteral("https"));
            FirebaseRestService& rest = client(server, c.pin);
            const Json line = "écrit";
            const Json stored = Json::parse(R"({"a":"écrit"})");
            const bool written = waitForTask(rest.put(QStringLiteral("notes/a"), line));
            const Delivered watched = follow(rest.watch(QStringLiteral("notes")));
            if (!c.refusal) {
                QVERIFY2(written, c.name);
                QTRY_VERIFY2(!watched.values->isEmpty() && watched.values->last() == stored, c.name);
                continue;
            }
            QVERIFY2(!written, c.name);
            QCOMPARE(causeOf(waitForTask(rest.write(QStringLiteral("notes/a"), line))),
                     std::optional(certificateRefused(*c.refusal)));
            // Read by a client that takes exactly the served certificate.
            FirebaseRestService& checker = client(server, c.served.pin());
            QCOMPARE(waitForTask(checker.get(QStringLiteral("notes"))), std::nullopt);
            QVERIFY2(watched.values->isEmpty(), c.name);
        }
    }
};

QTEST_GUILESS_MAIN(TestHttpsAgainstDb)

#include "test_https_against_db.moc"
