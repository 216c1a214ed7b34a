#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <string_view>

namespace quorvel {

// An instant to the microsecond.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

Instant currentInstant();

// Local wall-clock time without zone designator, with three fractional digits,
// or six when the microseconds are not zero: 2025-03-01T14:05:09.120417.
QString formatLocalDateTime(Instant instant);

// Reads the ISO-8601 forms a platform date parser takes: a date alone, or a
// date and a time after "T" or a space, with or without minutes, seconds and
// a fraction (at most six digits are kept), with or without "Z" or an offset.
// Without a zone the time is local. Empty for anything else.
std::optional<Instant> parseIsoDateTime(std::string_view text);

} // namespace quorvel
