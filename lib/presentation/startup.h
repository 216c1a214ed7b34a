#pragma once

class QQmlEngine;

namespace quorvel {

// What every program showing the application's screens does, in this order:
// prepareGraphics before the application object exists, prepareQuick on the
// engine once it does.
void prepareGraphics();
void prepareQuick(QQmlEngine& engine);

// Brings up Qt Quick and libmpv, reports the database configuration, shows the
// application window and runs the event loop. Returns the exit code.
int runApplication(int& argc, char** argv);

} // namespace quorvel
