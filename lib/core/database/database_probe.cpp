#include "core/database/database_probe.h"

#include "core/database/database_url.h"
#include "core/database/server_trust.h"
#include "core/utils/app_logger.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <memory>

namespace quorvel {

namespace {

// Any valid code: every client may read a code's entry, present or not.
const QString probedPath = QStringLiteral("codes/AAAAAA");

// Deleted from the event loop: the coroutine resumes inside the reply's
// signal, and QCoro 0.8 wants the manager to outlive that.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

DatabaseProbe answered(DatabaseProbeResult result)
{
    return {result, std::nullopt};
}

} // namespace

QCoro::Task<DatabaseProbe> probeDatabase(DatabaseServer server, FirebaseRestSettings client)
{
    client.databaseUrl = std::move(server.databaseUrl);
    client.apiKey = std::move(server.apiKey);
    client.certificatePin = std::move(server.certificatePin);
    FirebaseRestService rest(client);
    QString auth;
    try {
        auth = co_await rest.authValue();
    } catch (const SignInError& error) {
        // Only the project's own refusals say something of the key or the project.
        if (error.refusal == SignInRefusal::AnonymousSignInDisabled)
            co_return answered(DatabaseProbeResult::SignInDisabled);
        co_return answered(error.refusal == SignInRefusal::ApiKeyRejected ? DatabaseProbeResult::KeyRefused
                                                                          : DatabaseProbeResult::Unreachable);
    }
    const std::optional<QUrl> url = buildDatabaseUrl(client.databaseUrl, probedPath, auth);
    if (!url || !url->isValid())
        co_return answered(DatabaseProbeResult::Unreachable);
    QNetworkRequest request(*url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(client.requestTimeout.count()));
    // A manager of the probe's own: its pin is this server's, and no other
    // probe's reply passes its check.
    const std::unique_ptr<QNetworkAccessManager, DeleteLater> network(new QNetworkAccessManager());
    (new ServerTrust(*network, client.certificatePin))->prepare(request);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(network->get(request));
    co_await reply.get();
    if (const auto refused = ServerTrust::refusalOf(*reply)) {
        AppLogger::warning(u"Server test: " % refused->cause);
        co_return DatabaseProbe{DatabaseProbeResult::CertificateRefused, refused->refusal};
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return answered(DatabaseProbeResult::Unreachable);
    switch (status.toInt()) {
    case 200: {
        // A code's entry is an object or nothing; a web page is no database.
        const QByteArray body = reply->readAll().trimmed();
        co_return answered(body == "null" || body.startsWith('{') ? DatabaseProbeResult::Reachable
                                                                  : DatabaseProbeResult::Unreachable);
    }
    case 401:
    case 403:
        co_return answered(DatabaseProbeResult::KeyRefused);
    default:
        co_return answered(DatabaseProbeResult::Unreachable);
    }
}

QString probeResultText(const DatabaseProbe& probe)
{
    switch (probe.result) {
    case DatabaseProbeResult::Reachable:
        return QStringLiteral("Base de données joignable : la clé est acceptée.");
    case DatabaseProbeResult::KeyRefused:
        return keyRefusalText();
    case DatabaseProbeResult::SignInDisabled:
        return QStringLiteral("Connexion anonyme désactivée : activez-la dans le projet (Authentication).");
    case DatabaseProbeResult::CertificateRefused:
        return certificateRefusalText(probe.certificate.value_or(CertificateRefusal::Unverified));
    case DatabaseProbeResult::Unreachable:
        break;
    }
    return QStringLiteral("Serveur injoignable : vérifiez l'adresse et le réseau.");
}

} // namespace quorvel
