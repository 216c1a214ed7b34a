#include "presentation/providers/server_choice_notifier.h"

#include "config/firebase_config.h"
#include "config/invite_text.h"
#include "config/saved_server.h"
#include "core/database/firebase_rest_service.h"
#include "core/utils/app_logger.h"

#include <QHostAddress>
#include <QUrl>

namespace quorvel {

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
    // Another port on this machine is some other server than the bundled one.
    const bool loopback = host == u"localhost" || QHostAddress(host).isLoopback();
    if (loopback && url.port() == invite::plainDefaultPort)
        return QStringLiteral("Serveur local");
    return url.port() < 0 ? host : url.authority();
}

QString ServerChoiceNotifier::invite(const QString& code) const
{
    const QUrl url(databaseUrl());
    const bool tls = url.scheme() == u"https";
    const DatabaseServer server = m_rest.server();
    // The build's unfilled key is no key: a friend's server would refuse it.
    const QString key = FirebaseConfig::isPlaceholder(server.apiKey.toStdString()) ? QString() : server.apiKey;
    // An http URL without a port is on 80, whatever an invite's default.
    constexpr int httpPort = 80;
    const invite::Invite target{url.host().toStdString(),
                                std::uint16_t(url.port(tls ? invite::tlsDefaultPort : httpPort)),
                                tls,
                                key.toStdString(),
                                code.trimmed().toUpper().toStdString(),
                                tls ? server.certificatePin.toStdString() : std::string(),
                                server.signIn && !key.isEmpty()};
    return QString::fromStdString(invite::format(target).value_or(std::string()));
}

std::variant<invite::Invite, QString> ServerChoiceNotifier::useInvite(const QString& text)
{
    auto parsed = readInvite(text);
    if (const auto* taken = std::get_if<invite::Invite>(&parsed)) {
        setServer({QString::fromStdString(taken->databaseUrl()), QString::fromStdString(taken->key),
                   QString::fromStdString(taken->pin), taken->signIn});
        AppLogger::info(DatabaseConfig::originLine(databaseUrl(), DatabaseConfig::Origin::Invite));
    }
    return parsed;
}

DatabaseServer ServerChoiceNotifier::current() const
{
    return m_rest.server();
}

QCoro::Task<DatabaseProbe> ServerChoiceNotifier::probe(DatabaseServer typed) const
{
    const std::optional<DatabaseServer> server = serverFor(typed);
    if (!server)
        co_return DatabaseProbe{};
    // The settings are copied before the first wait: the probe does not
    // need this notifier afterwards.
    co_return co_await probeDatabase(*server, m_rest.settings());
}

bool ServerChoiceNotifier::choose(const DatabaseServer& typed)
{
    const std::optional<DatabaseServer> server = serverFor(typed);
    if (!server || !savedServer::save(*server))
        return false;
    setServer(*server);
    AppLogger::info(DatabaseConfig::originLine(databaseUrl(), DatabaseConfig::Origin::SavedSettings));
    return true;
}

std::optional<DatabaseServer> ServerChoiceNotifier::serverFor(const DatabaseServer& typed) const
{
    const std::optional<QString> base = DatabaseConfig::baseUrl(typed.databaseUrl);
    if (!base)
        return std::nullopt;
    // A pin is for https alone; an http server has no certificate to check.
    const bool https = QUrl(*base).scheme() == u"https";
    const QString key = typed.apiKey.isEmpty() && *base == databaseUrl() ? m_rest.server().apiKey : typed.apiKey;
    // Signing in needs a key to sign in with.
    return DatabaseServer{*base, key, https ? typed.certificatePin : QString(), typed.signIn && !key.isEmpty()};
}

void ServerChoiceNotifier::setServer(DatabaseServer server)
{
    if (server == m_rest.server())
        return;
    // The REST client changes before the signal, because handlers read the new values through the
    // getters.
    m_rest.setServer(std::move(server));
    Q_EMIT serverChanged();
}

} // namespace quorvel
