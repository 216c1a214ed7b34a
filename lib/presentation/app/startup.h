#pragma once

class QQmlEngine;

namespace quorvel {

// What every program showing the application's screens does, in this order:
// prepareGraphics before the application object exists, prepareQuick on the
// engine once it does.
void prepareGraphics();
void prepareQuick(QQmlEngine& engine);

// Reads the command line, then brings up libmpv, reports the database
// configuration and runs one face: the application window, or the headless
// participant. Returns the exit code.
int runApplication(int& argc, char** argv);

} // namespace quorvel
