/*
 * Turns the bytes of an event stream into typed database changes in two stages.
 * EventStreamBuffer::feed is the stage with state: it decodes each chunk, appends it to the
 * pending text and hands back the blocks that are now whole. The functions below it keep no state.
 * parseEventBlock and revokesCredential both read a block through readFields, so they agree on
 * what its type is, and a block neither knows yields nothing rather than an error.
 */
#include "core/database/event_stream.h"

#include <QList>

#include <algorithm>
#include <stdexcept>

namespace quorvel {

std::vector<QString> EventStreamBuffer::feed(QByteArrayView chunk)
{
    m_pending += m_decoder.decode(chunk);
    if (m_decoder.hasError())
        throw std::runtime_error("Malformed UTF-8 in the event stream");

    std::vector<QString> blocks;
    qsizetype start = 0;
    // With "ab\n" left over from the last chunk, m_scanFrom is 2, so a chunk that starts with "\n"
    // completes the separator at index 2.
    qsizetype separator = m_pending.indexOf(u"\n\n", m_scanFrom);
    while (separator >= 0) {
        if (separator - start > maxEventSize)
            throw std::runtime_error("Event stream: an event larger than 32 MiB");
        blocks.push_back(m_pending.sliced(start, separator - start));
        start = separator + 2;
        separator = m_pending.indexOf(u"\n\n", start);
    }
    m_pending.remove(0, start);
    if (m_pending.size() > maxEventSize)
        throw std::runtime_error("Event stream: an event larger than 32 MiB");
    // A separator may straddle this chunk and the next one.
    m_scanFrom = qMax<qsizetype>(0, m_pending.size() - 1);
    return blocks;
}

namespace {

struct EventFields {
    std::optional<QString> type;
    std::optional<QString> data;
};

// A later line of the same field replaces the earlier one; lines that start
// otherwise (comments, id, retry, leading spaces) are ignored.
EventFields readFields(const QString& block)
{
    EventFields fields;
    for (const QStringView line : QStringView(block).split(u'\n')) {
        if (line.startsWith(u"event:"))
            fields.type = line.sliced(6).trimmed().toString();
        else if (line.startsWith(u"data:"))
            fields.data = line.sliced(5).trimmed().toString();
    }
    return fields;
}

} // namespace

std::vector<std::string> eventPathKeys(std::string_view path)
{
    // For "/a//b" the slashes at 0, 2 and 3 give the key "a" and two empty segments, which are
    // skipped. No slash follows "b", so the end is clamped to the size, 5; start becomes 6 and the
    // loop ends.
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            keys.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return keys;
}

std::optional<std::chrono::milliseconds> keepAlivePeriodOf(const QByteArray& header)
{
    bool ok = false;
    const qint64 milliseconds = header.trimmed().toLongLong(&ok);
    // Beyond an hour it is no keep-alive a watchdog could wait for.
    if (!ok || milliseconds <= 0 || milliseconds > 3'600'000)
        return std::nullopt;
    return std::chrono::milliseconds(milliseconds);
}

std::chrono::milliseconds streamSilenceLimitFor(std::optional<std::chrono::milliseconds> keepAlivePeriod,
                                                std::chrono::milliseconds fallback)
{
    // Multiplying before dividing keeps the half: 30000 ms gives 45000 ms.
    return keepAlivePeriod ? *keepAlivePeriod * 3 / 2 : fallback;
}

bool revokesCredential(const QString& block)
{
    return readFields(block).type == u"auth_revoked";
}

std::optional<DatabaseEvent> parseEventBlock(const QString& block)
{
    const EventFields fields = readFields(block);
    if (!fields.type || !fields.data || *fields.data == u"null")
        return std::nullopt;

    DatabaseEvent::Kind kind;
    if (*fields.type == u"put")
        kind = DatabaseEvent::Kind::Put;
    else if (*fields.type == u"patch")
        kind = DatabaseEvent::Kind::Patch;
    else
        return std::nullopt;

    Json object = Json::parse(fields.data->toStdString(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    const auto path = object.find("path");
    const auto data = object.find("data");
    if (path == object.end() || !path->is_string() || data == object.end())
        return std::nullopt;
    // A put may carry any value here, even a null "data" member; only a patch needs named
    // children.
    if (kind == DatabaseEvent::Kind::Patch && !data->is_object())
        return std::nullopt;
    return DatabaseEvent{kind, eventPathKeys(path->get<std::string>()), std::move(*data)};
}

} // namespace quorvel
