// quorvel-db --party: the key and the certificate it keeps beside its data,
// and the invites it prints, pinning that certificate. Only loopback is
// connected to; the printed addresses are checked as text against this
// machine's interfaces.
#include "common/invite.h"
#include "db_server.h"
#include "raw_http.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QTest>

namespace {

// What players on other machines can be given: every IPv4 address of an
// interface that is up, but loopback.
QStringList lanAddresses()
{
    QStringList addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!(interface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                addresses.append(address.toString());
        }
    }
    addresses.removeDuplicates();
    return addresses;
}

QStringList printedInvites(DbServer& server, qsizetype count)
{
    QStringList lines;
    for (qsizetype i = 0; i < count; ++i)
        lines.append(server.readLine());
    lines.sort();
    return lines;
}

// Over TLS, pinning the certificate of `server`.
QStringList expectedInvites(const DbServer& server, const QByteArray& key)
{
    const QString pin = server.pin().isEmpty() ? QString() : u"&tls=sha256:" % QString::fromLatin1(server.pin());
    QStringList invites;
    for (const QString& address : lanAddresses())
        invites.append(u"quorvel://" % address % u':' % QString::number(server.port()) % u"?key=" %
                       QString::fromUtf8(key) % pin % u"&signin=anonymous");
    invites.sort();
    return invites;
}

QByteArray keptKey(const DbServer& server)
{
    QFile file(QFileInfo(server.dataFile()).dir().filePath(QStringLiteral("db.key")));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

QString loopbackInvite(const DbServer& server, const QByteArray& key)
{
    const QString pin = server.pin().isEmpty() ? QString() : u"&tls=sha256:" % QString::fromLatin1(server.pin());
    return u"quorvel://127.0.0.1:" % QString::number(server.port()) % u"?key=" % QString::fromUtf8(key) % pin %
           u"&signin=anonymous";
}

struct Run {
    int exitCode = -1;
    QString output;
    QString errors;
};

Run runDb(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUORVEL_DB_BINARY), arguments);
    Run run;
    if (!process.waitForFinished(10000))
        return run;
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The ID token of a player signed in with the party's key; empty when the
// sign-up is refused.
QByteArray signedIn(const rawhttp::Endpoint& endpoint, const QByteArray& key)
{
    const auto answer = rawhttp::send(endpoint, "POST", "/v1/accounts:signUp?key=" + key,
                                      R"({"returnSecureToken":true})", {{"Content-Type", "application/json"}});
    return answer.status == 200 ? QByteArray::fromStdString(answer.json().value("idToken", "")) : QByteArray();
}

// Players sign in with the key, and their ID tokens are what the party
// takes: not the key itself, nor nothing.
void verifyPlayersSignIn(const rawhttp::Endpoint& endpoint, const QByteArray& key)
{
    const QByteArray token = signedIn(endpoint, key);
    QVERIFY(!token.isEmpty());
    QCOMPARE(rawhttp::get(endpoint, "/codes/AAAAAA.json?auth=" + token).status, 200);
    QCOMPARE(rawhttp::get(endpoint, "/codes/AAAAAA.json?auth=" + key).status, 401);
    QCOMPARE(rawhttp::get(endpoint, "/codes/AAAAAA.json").status, 401);
    QVERIFY(signedIn(endpoint, "guessed").isEmpty());
}

} // namespace

class TestDbParty : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aPartyMakesAndKeepsItsKeyAndPrintsItsInvites()
    {
        DbServer server({QStringLiteral("--party")});
        QVERIFY(server.start());
        const QString keyFile = QFileInfo(server.dataFile()).dir().filePath(QStringLiteral("db.key"));
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray key = file.readAll().trimmed();
        file.close();
        QCOMPARE(key.size(), 32);
        QCOMPARE(file.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
                 QFile::Permissions());

        // Encrypted by default, with the self-signed certificate.
        QCOMPARE(server.baseUrl().scheme(), QStringLiteral("https"));
        QVERIFY(QFileInfo::exists(QFileInfo(server.dataFile()).dir().filePath(QStringLiteral("db.tls.crt"))));
        const QStringList expected = expectedInvites(server, key);
        const QStringList printed = printedInvites(server, expected.size());
        QCOMPARE(printed, expected);
        for (const QString& line : printed) {
            const auto invite = quorvel::invite::parse(line.toStdString());
            QVERIFY2(std::holds_alternative<quorvel::invite::Invite>(invite), qPrintable(line));
            QVERIFY(std::get<quorvel::invite::Invite>(invite).code.empty());
            QVERIFY(std::get<quorvel::invite::Invite>(invite).tls);
        }

        // The key signs players in; the pin is the certificate served.
        verifyPlayersSignIn(rawhttp::endpointOf(server), key);
        const QByteArray token = signedIn(rawhttp::endpointOf(server), key);

        // The next party has the same key and certificate: the invites given
        // out still work.
        QCOMPARE(server.stop(), 0);
        QVERIFY(server.start());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().trimmed(), key);
        QCOMPARE(printedInvites(server, expected.size()), expected);
        verifyPlayersSignIn(rawhttp::endpointOf(server), key);
        // And so do the players' tokens.
        QCOMPARE(rawhttp::get(rawhttp::endpointOf(server), "/codes/AAAAAA.json?auth=" + token).status, 200);
    }

    // Asked for, a party speaks plain HTTP, and its invites say so.
    void aPartyWithoutTls()
    {
        DbServer server({QStringLiteral("--party"), QStringLiteral("--no-tls")});
        QVERIFY(server.start());
        QCOMPARE(server.baseUrl().scheme(), QStringLiteral("http"));
        QVERIFY(!QFileInfo::exists(QFileInfo(server.dataFile()).dir().filePath(QStringLiteral("db.tls.crt"))));
        QFile file(QFileInfo(server.dataFile()).dir().filePath(QStringLiteral("db.key")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray key = file.readAll().trimmed();
        const QStringList expected = expectedInvites(server, key);
        QCOMPARE(printedInvites(server, expected.size()), expected);
        verifyPlayersSignIn(server.port(), key);
    }

    // A key given to the server is the party's; no other is made.
    void aGivenKeyIsThePartys()
    {
        DbServer server({QStringLiteral("--party")}, withAccessKey(QStringLiteral("given-key")));
        QVERIFY(server.start());
        QVERIFY(!QFileInfo::exists(QFileInfo(server.dataFile()).dir().filePath(QStringLiteral("db.key"))));
        const QStringList expected = expectedInvites(server, "given-key");
        QCOMPARE(printedInvites(server, expected.size()), expected);
        verifyPlayersSignIn(rawhttp::endpointOf(server), "given-key");
    }

    // Served on loopback alone, a party still prints an invite, the loopback
    // one, and says it is for players on this machine only; the key is in
    // the invite, never in the log.
    void aLoopbackPartyPrintsTheLoopbackInvite()
    {
        for (const QStringList& encryption : {QStringList(), QStringList{QStringLiteral("--no-tls")}}) {
            DbServer server(
                QStringList{QStringLiteral("--party"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1")} +
                encryption);
            server.captureErrors();
            QVERIFY(server.start());
            const QByteArray key = keptKey(server);
            QVERIFY(!key.isEmpty());
            const QString line = server.readLine();
            QCOMPARE(line, loopbackInvite(server, key));
            const auto invite = quorvel::invite::parse(line.toStdString());
            QVERIFY2(std::holds_alternative<quorvel::invite::Invite>(invite), qPrintable(line));
            QCOMPARE(std::get<quorvel::invite::Invite>(invite).tls, encryption.isEmpty());
            verifyPlayersSignIn(rawhttp::endpointOf(server), key);
            QCOMPARE(server.stop(), 0);
            const QByteArray log = server.errorOutput();
            QVERIFY2(log.contains("this machine only"), log.constData());
            QVERIFY(!log.contains(key));
        }
    }

    // A party enforces the rules file of the sources it was built from (or
    // the one installed with it): a signed-in player cannot list the codes.
    // --no-rules and --rules FILE say otherwise.
    void aPartyEnforcesTheRulesUnlessToldOtherwise()
    {
        QTemporaryDir dir;
        const QString openRules = dir.filePath(QStringLiteral("open.rules.json"));
        QFile file(openRules);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"rules": {".read": "auth != null", ".write": "auth != null"}})");
        file.close();
        const struct {
            QStringList arguments;
            int listing;
            QByteArray logged;
        } cases[] = {
            {{}, 401, "security rules enforced: " QUORVEL_SOURCE_DIR "/deploy/database.rules.json"},
            {{QStringLiteral("--no-rules")}, 200, "no security rules"},
            {{QStringLiteral("--rules"), openRules}, 200, "security rules enforced: " + openRules.toUtf8()},
        };
        for (const auto& c : cases) {
            DbServer server(QStringList{QStringLiteral("--party"), QStringLiteral("--listen"),
                                        QStringLiteral("127.0.0.1"), QStringLiteral("--no-tls")} +
                            c.arguments);
            server.captureErrors();
            QVERIFY(server.start());
            const QByteArray token = signedIn(server.port(), keptKey(server));
            QVERIFY(!token.isEmpty());
            QCOMPARE(rawhttp::get(server.port(), "/codes.json?auth=" + token).status, c.listing);
            QCOMPARE(server.stop(), 0);
            QVERIFY2(server.errorOutput().contains(c.logged), server.errorOutput().constData());
        }
    }

    // --print-invites prints what the running party printed, from the key
    // and certificate kept beside its data, for the same options.
    void printInvitesRepeatsTheParty()
    {
        DbServer server({QStringLiteral("--party")});
        QVERIFY(server.start());
        const QByteArray key = keptKey(server);
        const QStringList lan = expectedInvites(server, key);
        const QStringList expected = lan.isEmpty() ? QStringList{loopbackInvite(server, key)} : lan;
        QCOMPARE(printedInvites(server, expected.size()), expected);

        const QString port = QString::number(server.port());
        for (const QStringList& listen :
             {QStringList(), QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1")}}) {
            const Run run = runDb(QStringList{QStringLiteral("--print-invites"), QStringLiteral("--port"), port,
                                              QStringLiteral("--data"), server.dataFile()} +
                                  listen);
            QCOMPARE(run.exitCode, 0);
            QStringList lines = run.output.split(u'\n', Qt::SkipEmptyParts);
            lines.sort();
            QCOMPARE(lines, listen.isEmpty() ? expected : QStringList{loopbackInvite(server, key)});
            QVERIFY(!run.errors.contains(QString::fromLatin1(key)));
        }
        // The party went on serving meanwhile.
        verifyPlayersSignIn(rawhttp::endpointOf(server), key);
    }

    // --print-invites reads what a party keeps and makes none of it: without
    // a party's key, or its certificate, it says what is missing.
    void printInvitesNeedsAKeptParty()
    {
        const struct {
            const char* name;
            QByteArray keptKey; // empty: no key file
            QStringList arguments;
            int exitCode;
            const char* said;
        } cases[] = {
            {"no party yet", {}, {}, 1, "no party key in"},
            {"a key, no certificate", "kept-key", {}, 1, "cannot read the party's certificate"},
            {"a key, plain HTTP",
             "kept-key",
             {QStringLiteral("--no-tls"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1")},
             0,
             "quorvel://127.0.0.1:8914?key=kept-key&signin=anonymous\n"},
            {"a port picked at start", "kept-key", {QStringLiteral("--port"), QStringLiteral("0")}, 2, "not 0"},
        };
        for (const auto& c : cases) {
            QTemporaryDir data;
            const QDir folder(data.path());
            if (!c.keptKey.isEmpty()) {
                QFile key(folder.filePath(QStringLiteral("db.key")));
                QVERIFY(key.open(QIODevice::WriteOnly));
                key.write(c.keptKey + '\n');
            }
            const QStringList before = folder.entryList(QDir::Files);
            const Run run = runDb(QStringList{QStringLiteral("--print-invites"), QStringLiteral("--data"),
                                              folder.filePath(QStringLiteral("db.sqlite3"))} +
                                  c.arguments);
            QVERIFY2(run.exitCode == c.exitCode, c.name);
            const QString said = run.output + run.errors;
            QVERIFY2(said.contains(QString::fromUtf8(c.said)), qPrintable(said));
            QCOMPARE(folder.entryList(QDir::Files), before);
        }
    }
};

QTEST_GUILESS_MAIN(TestDbParty)
#include "test_db_party.moc"
