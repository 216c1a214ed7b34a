// quorvel-db over HTTPS: the self-signed certificate it makes, keeps and
// serves, and the fingerprint it prints for it; a certificate given to it,
// served with its chain; the options that choose between them.
#include "db_server.h"
#include "raw_http.h"
#include "server/certificate.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTest>

namespace {

// The certificate a server shows, whoever vouches for it.
QSslCertificate servedCertificate(quint16 port)
{
    QSslSocket socket;
    // Nothing the client trusts vouches for a self-signed certificate, so without this the
    // handshake would fail. A failed connection gives a null certificate.
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&socket] { socket.ignoreSslErrors(); });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return socket.waitForEncrypted(rawhttp::timeoutMs) ? socket.peerCertificate() : QSslCertificate();
}

// True only if the file opened and took the whole text. The file is closed on return, before a
// server is started to read it.
bool writeFile(const QString& path, const std::string& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.data(), qint64(text.size())) == qint64(text.size());
}

} // namespace

// Each test starts a server with a different set of TLS options and looks at it from outside: the
// certificate shown in a handshake, the fingerprint DbServer reports, the files beside the data,
// or the exit code. Certificates for the tests that supply their own are issued here with the
// server's certificate code and written as PEM files, so no fixtures are needed.
class TestDbTls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void selfSignedCertificateIsMadeOnceAndServed()
    {
        DbServer server({QStringLiteral("--tls-self-signed")});
        QVERIFY(server.start());
        QCOMPARE(server.baseUrl().scheme(), QStringLiteral("https"));
        // As openssl prints it.
        QVERIFY2(QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){31}[0-9A-F]{2}$"))
                     .match(QString::fromLatin1(server.fingerprint()))
                     .hasMatch(),
                 server.fingerprint().constData());

        const QSslCertificate served = servedCertificate(server.port());
        QVERIFY(!served.isNull());
        // The digest is brought to the printed form, 32 upper-case hex pairs joined by colons, so
        // the printed fingerprint is tied to the certificate really served.
        QCOMPARE(served.digest(QCryptographicHash::Sha256).toHex(':').toUpper(), server.fingerprint());
        const QList<QString> addresses = served.subjectAlternativeNames().values(QSsl::IpAddressEntry);
        QVERIFY2(addresses.contains(QStringLiteral("127.0.0.1")), qPrintable(addresses.join(u' ')));
        QVERIFY(served.expiryDate() > QDateTime::currentDateTimeUtc().addYears(5));

        const QDir directory = QFileInfo(server.dataFile()).dir();
        const QList<QSslCertificate> kept = QSslCertificate::fromPath(directory.filePath(QStringLiteral("db.tls.crt")));
        // A missing or unreadable file gives an empty list, and value(0) then a null certificate,
        // which differs from the served one instead of reading out of range.
        QCOMPARE(kept.value(0), served);
        const QFile key(directory.filePath(QStringLiteral("db.tls.key")));
        QVERIFY(key.exists());
        // Qt reports the owner's rights under both User and Owner, so both are masked out. Mode
        // 0600 leaves nothing, while 0640 would leave ReadGroup and fail.
        QCOMPARE(key.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
                 QFile::Permissions());

        // The next start serves the same certificate: pins given out hold.
        QCOMPARE(server.stop(), 0);
        QVERIFY(server.start());
        QCOMPARE(servedCertificate(server.port()), served);
        QCOMPARE(rawhttp::send(rawhttp::endpointOf(server), "PUT", "/x.json", "1").status, 200);
    }

    // A certificate from an authority the client trusts, the authority
    // after the leaf in the file.
    void givenCertificateIsServedWithItsChain()
    {
        using namespace quorvel::db;
        // Validity begins an hour before now, so both certificates are already valid when the
        // handshake checks them.
        const auto now = std::chrono::system_clock::now();
        const PrivateKey authorityKey = PrivateKey::generate();
        const Certificate authority = issueCertificate(
            {"Test authority", {}, {}, now - std::chrono::hours(1), now + std::chrono::hours(24), true}, authorityKey);
        const PrivateKey leafKey = PrivateKey::generate();
        const Certificate leaf = issueCertificate(
            {"quorvel-db", {"localhost"}, {"127.0.0.1"}, now - std::chrono::hours(1), now + std::chrono::hours(24)},
            leafKey, Issuer{authority, authorityKey});

        const QTemporaryDir directory;
        const QString chainFile = directory.filePath(QStringLiteral("chain.pem"));
        const QString keyFile = directory.filePath(QStringLiteral("leaf.key"));
        QVERIFY(writeFile(chainFile, leaf.pem() + authority.pem()));
        QVERIFY(writeFile(keyFile, leafKey.pem()));
        DbServer server({QStringLiteral("--tls-cert"), chainFile, QStringLiteral("--tls-key"), keyFile});
        QVERIFY(server.start());
        // The fingerprint is that of the leaf, though the file holds the authority as well.
        QCOMPARE(server.fingerprint(), QByteArray::fromStdString(leaf.sha256Fingerprint()));

        QSslSocket socket;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // The test authority replaces the default ones, and no handler ignores errors here. The
        // handshake therefore succeeds only if the leaf verifies against this authority and
        // matches the address.
        configuration.setCaCertificates({QSslCertificate(QByteArray::fromStdString(authority.pem()), QSsl::Pem)});
        socket.setSslConfiguration(configuration);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY2(socket.waitForEncrypted(rawhttp::timeoutMs), qPrintable(socket.errorString()));
        // Two certificates, the leaf and the authority, show that the server sent the rest of the
        // file and not just its first entry.
        QCOMPARE(socket.peerCertificateChain().size(), 2);
        socket.write(rawhttp::requestText("GET", "/x.json", {}, {}, false));
        QVERIFY(socket.waitForReadyRead(rawhttp::timeoutMs));
        // Only the start is compared, as the first read may hold just part of the reply.
        QVERIFY(socket.readAll().startsWith("HTTP/1.1 200 OK\r\n"));
    }

    void unusableTlsOptionsStopTheServer_data()
    {
        // A key that is not the certificate's is refused at start, not at
        // the first handshake.
        using namespace quorvel::db;
        const auto now = std::chrono::system_clock::now();
        // The key is a temporary that is not kept. The one written to other.key comes from a
        // separate generate() call, so the two do not belong together.
        const Certificate certificate = issueCertificate(
            {"quorvel-db", {}, {"127.0.0.1"}, now, now + std::chrono::hours(1)}, PrivateKey::generate());
        const QString certificateFile = m_files.filePath(QStringLiteral("certificate.pem"));
        const QString otherKeyFile = m_files.filePath(QStringLiteral("other.key"));
        QVERIFY(writeFile(certificateFile, certificate.pem()));
        QVERIFY(writeFile(otherKeyFile, PrivateKey::generate().pem()));
        const QString missing = m_files.filePath(QStringLiteral("missing.pem"));

        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        // Combinations of options that make no sense exit with 2. Options that are well formed but
        // name files the server cannot use exit with 1.
        QTest::newRow("certificate without key") << QStringList{QStringLiteral("--tls-cert"), certificateFile} << 2;
        QTest::newRow("self-signed and no TLS")
            << QStringList{QStringLiteral("--tls-self-signed"), QStringLiteral("--no-tls")} << 2;
        QTest::newRow("missing files") << QStringList{QStringLiteral("--tls-cert"), missing,
                                                      QStringLiteral("--tls-key"), missing}
                                       << 1;
        QTest::newRow("key of another certificate")
            << QStringList{QStringLiteral("--tls-cert"), certificateFile, QStringLiteral("--tls-key"), otherKeyFile}
            << 1;
    }

    void unusableTlsOptionsStopTheServer()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        DbServer server(arguments);
        // The process has to end by itself during start(); stop() then serves to read its exit
        // code.
        QVERIFY(!server.start());
        QCOMPARE(server.stop(), exitCode);
    }

private:
    // A member, because the rows hold paths to files written in the data function, and these must
    // still exist when the test runs for each row.
    QTemporaryDir m_files;
};

QTEST_GUILESS_MAIN(TestDbTls)
#include "test_db_tls.moc"
