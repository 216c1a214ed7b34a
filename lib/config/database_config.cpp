/*
 * Settles which database a run uses: resolve starts from the build's values, picks one source for
 * the URL, then lets that choice steer which key, pin and sign-in flag come with it. urlOrigin
 * carries the choice from the first step to the later ones, so the URL has to be settled before
 * the rest. Errors come back as French text in place of a configuration.
 */
#include "config/database_config.h"

#include "config/firebase_config.h"

#include <QFile>
#include <QUrl>

namespace quorvel {

namespace {

const QString urlVariable = QStringLiteral("QUORVEL_DATABASE_URL");
const QString keyVariable = QStringLiteral("QUORVEL_API_KEY");
const QString projectVariable = QStringLiteral("QUORVEL_PROJECT_ID");

QString originText(DatabaseConfig::Origin origin)
{
    switch (origin) {
    case DatabaseConfig::Origin::CommandLine:
        return QStringLiteral("ligne de commande");
    case DatabaseConfig::Origin::Invite:
        return QStringLiteral("invitation");
    case DatabaseConfig::Origin::Environment:
        return urlVariable;
    case DatabaseConfig::Origin::SavedSettings:
        return QStringLiteral("réglages de l'utilisateur");
    case DatabaseConfig::Origin::Build:
        break;
    }
    return QStringLiteral("compilation");
}

} // namespace

std::optional<QString> DatabaseConfig::baseUrl(const QString& text)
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

DatabaseConfig DatabaseConfig::buildDefaults()
{
    return {{QString::fromUtf8(FirebaseConfig::realtimeDatabaseUrl), QString::fromUtf8(FirebaseConfig::apiKey)},
            QString::fromUtf8(FirebaseConfig::projectId),
            Origin::Build};
}

std::variant<DatabaseConfig, QString> DatabaseConfig::resolve(const Sources& sources)
{
    DatabaseConfig config = buildDefaults();

    std::optional<QString> url;
    // The first source present wins, the invite even over a URL option. An empty environment
    // variable counts as absent, but an empty urlOption still ends the search.
    if (sources.invite) {
        url = QString::fromStdString(sources.invite->databaseUrl());
        config.urlOrigin = Origin::Invite;
    } else if (sources.urlOption) {
        url = *sources.urlOption;
        config.urlOrigin = Origin::CommandLine;
    } else if (const QString variable = sources.environment.value(urlVariable); !variable.isEmpty()) {
        url = variable;
        config.urlOrigin = Origin::Environment;
    } else if (sources.saved) {
        url = sources.saved->databaseUrl;
        config.urlOrigin = Origin::SavedSettings;
    }
    if (url && !url->isEmpty()) {
        const std::optional<QString> base = baseUrl(*url);
        if (!base)
            return QString(u"Adresse de base de données invalide : « " % *url %
                           u" » (attendu http://hôte:port ou https://hôte).");
        config.server.databaseUrl = *base;
    } else {
        // An empty URL leaves the build's in place, and the origin must say so: otherwise the
        // saved key and pin would be joined below to the build's server.
        config.urlOrigin = Origin::Build;
    }

    // A key file overrides the other keys, the invite's included, and one that is unreadable or
    // blank makes resolve fail rather than fall back to another key.
    if (sources.apiKeyFile) {
        QFile file(*sources.apiKeyFile);
        if (!file.open(QIODevice::ReadOnly))
            return QString(u"Impossible de lire le fichier de clé « " % *sources.apiKeyFile % u" ».");
        const QString key = QString::fromUtf8(file.readAll()).trimmed();
        if (key.isEmpty())
            return QString(u"Le fichier de clé « " % *sources.apiKeyFile % u" » est vide.");
        config.server.apiKey = key;
    } else if (config.urlOrigin == Origin::Invite) {
        // Taken even when empty, which clears the build's key and keeps the environment's from
        // going to the invite's server.
        config.server.apiKey = QString::fromStdString(sources.invite->key);
    } else if (const QString key = sources.environment.value(keyVariable); !key.isEmpty()) {
        config.server.apiKey = key;
    } else if (config.urlOrigin == Origin::SavedSettings) {
        config.server.apiKey = sources.saved->apiKey;
    }

    if (config.urlOrigin == Origin::Invite) {
        config.server.certificatePin = QString::fromStdString(sources.invite->pin);
        config.server.signIn = sources.invite->signIn;
    } else if (config.urlOrigin == Origin::SavedSettings) {
        config.server.certificatePin = sources.saved->certificatePin;
        config.server.signIn = sources.saved->signIn;
    }

    // Applies whichever source gave the URL; an empty variable keeps the build's project.
    if (const QString project = sources.environment.value(projectVariable); !project.isEmpty())
        config.projectId = project;
    return config;
}

bool DatabaseConfig::isConfigured() const
{
    return FirebaseConfig::isConfigured(server.apiKey.toStdString(), server.databaseUrl.toStdString());
}

QString DatabaseConfig::originLine(const QString& databaseUrl, Origin origin)
{
    return u"Base de données " % databaseUrl % u" (" % originText(origin) % u')';
}

} // namespace quorvel
