#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <string_view>

namespace quorvel {

// An instant to the microsecond.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// The farthest a stored instant may lie from the epoch either way: 100,000,000
// days, as in the platforms that write the records. An Instant holds it to the
// microsecond without overflow.
inline constexpr std::chrono::milliseconds maxInstantDistance{8'640'000'000'000'000};

Instant currentInstant();

// Local wall-clock time without zone designator, with three fractional digits,
// or six when the microseconds are not zero: 2025-03-01T14:05:09.120417.
QString formatLocalDateTime(Instant instant);

// Reads the ISO-8601 forms a platform date parser takes: a date alone, or a
// date and a time after "T" or a space, with or without minutes, seconds and
// a fraction (at most six digits are kept), with or without "Z" or an offset.
// Without a zone the time is local. Empty for anything else, for a text
// longer than 100 characters, and for an instant farther than
// maxInstantDistance from the epoch.
std::optional<Instant> parseIsoDateTime(std::string_view text);

} // namespace quorvel
