#include "stream_permissions.h"

#include "event_stream.h"
#include "rules/security_rules.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace quorvel::db {
namespace {

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

StreamPermissions::StreamPermissions(const SecurityRules& rules, Database& database)
    : m_rules(rules), m_database(database)
{
    m_database.setReadGuard(this);
}

StreamPermissions::~StreamPermissions()
{
    m_database.setReadGuard(nullptr);
}

bool StreamPermissions::follow(const std::shared_ptr<OpenStream>& stream, const Path& path, const RequestAuth& auth)
{
    Grant candidate{stream, path, auth, {}};
    if (!grant(stream.get(), candidate))
        return false;
    m_grants.insert_or_assign(stream.get(), std::move(candidate));
    return true;
}

void StreamPermissions::forget(const OpenStream& stream)
{
    const auto found = m_grants.find(&stream);
    if (found == m_grants.end())
        return;
    unindex(found->first, found->second);
    m_grants.erase(found);
}

// Evaluates the grant again as the tree is now, and indexes what it read.
bool StreamPermissions::grant(const OpenStream* stream, Grant& grant)
{
    std::vector<Path> reads;
    if (!m_rules.canRead(grant.path, grant.auth, nowMs(), m_database.tree(), &reads))
        return false;
    grant.reads.clear();
    for (const Path& read : reads)
        grant.reads.push_back(pathKey(read));
    std::sort(grant.reads.begin(), grant.reads.end());
    grant.reads.erase(std::unique(grant.reads.begin(), grant.reads.end()), grant.reads.end());
    for (const std::string& read : grant.reads)
        m_readers.emplace(read, stream);
    return true;
}

void StreamPermissions::unindex(const OpenStream* stream, const Grant& grant)
{
    for (const std::string& read : grant.reads) {
        auto [first, last] = m_readers.equal_range(read);
        for (auto it = first; it != last; ++it) {
            if (it->second == stream) {
                m_readers.erase(it);
                break;
            }
        }
    }
}

std::function<void()> StreamPermissions::afterWrite(const std::vector<Path>& written)
{
    // A location read is affected by a write at, above or below it.
    std::set<const OpenStream*> affected;
    const auto collect = [&](auto first, auto last) {
        for (auto it = first; it != last; ++it)
            affected.insert(it->second);
    };
    for (const Path& path : written) {
        std::string key;
        for (std::size_t depth = 0;; ++depth) {
            const auto [first, last] = m_readers.equal_range(key);
            collect(first, last);
            if (depth == path.size())
                break;
            key += '/' + path[depth];
        }
        collect(m_readers.lower_bound(key + '/'), m_readers.lower_bound(key + '0'));
    }

    std::vector<std::weak_ptr<OpenStream>> revoked;
    for (const OpenStream* stream : affected) {
        Grant& grant = m_grants.at(stream);
        unindex(stream, grant);
        if (!this->grant(stream, grant)) {
            revoked.push_back(grant.stream);
            m_grants.erase(stream);
        }
    }
    if (revoked.empty())
        return {};
    return [revoked = std::move(revoked)] {
        for (const auto& weak : revoked)
            if (const auto stream = weak.lock())
                stream->revoke();
    };
}

} // namespace quorvel::db
