/*
 * Keeps one room's unsent chat lines in the settings as a single JSON text under one key. Saving
 * rewrites the whole array from the outbox's entries, and loading parses it back in the same
 * order. Both keep a flag on whether the key may hold anything, so that a room with nothing
 * waiting costs no settings access on save.
 */
#include "data/services/chat_outbox_store.h"

#include "core/errors/app_exception.h"
#include "core/utils/app_logger.h"
#include "core/utils/json.h"

#include <QSettings>
#include <QUrl>

#include <chrono>
#include <memory>

namespace quorvel {

using namespace std::chrono;

namespace {

std::unique_ptr<QSettings> openSettings(const QString& file)
{
    return file.isEmpty() ? std::make_unique<QSettings>() : std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace

ChatOutboxStore::ChatOutboxStore(QString settingsFile, const QString& databaseUrl, const QString& roomId)
    // A URL's slashes would make groups of the key: it goes in percent-encoded.
    : m_settingsFile(std::move(settingsFile)),
      m_key(u"chatOutbox/" % QString::fromLatin1(QUrl::toPercentEncoding(databaseUrl)) % u'/' % roomId)
{}

QList<OutboxEntry> ChatOutboxStore::load()
{
    const auto settings = openSettings(m_settingsFile);
    const QString text = settings->value(m_key).toString();
    // Taken from the raw text, before parsing: text that turns out unreadable still counts as
    // held, so a later save with no lines removes it.
    m_holdsLines = !text.isEmpty();
    QList<OutboxEntry> entries;
    if (text.isEmpty())
        return entries;
    try {
        const Json kept = Json::parse(text.toStdString());
        for (const Json& line : kept) {
            OutboxEntry entry{.message = ChatMessageModel::fromJson(line.at("message")),
                              .state = OutboxEntry::State::Pending,
                              .failure = {},
                              .saidAt = Instant(milliseconds(line.at("saidAt").get<std::int64_t>()))};
            // The state is not stored as such: a line with a "failure" member comes back as
            // Failed, even when its reason is empty, and one without it as Pending.
            if (const auto failure = line.find("failure"); failure != line.end()) {
                entry.state = OutboxEntry::State::Failed;
                entry.failure = QString::fromStdString(failure->get<std::string>());
            }
            entries.append(std::move(entry));
        }
    } catch (...) {
        AppLogger::error(u"load chat outbox " % m_key, exceptionText(std::current_exception()));
    }
    return entries;
}

void ChatOutboxStore::save(const QList<OutboxEntry>& entries)
{
    Json kept = Json::array();
    for (const OutboxEntry& entry : entries) {
        if (entry.state != OutboxEntry::State::Pending && entry.state != OutboxEntry::State::Failed)
            continue;
        Json line = {{"message", entry.message.toJson()},
                     {"saidAt", floor<milliseconds>(entry.saidAt).time_since_epoch().count()}};
        if (entry.state == OutboxEntry::State::Failed)
            line["failure"] = entry.failure.toStdString();
        kept.push_back(std::move(line));
    }
    // The flag starts out true, so an empty save before any load still goes on and clears what an
    // earlier run left.
    if (kept.empty() && !m_holdsLines)
        return;
    const auto settings = openSettings(m_settingsFile);
    if (kept.empty())
        settings->remove(m_key);
    else
        settings->setValue(m_key, QString::fromStdString(kept.dump()));
    // Writes out now instead of at some later moment, so that the status read below covers this
    // change.
    settings->sync();
    m_holdsLines = !kept.empty();
    if (settings->status() != QSettings::NoError)
        AppLogger::error(u"save chat outbox " % m_key);
}

} // namespace quorvel
