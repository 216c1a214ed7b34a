#pragma once

#include "core/utils/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Collects the bytes of an event stream and cuts them into event blocks.
// Bytes are decoded as UTF-8 as they come, so a character split between two
// chunks is joined; blocks end at a blank line written as two line feeds
// (a stream that ends its lines with CR LF therefore never completes a block).
class EventStreamBuffer {
public:
    // The longest event block taken, in characters: no record the client
    // reads comes near it, and a server (or anyone on a plain-http path) that
    // sends one endless event must not grow the client without bound.
    static constexpr qsizetype maxEventSize = qsizetype{32} << 20;

    // The blocks completed by this chunk, in order; the rest stays buffered.
    // Throws std::runtime_error when the bytes are not valid UTF-8, or when a
    // block, complete or not, is longer than maxEventSize: the stream is then
    // broken.
    std::vector<QString> feed(QByteArrayView chunk);

private:
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_pending;
    // Where the search for the next separator resumes, so a long block that
    // arrives in many chunks is not scanned again from its start.
    qsizetype m_scanFrom = 0;
};

// A change the database reports on a watched location: "put" replaces the
// value at `path`, "patch" replaces the named children of the value at `path`.
struct DatabaseEvent {
    enum class Kind { Put, Patch };

    Kind kind;
    // Keys below the watched location; empty for the location itself.
    std::vector<std::string> path;
    // For a patch, always an object.
    Json data;
};

// The database change carried by one event block, or nothing for a block to
// ignore: another event type (keep-alive, cancel, ...), missing or "null"
// data, data that is not a JSON object, or an object without a text "path"
// and a "data" member (or, for a patch, with non-object data).
std::optional<DatabaseEvent> parseEventBlock(const QString& block);

// True for the database's notice that the credential the stream was opened
// with is no longer valid (an expired ID token): the stream then ends, and
// only a stream opened with a fresh token goes on.
bool revokesCredential(const QString& block);

// The response header in which quorvel-db gives its streams' keep-alive
// period, in milliseconds; other servers do not send it.
inline constexpr char keepAlivePeriodHeader[] = "X-Keep-Alive-Ms";
// The hosted database sends a keep-alive every 30 s, and says nothing of it.
inline constexpr std::chrono::milliseconds hostedKeepAlivePeriod = std::chrono::seconds(30);

// The period a keep-alive header value gives; nothing unless it is a positive
// whole number of milliseconds.
std::optional<std::chrono::milliseconds> keepAlivePeriodOf(const QByteArray& header);

// How long an open stream may receive nothing before it is taken for dead:
// one and a half keep-alive periods where the period is known, so that one
// late keep-alive is no failure and a dead link is found within a period
// after it should have spoken; `fallback` otherwise.
std::chrono::milliseconds streamSilenceLimitFor(std::optional<std::chrono::milliseconds> keepAlivePeriod,
                                                std::chrono::milliseconds fallback);

// The keys of an event's "/"-separated path; empty segments are skipped, so
// "/" is the watched location itself.
std::vector<std::string> eventPathKeys(std::string_view path);

} // namespace quorvel
