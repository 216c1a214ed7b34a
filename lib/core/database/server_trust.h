#pragma once

#include "core/errors/request_failure.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QSslError;

namespace quorvel {

// What a person can do about the refusal, in French.
QString certificateRefusalText(CertificateRefusal refusal);

// A request whose server's certificate was refused; what() is the cause in
// English, for the log.
class CertificateError : public std::runtime_error {
public:
    CertificateError(const QString& cause, CertificateRefusal refusal)
        : std::runtime_error(cause.toStdString()), refusal(refusal)
    {}

    CertificateRefusal refusal;
};

// What a refused handshake left on its reply.
struct RefusedCertificate {
    CertificateRefusal refusal = CertificateRefusal::Unverified;
    // Host, port and Qt's verdict, or the two digests; never the URL.
    QString cause;
};

// How the certificates of one manager's https servers are checked: by the
// system's authorities, or, with a pin (the SHA-256 of the certificate's DER
// form, 64 lower-case hexadecimal digits), against exactly that certificate,
// whoever signed it and whatever host it names. The pin judges only the
// requests prepared here, the database's; others on the same manager (the
// hosted project's sign-in) keep the system's authorities. Lives as the
// manager's child.
class ServerTrust : public QObject {
    Q_OBJECT

public:
    ServerTrust(QNetworkAccessManager& network, QString pin);

    // For the handshakes to come: the manager forgets the connections it
    // keeps open, which were checked against the earlier pin.
    void setPin(QString pin);

    // Every request to the database goes through this first.
    void prepare(QNetworkRequest& request) const;

    // Why the certificate of `reply`'s server was refused; nothing when it
    // was not (or the reply is no https one).
    static std::optional<RefusedCertificate> refusalOf(const QNetworkReply& reply);

private:
    void _check(QNetworkReply* reply, const QList<QSslError>& errors) const;
    void _checkPin(QNetworkReply* reply) const;
    // The pin judges `reply`'s server.
    bool _pinned(const QNetworkReply& reply) const;
    // Nothing when `reply`'s server shows the pinned certificate.
    std::optional<RefusedCertificate> _pinRefusal(const QNetworkReply& reply) const;

    QNetworkAccessManager& m_network;
    QString m_pin;
};

} // namespace quorvel

Q_DECLARE_METATYPE(quorvel::RefusedCertificate)
