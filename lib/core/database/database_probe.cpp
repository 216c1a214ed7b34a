#include "core/database/database_probe.h"

#include "core/database/request_builder.h"
#include "core/database/server_trust.h"
#include "core/utils/app_logger.h"

namespace quorvel {

namespace {

// Any valid code: every client may read a code's entry, present or not.
const QString probedPath = QStringLiteral("codes/AAAAAA");

DatabaseProbe answered(DatabaseProbeResult result)
{
    return {result, std::nullopt};
}

// Reads the probed location with `auth`.
QCoro::Task<DatabaseProbe> readProbedPath(RequestBuilder& requests, QString auth)
{
    HttpResponse response;
    try {
        QNetworkRequest request = requests.databaseRequest(probedPath, auth, RequestBuilder::Redirects::Follow);
        response = co_await requests.send(std::move(request), "GET");
    } catch (const CertificateError& refused) {
        AppLogger::warning(u"Server test: " % QString::fromUtf8(refused.what()));
        co_return DatabaseProbe{DatabaseProbeResult::CertificateRefused, refused.refusal};
    } catch (...) {
        co_return answered(DatabaseProbeResult::Unreachable);
    }
    switch (response.status) {
    case 200: {
        // A code's entry is an object or nothing; a web page is no database.
        const QByteArray body = response.body.trimmed();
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

} // namespace

QCoro::Task<DatabaseProbe> probeDatabase(DatabaseServer server, FirebaseRestSettings client)
{
    client.server = std::move(server);
    FirebaseRestService rest(client);
    QString auth;
    try {
        auth = co_await rest.authValue();
    } catch (const CertificateError& refused) {
        // The server's own sign-in, refused for the server's certificate.
        AppLogger::warning(u"Server test: " % QString::fromUtf8(refused.what()));
        co_return DatabaseProbe{DatabaseProbeResult::CertificateRefused, refused.refusal};
    } catch (const SignInError& error) {
        // Only the project's own refusals say something of the key or the project.
        if (error.refusal == SignInRefusal::AnonymousSignInDisabled)
            co_return answered(DatabaseProbeResult::SignInDisabled);
        co_return answered(error.refusal == SignInRefusal::ApiKeyRejected ? DatabaseProbeResult::KeyRefused
                                                                          : DatabaseProbeResult::Unreachable);
    }
    // The probe's own client's requests: their pin is this server's, and no
    // other probe's reply passes its check.
    RequestBuilder& requests = rest.requests();
    DatabaseProbe probe = co_await readProbedPath(requests, auth);
    if (probe.result != DatabaseProbeResult::Reachable)
        co_return probe;
    // A database that answers without any `auth` takes every key: that one
    // was accepted says nothing then.
    if (auth.isEmpty() || (co_await readProbedPath(requests, QString())).result == DatabaseProbeResult::Reachable)
        probe.result = DatabaseProbeResult::Open;
    co_return probe;
}

QString probeResultText(const DatabaseProbe& probe)
{
    switch (probe.result) {
    case DatabaseProbeResult::Reachable:
        return QStringLiteral("Base de données joignable : la clé est acceptée.");
    case DatabaseProbeResult::Open:
        return QStringLiteral("Base de données joignable : elle ne demande pas de clé.");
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
