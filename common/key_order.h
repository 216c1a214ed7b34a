#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::keyOrder {

// The order of keys under orderBy="$key", as the database serves a window and
// its clients trim one: keys that read as 32-bit integers ("7", "-12", "007")
// first, by value, equal values shorter first; then every other key as a
// string.
bool less(std::string_view a, std::string_view b);

// The key as a 32-bit integer: an optional minus, then digits, of which at
// most 10 after any leading zeros ("007" is 7); nothing for any other key.
std::optional<std::int64_t> integerKey(std::string_view key);

} // namespace quorvel::keyOrder
