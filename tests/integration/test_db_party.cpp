// quorvel-db --party: the key it keeps beside its data, and the invites it
// prints. Only loopback is connected to; the printed addresses are checked as
// text against this machine's interfaces.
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

QStringList expectedInvites(quint16 port, const QByteArray& key)
{
    QStringList invites;
    for (const QString& address : lanAddresses())
        invites.append(u"quorvel://" % address % u':' % QString::number(port) % u"?key=" % QString::fromUtf8(key));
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

        const QStringList expected = expectedInvites(server.port(), key);
        const QStringList printed = printedInvites(server, expected.size());
        QCOMPARE(printed, expected);
        for (const QString& line : printed) {
            const auto invite = quorvel::invite::parse(line.toStdString());
            QVERIFY2(std::holds_alternative<quorvel::invite::Invite>(invite), qPrintable(line));
            QVERIFY(std::get<quorvel::invite::Invite>(invite).code.empty());
        }

        // The key is required.
        QCOMPARE(rawhttp::get(server.port(), "/codes/AAAAAA.json").status, 401);
        QCOMPARE(rawhttp::get(server.port(), "/codes/AAAAAA.json?auth=" + key).status, 200);

        // The next party has the same key: the invites given out still work.
        QCOMPARE(server.stop(), 0);
        QVERIFY(server.start());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().trimmed(), key);
        QCOMPARE(printedInvites(server, expected.size()), expected);
        QCOMPARE(rawhttp::get(server.port(), "/codes/AAAAAA.json?auth=" + key).status, 200);
    }

    // A key given to the server is the party's; no other is made.
    void aGivenKeyIsThePartys()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVEL_DB_ACCESS_KEY"), QStringLiteral("given-key"));
        DbServer server({QStringLiteral("--party")}, environment);
        QVERIFY(server.start());
        QVERIFY(!QFileInfo::exists(QFileInfo(server.dataFile()).dir().filePath(QStringLiteral("db.key"))));
        const QStringList expected = expectedInvites(server.port(), "given-key");
        QCOMPARE(printedInvites(server, expected.size()), expected);
        QCOMPARE(rawhttp::get(server.port(), "/codes/AAAAAA.json?auth=given-key").status, 200);
    }
};

QTEST_GUILESS_MAIN(TestDbParty)
#include "test_db_party.moc"
