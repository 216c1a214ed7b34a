#pragma once

#include <string_view>

namespace quorvel::db {

// Operator messages go to standard error with a timestamp; standard output
// carries only the "listening on" line that scripts wait for.
void logInfo(std::string_view message);
void logError(std::string_view message);

} // namespace quorvel::db
