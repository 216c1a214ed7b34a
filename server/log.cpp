/*
 * Writes operator messages to standard error, one call per message. Both public functions pass a
 * fixed level word to a shared writer, which puts the UTC time in front.
 */
#include "log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quorvel::db {
namespace {
void write(std::string_view level, std::string_view message)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The part below a second, which strftime cannot print: 1700000000042 leaves 42, padded to
    // 042.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    // A string_view need not end in a null byte, so its length goes along as the precision.
    std::fprintf(stderr, "%s.%03lldZ %.*s %.*s\n", stamp, static_cast<long long>(millis),
                 static_cast<int>(level.size()), level.data(), static_cast<int>(message.size()), message.data());
}
} // namespace

void logInfo(std::string_view message)
{
    write("info", message);
}

void logError(std::string_view message)
{
    write("error", message);
}

} // namespace quorvel::db
