#include "presentation/providers/server_choice_notifier.h"

#include "config/invite_text.h"
#include "config/saved_server.h"
#include "core/database/firebase_rest_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/detached_task.h"

#include <QHostAddress>
#include <QPointer>
#include <QUrl>

namespace quorvel {

namespace {

std::variant<invite::Invite, QString> parsedInvite(const QString& text)
{
    const auto parsed = invite::parse(text.toStdString());
    if (const auto* problem = std::get_if<invite::Problem>(&parsed)) {
        QString reason = inviteProblemText(*problem);
        reason[0] = reason[0].toUpper();
        return reason;
    }
    return std::get<invite::Invite>(parsed);
}

bool isHttps(const QString& databaseUrl)
{
    return QUrl(databaseUrl).scheme() == u"https";
}

QCoro::Task<> reportProbe(QPointer<ServerChoiceNotifier> notifier, QString url, DatabaseServer server,
                          FirebaseRestSettings client)
{
    const DatabaseProbe probe = co_await probeDatabase(std::move(server), std::move(client));
    if (notifier)
        Q_EMIT notifier->probeFinished(url, int(probe.result), probeResultText(probe));
}

} // namespace

ServerChoiceNotifier::ServerChoiceNotifier(FirebaseRestService& rest, QObject* parent) : QObject(parent), m_rest(rest)
{}

QString ServerChoiceNotifier::databaseUrl() const
{
    return m_rest.server().databaseUrl;
}

bool ServerChoiceNotifier::hasKey() const
{
    return !m_rest.server().apiKey.isEmpty();
}

QString ServerChoiceNotifier::label() const
{
    const QUrl url(databaseUrl());
    const QString host = url.host();
    if (host == u"localhost" || QHostAddress(host).isLoopback())
        return QStringLiteral("Serveur local");
    return url.port() < 0 ? host : url.authority();
}

QString ServerChoiceNotifier::invite(const QString& code) const
{
    const QUrl url(databaseUrl());
    const bool tls = url.scheme() == u"https";
    const DatabaseServer server = m_rest.server();
    const invite::Invite target{url.host().toStdString(),
                                std::uint16_t(url.port(tls ? invite::tlsDefaultPort : invite::plainDefaultPort)),
                                tls,
                                server.apiKey.toStdString(),
                                code.trimmed().toUpper().toStdString(),
                                tls ? server.certificatePin.toStdString() : std::string()};
    return QString::fromStdString(invite::format(target).value_or(std::string()));
}

std::variant<invite::Invite, QString> ServerChoiceNotifier::useInvite(const QString& text)
{
    auto parsed = parsedInvite(text);
    if (const auto* taken = std::get_if<invite::Invite>(&parsed)) {
        setServer({QString::fromStdString(taken->databaseUrl()), QString::fromStdString(taken->key),
                   QString::fromStdString(taken->pin)});
        AppLogger::info(DatabaseConfig::originLine(databaseUrl(), DatabaseConfig::Origin::Invite));
    }
    return parsed;
}

QVariantMap ServerChoiceNotifier::readInvite(const QString& text)
{
    const auto parsed = parsedInvite(text);
    if (const auto* reason = std::get_if<QString>(&parsed))
        return {{QStringLiteral("error"), *reason}};
    const auto& read = std::get<invite::Invite>(parsed);
    return {{QStringLiteral("url"), QString::fromStdString(read.databaseUrl())},
            {QStringLiteral("key"), QString::fromStdString(read.key)},
            {QStringLiteral("pin"), QString::fromStdString(read.pin)}};
}

QString ServerChoiceNotifier::pinFor(const QString& url, const QString& inviteUrl, const QString& invitePin) const
{
    const std::optional<QString> base = DatabaseConfig::baseUrl(url);
    if (!base)
        return {};
    if (base == DatabaseConfig::baseUrl(inviteUrl))
        return invitePin;
    return *base == databaseUrl() ? m_rest.server().certificatePin : QString();
}

QString ServerChoiceNotifier::trustText(const QString& url, const QString& pin)
{
    const std::optional<QString> base = DatabaseConfig::baseUrl(url);
    if (!base)
        return {};
    if (!isHttps(*base))
        return QStringLiteral("Connexion non chiffrée (http)");
    return pin.isEmpty() ? QStringLiteral("Connexion chiffrée : certificat reconnu par le système")
                         : QStringLiteral("Connexion chiffrée : certificat de l'invitation");
}

QString ServerChoiceNotifier::urlProblem(const QString& url)
{
    return DatabaseConfig::baseUrl(url) ? QString()
                                        : QStringLiteral("Adresse invalide : http://hôte:port ou https://hôte.");
}

void ServerChoiceNotifier::probe(const QString& url, const QString& key, const QString& pin)
{
    const std::optional<DatabaseServer> server = serverFor(url, key, pin);
    if (!server) {
        Q_EMIT probeFinished(url, int(DatabaseProbeResult::Unreachable), urlProblem(url));
        return;
    }
    startDetached(reportProbe(this, url, *server, m_rest.settings()), QStringLiteral("probe"));
}

bool ServerChoiceNotifier::choose(const QString& url, const QString& key, const QString& pin)
{
    const std::optional<DatabaseServer> server = serverFor(url, key, pin);
    if (!server || !savedServer::save({server->databaseUrl, server->apiKey, server->certificatePin}))
        return false;
    setServer(*server);
    AppLogger::info(DatabaseConfig::originLine(databaseUrl(), DatabaseConfig::Origin::SavedSettings));
    return true;
}

std::optional<DatabaseServer> ServerChoiceNotifier::serverFor(const QString& url, const QString& key,
                                                              const QString& pin) const
{
    const std::optional<QString> base = DatabaseConfig::baseUrl(url);
    if (!base)
        return std::nullopt;
    // A pin is for https alone; an http server has no certificate to check.
    return DatabaseServer{*base, key.isEmpty() && *base == databaseUrl() ? m_rest.server().apiKey : key,
                          isHttps(*base) ? pin : QString()};
}

void ServerChoiceNotifier::setServer(DatabaseServer server)
{
    if (server == m_rest.server())
        return;
    m_rest.setServer(std::move(server));
    Q_EMIT serverChanged();
}

} // namespace quorvel
