#pragma once

#include "core/utils/json.h"
#include "data/models/date_time.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace quorvel {

// A stored record whose JSON has a member of the wrong type: the whole read fails.
class RecordFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Member readers shared by the records. An absent member and a JSON null both
// give the default; a member of another JSON type throws RecordFormatError.
namespace json_fields {

// The object itself; anything else is a format error.
const Json& object(const Json& json);

// The member, or null when it is absent or JSON null.
const Json* memberOrNull(const Json& object, const char* key);
QString text(const Json& object, const char* key);
bool boolean(const Json& object, const char* key, bool fallback);
// A number cut towards zero to an integer.
std::int64_t integer(const Json& object, const char* key, std::int64_t fallback);
// A number of milliseconds as microseconds; 0 when absent. One whose
// microseconds would not fit in 64 bits is a format error.
std::chrono::microseconds durationInMs(const Json& object, const char* key);
// A text holding an ISO-8601 date-time; absent, null or unreadable text gives now.
Instant dateTime(const Json& object, const char* key);

std::string utf8(const QString& text);

} // namespace json_fields
} // namespace quorvel
