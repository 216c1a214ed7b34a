/*
 * Tests a database server and its key with one authenticated GET and sorts the outcome into a
 * DatabaseProbeResult. A FirebaseRestService built from the merged settings supplies the auth
 * value, but the read itself is sent here directly, so that the HTTP status and body can be
 * judged. Of the exceptions, only SignInError becomes a result; others reach the awaiting caller.
 * probeResultText then words the result in French.
 */
#include "core/services/database_probe.h"

#include "core/services/database_url.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <memory>

namespace quorvel {

namespace {

// Any valid code: every client may read a code's entry, present or not.
const QString probedPath = QStringLiteral("codes/AAAAAA");

// Long-lived, as QCoro 0.8 wants of a manager whose replies are awaited.
QNetworkAccessManager& network()
{
    // Never deleted, so no destructor runs at exit, when the application object may already be
    // gone.
    static auto* manager = new QNetworkAccessManager();
    return *manager;
}

} // namespace

QCoro::Task<DatabaseProbeResult> probeDatabase(DatabaseServer server, FirebaseRestSettings client)
{
    // The server's address and key replace whatever `client` held; its other settings stay.
    client.databaseUrl = std::move(server.databaseUrl);
    client.apiKey = std::move(server.apiKey);
    FirebaseRestService rest(client);
    QString auth;
    try {
        auth = co_await rest.authValue();
    } catch (const SignInError& error) {
        // Only the project's own refusals say something of the key or the project.
        if (error.refusal == SignInRefusal::AnonymousSignInDisabled)
            co_return DatabaseProbeResult::SignInDisabled;
        co_return error.refusal == SignInRefusal::ApiKeyRejected ? DatabaseProbeResult::KeyRefused
                                                                 : DatabaseProbeResult::Unreachable;
    }
    const std::optional<QUrl> url = buildDatabaseUrl(client.databaseUrl, probedPath, auth);
    if (!url || !url->isValid())
        co_return DatabaseProbeResult::Unreachable;
    QNetworkRequest request(*url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(client.requestTimeout.count()));
    // The coroutine may resume inside the reply's own finished signal, where deleting it outright
    // is not allowed, so every return path leaves that to the event loop.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(network().get(request),
                                                                         [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP response arrived at all, as when the host is not found or the
    // connection is refused.
    if (!status.isValid())
        co_return DatabaseProbeResult::Unreachable;
    switch (status.toInt()) {
    case 200: {
        // A code's entry is an object or nothing; a web page is no database.
        const QByteArray body = reply->readAll().trimmed();
        // Only the start of an object is checked, without parsing: `{"a":1}` counts as Reachable,
        // `<html>` does not.
        co_return body == "null" || body.startsWith('{') ? DatabaseProbeResult::Reachable
                                                         : DatabaseProbeResult::Unreachable;
    }
    case 401:
    case 403:
        co_return DatabaseProbeResult::KeyRefused;
    default:
        co_return DatabaseProbeResult::Unreachable;
    }
}

QString probeResultText(DatabaseProbeResult result)
{
    switch (result) {
    case DatabaseProbeResult::Reachable:
        return QStringLiteral("Base de données joignable : la clé est acceptée.");
    case DatabaseProbeResult::KeyRefused:
        return QStringLiteral("Le serveur répond, mais refuse la clé.");
    case DatabaseProbeResult::SignInDisabled:
        return QStringLiteral("Connexion anonyme désactivée : activez-la dans le projet (Authentication).");
    case DatabaseProbeResult::Unreachable:
        break;
    }
    return QStringLiteral("Serveur injoignable : vérifiez l'adresse et le réseau.");
}

} // namespace quorvel
