#include "core/database/database_query.h"

#include <QStringBuilder>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

namespace {

// The key as a 32-bit integer: an optional minus, then digits, of which at
// most 10 after any leading zeros ("007" is 7), as the database's clients read
// keys.
std::optional<std::int64_t> integerKey(std::string_view key)
{
    const std::string_view digits = key.starts_with('-') ? key.substr(1) : key;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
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

} // namespace

bool keyOrderLess(std::string_view a, std::string_view b)
{
    const auto aNumber = integerKey(a);
    const auto bNumber = integerKey(b);
    // Equal numbers ("7", "007") go shorter first.
    if (aNumber && bNumber)
        return *aNumber != *bNumber ? *aNumber < *bNumber : a.size() < b.size();
    if (aNumber || bNumber)
        return aNumber.has_value();
    return a < b;
}

QByteArray DatabaseQuery::parameters() const
{
    return QByteArrayLiteral("orderBy=%22%24key%22&limitToLast=") % QByteArray::number(qulonglong(limitToLast));
}

void DatabaseQuery::keepWindow(Json& value) const
{
    if (!value.is_object() || value.size() <= limitToLast)
        return;
    std::vector<std::string> keys;
    keys.reserve(value.size());
    for (const auto& [key, child] : value.items())
        keys.push_back(key);
    // The first keys in order are the ones outside the window.
    const auto outside = keys.begin() + std::ptrdiff_t(keys.size() - limitToLast);
    std::nth_element(keys.begin(), outside, keys.end(),
                     [](const std::string& a, const std::string& b) { return keyOrderLess(a, b); });
    Json window = Json::object();
    for (auto& [key, child] : value.items()) {
        if (!keyOrderLess(key, *outside))
            window[key] = std::move(child);
    }
    value = std::move(window);
}

} // namespace quorvel
