#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quorvel {

// The application's JSON value: keeps members in the order written and holds
// 64-bit integers exactly.
using Json = nlohmann::ordered_json;

// Compact JSON text (no spaces or line breaks) with non-ASCII characters left
// unescaped. Throws for a value that JSON cannot carry: a text that is not
// valid UTF-8, or a number that is not finite (which would otherwise be
// written as null and silently delete data).
std::string encodeJson(const Json& value);

} // namespace quorvel
