/*
 * Joins a location and its credential into a request URL, strips credentials from text, and
 * recognises hosted databases by host name.
 */
#include "core/database/database_url.h"

#include "common/database_path.h"
#include "common/hosted_database.h"

#include <QRegularExpression>

namespace quorvel {

std::optional<QUrl> buildDatabaseUrl(const QString& databaseUrl, const QString& path, const QString& apiKey,
                                     const QByteArray& parameters)
{
    const auto keys = dbpath::splitPath(path.toStdString());
    if (!keys)
        return std::nullopt;

    std::string encodedPath;
    for (const auto& key : *keys)
        encodedPath += '/' + dbpath::percentEncode(key);
    // The root is "/.json".
    if (encodedPath.empty())
        encodedPath = "/";

    // The credential is encoded like the path, so a & or # in it cannot end the parameter early.
    QByteArray text = databaseUrl.toUtf8() + QByteArray::fromStdString(encodedPath) +
                      ".json?auth=" + QByteArray::fromStdString(dbpath::percentEncode(apiKey.toStdString()));
    if (!parameters.isEmpty())
        text += '&' + parameters;
    // The text is already encoded; strict parsing makes a malformed base URL invalid instead of
    // repairing it.
    QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString withoutCredentials(const QString& text)
{
    // The value runs to the next parameter, fragment, white space or quote.
    static const QRegularExpression credential(QStringLiteral(R"(([?&](?:auth|key)=)[^&#\s"'<>]*)"));
    QString redacted = text;
    // The captured name stays and only its value goes: "?auth=abc&x=1" becomes "?auth=&x=1".
    return redacted.replace(credential, QStringLiteral("\\1"));
}

bool isHostedDatabase(const QString& databaseUrl)
{
    // Only the host counts, not the port or path.
    return isHostedDatabaseHost(QUrl(databaseUrl).host().toStdString());
}

} // namespace quorvel
