#include "config/saved_server.h"

#include "core/utils/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace quorvel::savedServer {

namespace {

const QString urlSetting = QStringLiteral("database/url");
const QString keySetting = QStringLiteral("database/apiKey");
const QString pinSetting = QStringLiteral("database/certificatePin");
const QString signInSetting = QStringLiteral("database/signIn");

constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

// Settings are rewritten by replacing the file, which keeps the permissions
// of the one it replaces: the file is made private before the key is in it.
void makePrivate(const QString& fileName)
{
    if (!QFileInfo(fileName).isAbsolute())
        return; // Not a file (the Windows registry, which is the user's own).
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QFile file(fileName);
    if (!file.exists())
        file.open(QIODevice::WriteOnly);
    file.setPermissions(ownerOnly);
}

} // namespace

std::optional<DatabaseServer> load()
{
    const QSettings settings;
    const QString url = settings.value(urlSetting).toString();
    if (url.isEmpty())
        return std::nullopt;
    const std::optional<QString> base = DatabaseConfig::baseUrl(url);
    if (!base) {
        AppLogger::warning(u"Réglages : adresse de base de données ignorée, invalide : " % url);
        return std::nullopt;
    }
    const QString pin = settings.value(pinSetting).toString();
    const std::optional<std::string> normalized = invite::normalizedPin(pin.toStdString());
    if (!pin.isEmpty() && !normalized) {
        // Without its pin the server would be trusted on other terms than
        // those it was chosen with.
        AppLogger::warning(u"Réglages : serveur enregistré ignoré, empreinte de certificat invalide : " % pin);
        return std::nullopt;
    }
    return DatabaseServer{*base, settings.value(keySetting).toString(),
                          QString::fromStdString(normalized.value_or(std::string())),
                          settings.value(signInSetting, false).toBool()};
}

bool save(const DatabaseServer& server)
{
    QSettings settings;
    makePrivate(settings.fileName());
    settings.setValue(urlSetting, server.databaseUrl);
    settings.setValue(keySetting, server.apiKey);
    if (server.certificatePin.isEmpty())
        settings.remove(pinSetting);
    else
        settings.setValue(pinSetting, server.certificatePin);
    // Left out unless set, as older versions wrote it.
    if (server.signIn)
        settings.setValue(signInSetting, true);
    else
        settings.remove(signInSetting);
    settings.sync();
    QFile::setPermissions(settings.fileName(), ownerOnly);
    if (settings.status() != QSettings::NoError) {
        AppLogger::error(QStringLiteral("Réglages"), QString(u"Écriture impossible : " % settings.fileName()));
        return false;
    }
    return true;
}

} // namespace quorvel::savedServer
