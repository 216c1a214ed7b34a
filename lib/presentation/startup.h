#pragma once

namespace quorvel {

// Brings up Qt Quick and libmpv, reports the database configuration, shows the
// application window and runs the event loop. Returns the exit code.
int runApplication(int& argc, char** argv);

} // namespace quorvel
