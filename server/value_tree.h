#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::db {

using Json = nlohmann::json;
using Path = std::vector<std::string>;

// One location replaced by a write: `value` in stored form, null deletes.
struct Update {
    Path path;
    Json value;
};

// A body the database refuses; the text becomes the 400 reply's error.
class InvalidData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "/a/b" for {"a","b"} and "" for the root. Keys never contain '/', so the
// keys of a subtree sort into one range: "<key>" itself, then
// ["<key>/", "<key>0") ('0' is the byte after '/').
std::string pathKey(const Path& path);

// As pathKey, but "/" for the root: the form events use.
std::string joinPath(const Path& path);

// True when `ancestor` is `path` or one of its ancestors.
bool isPrefix(const Path& ancestor, const Path& path);

// Turns a written JSON value into its stored form: arrays become objects keyed
// "0", "1"..., nulls and empty objects vanish, {".sv":"timestamp"} becomes
// `nowMs`. `depthLeft` is how many more key levels the location allows.
// Throws InvalidData for bad keys, unknown server values, too deep or too
// long data.
Json normalizeWritten(const Json& value, std::size_t depthLeft, std::int64_t nowMs);

// The stored form as clients read it: objects whose keys are all array
// indices, with more than half of 0..max present, come back as arrays with
// null holes.
Json render(const Json& stored);

// Opaque version tag of a value: "null_etag" for null, otherwise the base64
// SHA-1 of its rendered compact JSON.
std::string etagOf(const Json& stored);

// The database's data held in memory: nested objects whose leaves are
// strings, numbers or booleans. Never holds null, arrays or empty objects.
class ValueTree {
public:
    // The stored value at `path`, or nullptr when absent.
    const Json* find(const Path& path) const;

    // Replaces the value at `path` by `value` (already normalised; null
    // deletes and prunes parents left empty) and returns the old value.
    Json exchange(const Path& path, Json value);

private:
    Json m_root; // null while the database is empty
};

} // namespace quorvel::db
