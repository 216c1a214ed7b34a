#pragma once

#include "config/database_config.h"

#include <optional>

namespace quorvel {

// The database chosen in the application, kept in the user's settings
// (QSettings of the application's organisation and name) from one run to
// the next.
namespace savedServer {

// Nothing when none was saved, or when what was saved is no database URL.
std::optional<DatabaseServer> load();
// The settings file holds the key: it is made readable by its owner alone.
// False when it could not be written.
bool save(const DatabaseServer& server);

} // namespace savedServer

} // namespace quorvel
