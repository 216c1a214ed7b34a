#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quorvel {

// Builds "{databaseUrl}/{path}.json?auth={apiKey}" with every path segment
// percent-encoded, so outside input (a typed room code, say) can neither add a
// segment nor a query or fragment. Empty when the path has a segment the
// database forbids (empty, ".", "..", or holding . $ # [ ] / or a control
// character): such a path must never reach a request.
std::optional<QUrl> buildDatabaseUrl(const QString& databaseUrl, const QString& path, const QString& apiKey);

// The text with the value of every `auth` query parameter left out, so that
// error texts naming a request URL can be logged without the API key.
QString withoutAuthValue(const QString& text);

} // namespace quorvel
