// quorvel-db --party: the key and the certificate it keeps beside its data,
// and the invites it prints, pinning that certificate. Only loopback is
// connected to; the printed addresses are checked as text against this
// machine's interfaces.
#include "common/invite.h"
#include "db_server.h"
#include "raw_http.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkInterface>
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
                       QString::fromUtf8(key) % pin);
    invites.sort();
    return invites;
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

        // The key is required; the pin is the certificate served.
        QCOMPARE(rawhttp::get(rawhttp::endpointOf(server), "/codes/AAAAAA.json").status, 401);
        QCOMPARE(rawhttp::get(rawhttp::endpointOf(server), "/codes/AAAAAA.json?auth=" + key).status, 200);

        // The next party has the same key and certificate: the invites given
        // out still work.
        QCOMPARE(server.stop(), 0);
        QVERIFY(server.start());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().trimmed(), key);
        QCOMPARE(printedInvites(server, expected.size()), expected);
        QCOMPARE(rawhttp::get(rawhttp::endpointOf(server), "/codes/AAAAAA.json?auth=" + key).status, 200);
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
        QCOMPARE(rawhttp::get(server.port(), "/codes/AAAAAA.json?auth=" + key).status, 200);
    }

    // A key given to the server is the party's; no other is made.
    void aGivenKeyIsThePartys()
    {
        DbServer server({QStringLiteral("--party")}, withAccessKey(QStringLiteral("given-key")));
        QVERIFY(server.start());
        QVERIFY(!QFileInfo::exists(QFileInfo(server.dataFile()).dir().filePath(QStringLiteral("db.key"))));
        const QStringList expected = expectedInvites(server, "given-key");
        QCOMPARE(printedInvites(server, expected.size()), expected);
        QCOMPARE(rawhttp::get(rawhttp::endpointOf(server), "/codes/AAAAAA.json?auth=given-key").status, 200);
    }
};

QTEST_GUILESS_MAIN(TestDbParty)
#include "test_db_party.moc"
