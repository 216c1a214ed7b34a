#pragma once

#include "common/invite.h"
#include "presentation/screens/home/home_screen_state.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quorvel {

// What the command line asks of this run.
struct LaunchOptions {
    // No window: the participant is driven by JSON lines on the standard streams.
    bool headless = false;
    // Only headless, which is silent unless asked.
    bool audio = false;
    // Only headless: where the playlist's videos are looked for, besides the
    // folder of FICHIER and the saved series folders.
    QStringList folders;
    // A window of its own even when one is open already (headless runs
    // always have their own).
    bool newInstance = false;
    RoomEntryRequest entry;
    std::optional<QString> databaseUrl;
    std::optional<QString> apiKeyFile;
    // An invite's server and key, for this run (--join, --server or the
    // invite alone).
    std::optional<invite::Invite> invite;
};

// A run that ends before it starts: help, version, or a usage error.
struct LaunchExit {
    int code = 0;
    QString standardOutput;
    QString standardError;

    static constexpr int usageErrorCode = 2;
    // The one-line reason, then the usage, on standard error.
    static LaunchExit usageError(const QString& reason);
};

// Reads the program's arguments (the program's name first). An argument that
// begins with "quorvel:" is an invite, never a file; a file:// URL, as file
// managers hand them, is the local file it names.
std::variant<LaunchOptions, LaunchExit> parseLaunchOptions(const QStringList& arguments);

// What --help says, in its order; the manual page is made of the same parts.
struct LaunchHelp {
    struct Row {
        QStringList names; // as typed: -h, --help; FICHIER
        QString value;
        QString text; // its line breaks are the help's own
    };
    QString synopsis;
    QString summary;
    QList<Row> options;
    QList<Row> arguments;
    QString window;
    QString headless;
    QString exitCodes;
};
LaunchHelp launchHelp();

// What --help prints.
QString launchUsage();

// quorvel(1), in man(7) roff.
QString launchManualPage();

} // namespace quorvel
