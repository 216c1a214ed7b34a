#pragma once

#include "figures.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>

namespace quorvel {

// The scripted session's moments, counted from the host's first play.
struct SessionScript {
    std::chrono::milliseconds guestPauses{20'000};
    std::chrono::milliseconds hostPlaysAgain{25'000};
    // The room holds at most 10: one early guest makes way for the late one.
    std::chrono::milliseconds guestLeaves{55'000};
    std::chrono::milliseconds lateGuestJoins{60'000};
    std::chrono::milliseconds end{90'000};
    // Development runs shrink every moment by this factor; reported figures
    // come from the full script (1).
    double scale = 1.0;
};

struct SessionSetup {
    // Where the clients reach quorvel-db.
    QUrl databaseUrl;
    // quorvel-db itself when databaseUrl goes through an impaired link: the
    // request floors are then measured both ways.
    QUrl directDatabaseUrl;
    QString clip;
    SessionScript script;
    // The clients' wall clocks are spread evenly over ± this, the host's the
    // furthest behind: what the database's clock must make up for.
    std::chrono::milliseconds skew{0};
    // The room's speed, set by the host before its first play.
    double speed = 1.0;
};

// Runs the script with `clients` clients in the room (the host, the early
// guests and, from the late join on, the late guest in place of one who left)
// and reads the measures off the players' reports.
QCoro::Task<SessionFigures> runSession(SessionSetup setup, int clients);

} // namespace quorvel
