#pragma once

#include <nlohmann/json.hpp>

namespace quorvel {

// The application's JSON value: members keep the order they were written in,
// and integers keep all 64 bits.
using Json = nlohmann::ordered_json;

} // namespace quorvel
