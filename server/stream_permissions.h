#pragma once

#include "database.h"
#include "request_auth.h"

#include <map>
#include <memory>
#include <unordered_map>

namespace quorvel::db {

class OpenStream;
class SecurityRules;

// Whether each open stream may still read what it watches. A grant keeps the
// locations its rule read: a write re-checks only the streams whose grant
// read something at, above or below a location it replaced, so a rule that
// reads no data (`auth != null`) costs writes nothing.
class StreamPermissions final : public ReadGuard {
public:
    StreamPermissions(const SecurityRules& rules, Database& database);
    ~StreamPermissions() override;

    StreamPermissions(const StreamPermissions&) = delete;
    StreamPermissions& operator=(const StreamPermissions&) = delete;

    // Follows a stream its request was allowed to open; false when the rules
    // refuse it after all.
    bool follow(const std::shared_ptr<OpenStream>& stream, const Path& path, const RequestAuth& auth);
    void forget(const OpenStream& stream);

    std::function<void()> afterWrite(const std::vector<Path>& written) override;

private:
    struct Grant {
        std::weak_ptr<OpenStream> stream;
        Path path;
        RequestAuth auth;
        std::vector<std::string> reads; // pathKey() of each location the grant read
    };

    bool grant(const OpenStream* stream, Grant& grant);
    void unindex(const OpenStream* stream, const Grant& grant);

    const SecurityRules& m_rules;
    Database& m_database;
    std::unordered_map<const OpenStream*, Grant> m_grants;
    std::multimap<std::string, const OpenStream*> m_readers; // by location read
};

} // namespace quorvel::db
