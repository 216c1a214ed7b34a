#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::dbpath {

// Limits the database puts on keys and paths.
inline constexpr std::size_t maxKeyBytes = 768;
inline constexpr std::size_t maxPathBytes = 768;
inline constexpr std::size_t maxDepth = 31;

// A key is non-empty, well-formed UTF-8 of at most 768 bytes without . $ # [ ] / or ASCII
// control characters (which also rules out "." and "..").
bool isValidKey(std::string_view key);

// The keys of a "/"-separated path; leading and trailing slashes are ignored,
// so "" and "/" are the root. Empty when any key is invalid (including an
// empty one between two slashes) or the path is too long or too deep.
std::optional<std::vector<std::string>> splitPath(std::string_view path);

// Percent-encodes everything outside RFC 3986's unreserved characters, so a
// key can never add a segment, a query or a fragment to a URL.
std::string percentEncode(std::string_view key);

// Decodes %XX escapes once; empty for a malformed escape. '+' stays '+'.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace quorvel::dbpath
