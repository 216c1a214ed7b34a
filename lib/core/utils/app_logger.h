#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// The console log: one call writes its lines to standard output at once and
// flushes, so that they interleave correctly with other output. Always on.
class AppLogger {
public:
    AppLogger() = delete;

    static void info(const QString& message);
    static void warning(const QString& message);
    // `error` and `stackTrace` are text forms; each present one adds a
    // continuation line.
    static void error(const QString& message, const std::optional<QString>& error = std::nullopt,
                      const std::optional<QString>& stackTrace = std::nullopt);
};

} // namespace quorvel
