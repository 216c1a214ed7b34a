#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// The console log: one call writes its lines to the console at once and
// flushes, so that they interleave correctly with other output. Always on.
class AppLogger {
public:
    AppLogger() = delete;

    // Standard output by default; a face whose standard output is read by
    // programs sends the log to standard error instead.
    static void useStandardError();

    static void info(const QString& message);
    static void warning(const QString& message);
    // `error` and `stackTrace` are text forms; each present one adds a
    // continuation line.
    static void error(const QString& message, const std::optional<QString>& error = std::nullopt,
                      const std::optional<QString>& stackTrace = std::nullopt);
    // A line of the player's own, outside the log's levels, to the same console.
    static void playerLine(const QString& line);
};

} // namespace quorvel
