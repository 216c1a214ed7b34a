#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quorvel {

// Builds "{databaseUrl}/{path}.json?auth={apiKey}" with every path segment
// percent-encoded, so outside input (a typed room code, say) can neither add a
// segment nor a query or fragment; `parameters` (already encoded) follow the
// key. Empty when the path has a segment the database forbids (empty, ".",
// "..", or holding . $ # [ ] / or a control character): such a path must
// never reach a request.
std::optional<QUrl> buildDatabaseUrl(const QString& databaseUrl, const QString& path, const QString& apiKey,
                                     const QByteArray& parameters = {});

// The text with the value of every `auth` and `key` query parameter left out,
// so that error texts naming a request URL (of the database, or of the
// sign-in service) can be logged without the API key or an ID token.
QString withoutCredentials(const QString& text);

// True when the base URL names a database of the hosted service, which takes
// a signed-in user's ID token as `auth` rather than the key itself.
bool isHostedDatabase(const QString& databaseUrl);

} // namespace quorvel
