#include "core/database/server_trust.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>

#include <algorithm>

namespace quorvel {

namespace {

// Where a refused handshake leaves its verdict: on the reply itself, which
// every reader of the outcome holds.
constexpr char refusalProperty[] = "quorvelRefusedCertificate";
// Marks the requests the pin judges.
constexpr auto pinnedAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

bool isOutOfDate(const QSslError& error)
{
    return error.error() == QSslError::CertificateExpired || error.error() == QSslError::CertificateNotYetValid;
}

QString serverOf(const QNetworkReply& reply)
{
    return reply.url().host() % u':' % QString::number(reply.url().port(443));
}

void markRefused(QNetworkReply& reply, RefusedCertificate refused)
{
    refused.cause = u"Certificate of " % serverOf(reply) % u" refused: " % refused.cause;
    reply.setProperty(refusalProperty, QVariant::fromValue(refused));
}

} // namespace

QString certificateRefusalText(CertificateRefusal refusal)
{
    switch (refusal) {
    case CertificateRefusal::NotThePinnedOne:
        return QStringLiteral("Le certificat du serveur n'est pas celui de l'invitation : connexion refusée. "
                              "Demandez une nouvelle invitation à l'hôte.");
    case CertificateRefusal::Expired:
        return QStringLiteral("Le certificat du serveur a expiré : connexion refusée. "
                              "Demandez à l'hôte de le renouveler.");
    case CertificateRefusal::Unverified:
        break;
    }
    return QStringLiteral("Certificat du serveur non reconnu : connexion refusée. Vérifiez l'adresse, "
                          "ou demandez à l'hôte une invitation qui porte son certificat.");
}

ServerTrust::ServerTrust(QNetworkAccessManager& network, QString pin)
    : QObject(&network), m_network(network), m_pin(std::move(pin))
{
    connect(&network, &QNetworkAccessManager::sslErrors, this, &ServerTrust::_check);
    connect(&network, &QNetworkAccessManager::encrypted, this, &ServerTrust::_checkPin);
}

void ServerTrust::setPin(QString pin)
{
    if (pin == m_pin)
        return;
    m_pin = std::move(pin);
    m_network.clearConnectionCache();
}

void ServerTrust::prepare(QNetworkRequest& request) const
{
    if (m_pin.isEmpty())
        return;
    // No authority at all: every handshake then stops at _check, which lets
    // through the pinned certificate alone, one the system trusts included.
    QSslConfiguration configuration = request.sslConfiguration();
    configuration.setCaCertificates({});
    request.setSslConfiguration(configuration);
    request.setAttribute(pinnedAttribute, true);
}

bool ServerTrust::_pinned(const QNetworkReply& reply) const
{
    return !m_pin.isEmpty() && reply.request().attribute(pinnedAttribute).toBool();
}

std::optional<RefusedCertificate> ServerTrust::refusalOf(const QNetworkReply& reply)
{
    const QVariant refused = reply.property(refusalProperty);
    if (!refused.isValid())
        return std::nullopt;
    return refused.value<RefusedCertificate>();
}

// Runs before anything is sent: unless the errors are ignored here, Qt ends
// the connection after the handshake.
void ServerTrust::_check(QNetworkReply* reply, const QList<QSslError>& errors) const
{
    RefusedCertificate refused;
    if (_pinned(*reply)) {
        if (const std::optional<RefusedCertificate> notPinned = _pinRefusal(*reply)) {
            refused = *notPinned;
        } else {
            reply->ignoreSslErrors(errors);
            return;
        }
    } else {
        QStringList verdicts;
        for (const QSslError& error : errors)
            verdicts.append(error.errorString());
        refused = {std::any_of(errors.begin(), errors.end(), isOutOfDate) ? CertificateRefusal::Expired
                                                                          : CertificateRefusal::Unverified,
                   verdicts.join(QStringLiteral("; "))};
    }
    markRefused(*reply, std::move(refused));
}

// Runs once a handshake has succeeded, before any request data is sent. An
// empty list of authorities already sends every pinned handshake to _check;
// this holds even if the system's roots were loaded on demand.
void ServerTrust::_checkPin(QNetworkReply* reply) const
{
    if (!_pinned(*reply))
        return;
    if (const std::optional<RefusedCertificate> refused = _pinRefusal(*reply)) {
        markRefused(*reply, *refused);
        reply->abort();
    }
}

std::optional<RefusedCertificate> ServerTrust::_pinRefusal(const QNetworkReply& reply) const
{
    const QString digest =
        QString::fromLatin1(reply.sslConfiguration().peerCertificate().digest(QCryptographicHash::Sha256).toHex());
    if (digest == m_pin)
        return std::nullopt;
    return RefusedCertificate{CertificateRefusal::NotThePinnedOne,
                              u"its SHA-256 is " % digest % u", the pin is " % m_pin};
}

} // namespace quorvel
