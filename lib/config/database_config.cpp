#include "config/database_config.h"

#include "config/firebase_config.h"

#include <QFile>
#include <QUrl>

namespace quorvel {

namespace {

const QString urlVariable = QStringLiteral("QUORVEL_DATABASE_URL");
const QString keyVariable = QStringLiteral("QUORVEL_API_KEY");

// The URL without a trailing slash (request paths are appended after one), or
// nothing when it is not an http(s) URL of a host with nothing but a port.
std::optional<QString> baseUrl(const QString& text)
{
    QString trimmed = text.trimmed();
    while (trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const QUrl url(trimmed, QUrl::StrictMode);
    const bool web = url.scheme() == u"http" || url.scheme() == u"https";
    if (!url.isValid() || !web || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

DatabaseConfig DatabaseConfig::buildDefaults()
{
    return {QString::fromUtf8(FirebaseConfig::realtimeDatabaseUrl), QString::fromUtf8(FirebaseConfig::apiKey),
            QString::fromUtf8(FirebaseConfig::projectId)};
}

std::variant<DatabaseConfig, QString> DatabaseConfig::resolve(const Sources& sources)
{
    DatabaseConfig config = buildDefaults();

    if (const std::optional<QString> url =
            sources.urlOption ? sources.urlOption : std::optional(sources.environment.value(urlVariable));
        url && !url->isEmpty()) {
        const std::optional<QString> base = baseUrl(*url);
        if (!base)
            return QString(u"Adresse de base de données invalide : « " % *url %
                           u" » (attendu http://hôte:port ou https://hôte).");
        config.realtimeDatabaseUrl = *base;
    }

    if (sources.apiKeyFile) {
        QFile file(*sources.apiKeyFile);
        if (!file.open(QIODevice::ReadOnly))
            return QString(u"Impossible de lire le fichier de clé « " % *sources.apiKeyFile % u" ».");
        const QString key = QString::fromUtf8(file.readAll()).trimmed();
        if (key.isEmpty())
            return QString(u"Le fichier de clé « " % *sources.apiKeyFile % u" » est vide.");
        config.apiKey = key;
    } else if (const QString key = sources.environment.value(keyVariable); !key.isEmpty()) {
        config.apiKey = key;
    }
    return config;
}

bool DatabaseConfig::isConfigured() const
{
    return FirebaseConfig::isConfigured(apiKey.toStdString(), realtimeDatabaseUrl.toStdString());
}

} // namespace quorvel
