#pragma once

#include <QVariantMap>

class QQmlEngine;

namespace quorvel {

class HomeScreenState;
class ProviderContainer;

// What every program showing the application's screens does, in this order:
// prepareGraphics before the application object exists, prepareQuick on the
// engine once it does.
void prepareGraphics();
void prepareQuick(QQmlEngine& engine);
// The window's required properties: the container and the home screen's
// state, both made before the window and outliving it.
QVariantMap windowProperties(ProviderContainer& container, HomeScreenState& home);

// Reads the command line, then brings up libmpv, reports the database
// configuration and runs one face: the application window, or the headless
// participant. Returns the exit code.
int runApplication(int& argc, char** argv);

} // namespace quorvel
