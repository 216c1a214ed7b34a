/*
 * Reads typed members out of parsed JSON and reports a mismatch as a RecordFormatError. The
 * readers that take a key look it up through memberOrNull, so absent and null share one path to
 * the default. The JSON type is tested before a value is converted, because the library's own
 * conversion would throw its own exception type or, from boolean to number, succeed silently.
 */
#include "data/models/json_fields.h"

#include <cmath>
#include <limits>
#include <string>

namespace quorvel::json_fields {

namespace {

[[noreturn]] void wrongType(const char* key, const Json& value, const char* expected)
{
    throw RecordFormatError(std::string("\"") + key + "\": expected " + expected + ", got " + value.type_name());
}

} // namespace

// The result points into `object`: it is good only while that value lives unchanged.
const Json* memberOrNull(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

const Json& object(const Json& json)
{
    if (!json.is_object())
        throw RecordFormatError(std::string("expected an object, got ") + json.type_name());
    return json;
}

QString text(const Json& object, const char* key)
{
    const Json* value = memberOrNull(object, key);
    if (!value)
        return {};
    if (!value->is_string())
        wrongType(key, *value, "a string");
    return QString::fromStdString(value->get_ref<const std::string&>());
}

bool boolean(const Json& object, const char* key, bool fallback)
{
    const Json* value = memberOrNull(object, key);
    if (!value)
        return fallback;
    if (!value->is_boolean())
        wrongType(key, *value, "a boolean");
    return value->get<bool>();
}

std::int64_t integer(const Json& object, const char* key, std::int64_t fallback)
{
    const Json* value = memberOrNull(object, key);
    if (!value)
        return fallback;
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            wrongType(key, *value, "a 64-bit integer");
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (!value->is_number_float())
        wrongType(key, *value, "a number");
    // 2.9 becomes 2 and -2.9 becomes -2. The range test below is a negated conjunction so that
    // NaN, which fails both comparisons, is refused too; it must precede the cast, which is
    // undefined for a value that does not fit.
    const double truncated = std::trunc(value->get<double>());
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0))
        wrongType(key, *value, "a 64-bit integer");
    return static_cast<std::int64_t>(truncated);
}

std::chrono::microseconds durationInMs(const Json& object, const char* key)
{
    // The conversion to microseconds multiplies by 1000, so the bound is checked first:
    // 9,223,372,036,854,775 ms still fits, one more would overflow.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
    const std::int64_t ms = integer(object, key, 0);
    if (ms > limit || ms < -limit)
        throw RecordFormatError('"' + std::string(key) + "\": out of range");
    return std::chrono::milliseconds(ms);
}

Instant dateTime(const Json& object, const char* key)
{
    const Json* value = memberOrNull(object, key);
    if (!value)
        return currentInstant();
    if (!value->is_string())
        wrongType(key, *value, "a string");
    // Unlike a wrong type, unreadable text is no error, and two reads of such a record give
    // different instants.
    return parseIsoDateTime(value->get_ref<const std::string&>()).value_or(currentInstant());
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace quorvel::json_fields
