/*
 * Ranks two keys by trying to read each as a 32-bit integer, then comparing values, kinds or plain
 * bytes depending on what could be read; no state is kept between calls.
 */
#include "common/key_order.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace quorvel::keyOrder {

std::optional<std::int64_t> integerKey(std::string_view key)
{
    const std::string_view digits = key.starts_with('-') ? key.substr(1) : key;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    // Ten digits are enough for 2147483648 and cannot overflow 64 bits, so the from_chars result
    // needs no check; zeros alone, as in "000", leave nothing here and the value stays 0.
    if (significant.size() > 10)
        return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(significant.data(), significant.data() + significant.size(), value);
    if (key.starts_with('-'))
        value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return value;
}

bool less(std::string_view a, std::string_view b)
{
    const auto aNumber = integerKey(a);
    const auto bNumber = integerKey(b);
    if (aNumber && bNumber)
        return *aNumber != *bNumber ? *aNumber < *bNumber : a.size() < b.size();
    if (aNumber || bNumber)
        return aNumber.has_value();
    return a < b;
}

} // namespace quorvel::keyOrder
