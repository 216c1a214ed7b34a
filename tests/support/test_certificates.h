#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A server's certificate with its private key.
struct TestIdentity {
    QSslCertificate certificate;
    QSslKey key;
    // The same in PEM files, for a server of its own.
    QString certificateFile;
    QString keyFile;

    // The SHA-256 of the certificate's DER form, as a pin: lower-case hex.
    QString pin() const { return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex()); }
    bool isNull() const { return certificate.isNull() || key.isNull(); }
};

// Certificates made for one test run by the openssl command (nothing of the
// kind is kept in the repository): a test authority, and server certificates
// it signed or no one did. EC P-256 keys, which take no time to make.
class TestCertificates {
public:
    TestCertificates()
    {
        using namespace Qt::StringLiterals;
        m_ready =
            makeSelfSigned(u"authority"_s, u"/CN=Quorvel test authority"_s, {}) && makeSigned(u"leaf"_s, {}) &&
            makeSigned(u"expired"_s, {u"faketime"_s, u"-f"_s, u"-400d"_s}) &&
            makeSelfSigned(u"self"_s, u"/CN=party.invalid"_s, {u"-addext"_s, u"subjectAltName=DNS:party.invalid"_s});
        if (!m_ready)
            return;
        authority = QSslCertificate::fromPath(path(u"authority"_s, u"pem"_s)).value(0);
        signedForLoopback = identity(u"leaf"_s);
        expiredForLoopback = identity(u"expired"_s);
        selfSignedForAnotherHost = identity(u"self"_s);
        m_ready = !authority.isNull() && !signedForLoopback.isNull() && !expiredForLoopback.isNull() &&
                  !selfSignedForAnotherHost.isNull();
    }

    // False when openssl (or faketime) failed; the members are then null.
    bool isReady() const { return m_ready; }

    // From now on this process trusts the test authority, as a system would
    // trust its own.
    void trustAuthority() const
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(authority);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    // The self-signed certificate's SHA-256 as `openssl x509 -fingerprint
    // -sha256` prints it: upper case, colons between the bytes.
    QString selfSignedFingerprint() const
    {
        using namespace Qt::StringLiterals;
        QProcess openssl;
        openssl.start(u"openssl"_s,
                      {u"x509"_s, u"-in"_s, path(u"self"_s, u"pem"_s), u"-noout"_s, u"-fingerprint"_s, u"-sha256"_s});
        openssl.waitForFinished();
        const QString line = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
        return line.mid(line.indexOf(u'=') + 1);
    }

    QSslCertificate authority;
    // Names 127.0.0.1 and localhost; signed by the authority.
    TestIdentity signedForLoopback;
    // The same, signed by the authority for 30 days that ended a year ago.
    TestIdentity expiredForLoopback;
    // Signed by itself, for party.invalid: no authority vouches for it, and
    // it names another host than the one the tests reach.
    TestIdentity selfSignedForAnotherHost;

private:
    QString path(const QString& name, const QString& extension) const
    {
        return m_dir.filePath(name % u'.' % extension);
    }

    // Runs openssl, under `wrapper` when given (faketime, for a certificate
    // out of date).
    static bool openssl(const QStringList& arguments, const QStringList& wrapper = {})
    {
        const QStringList command = wrapper + QStringList{QStringLiteral("openssl")} + arguments;
        // Its progress lines are of no interest: read, never shown.
        QProcess process;
        process.start(command.first(), command.mid(1));
        return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    bool makeSelfSigned(const QString& name, const QString& subject, const QStringList& extensions)
    {
        using namespace Qt::StringLiterals;
        return openssl(QStringList{u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                                   u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-keyout"_s, path(name, u"key"_s),
                                   u"-out"_s, path(name, u"pem"_s), u"-days"_s, u"30"_s, u"-subj"_s, subject} +
                       extensions);
    }

    // A key and a certificate for the loopback host signed by the authority.
    bool makeSigned(const QString& name, const QStringList& wrapper)
    {
        using namespace Qt::StringLiterals;
        QFile extensions(path(name, u"ext"_s));
        if (!extensions.open(QIODevice::WriteOnly))
            return false;
        extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
        extensions.close();
        return openssl({u"req"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s,
                        u"-keyout"_s, path(name, u"key"_s), u"-out"_s, path(name, u"csr"_s), u"-subj"_s,
                        u"/CN=127.0.0.1"_s}) &&
               openssl({u"x509"_s, u"-req"_s, u"-in"_s, path(name, u"csr"_s), u"-CA"_s, path(u"authority"_s, u"pem"_s),
                        u"-CAkey"_s, path(u"authority"_s, u"key"_s), u"-CAcreateserial"_s, u"-days"_s, u"30"_s,
                        u"-extfile"_s, path(name, u"ext"_s), u"-out"_s, path(name, u"pem"_s)},
                       wrapper);
    }

    TestIdentity identity(const QString& name) const
    {
        using namespace Qt::StringLiterals;
        QFile key(path(name, u"key"_s));
        if (!key.open(QIODevice::ReadOnly))
            return TestIdentity();
        return {QSslCertificate::fromPath(path(name, u"pem"_s)).value(0), QSslKey(&key, QSsl::Ec), path(name, u"pem"_s),
                path(name, u"key"_s)};
    }

    QTemporaryDir m_dir;
    bool m_ready = false;
};
