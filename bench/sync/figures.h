#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <vector>

namespace quorvel {

// p50, p95 and max of a set of samples (nearest rank), in milliseconds.
struct Summary {
    std::size_t count = 0;
    double p50 = 0;
    double p95 = 0;
    double max = 0;
};

Summary summarize(std::vector<double> samples);
double median(std::vector<double> values);

// What one scripted session with a given number of clients measured.
struct SessionFigures {
    int clients = 0;
    Summary commandLatency;
    // From the host's change of the room's speed to each other player's
    // libmpv reporting it; no samples in a room at 1.
    Summary speedLatency;
    // Receivers that never reported the commanded state.
    int commandsMissed = 0;
    Summary startSpread;
    Summary steadyOffset;
    // Jumps of a guest's player while the room plays, from 10 s after a play
    // on: a correction that should have been a change of speed.
    int steadyJumps = 0;
    // None when the late guest never came within 100 ms of the host.
    std::optional<double> joinTime;
    // The floors, measured during the same session, by name, in the same
    // order in every session; with them, how far each client's estimate of
    // the database's clock was off at the end, and the bound it gave itself.
    std::vector<std::pair<QString, Summary>> floors;
    // The 1-minute load average when the session started and ended.
    double loadBefore = 0;
    double loadAfter = 0;
    // CPU used during playback, in cores: the whole bench process and its
    // event-loop thread alone (which every client shares).
    double processCores = 0;
    double eventLoopCores = 0;
    // One line per command and about the late guest, for reading the figures.
    QStringList details;
};

// The median over several runs of the same number of clients, figure by figure.
SessionFigures medianOf(const std::vector<SessionFigures>& runs);

void printFigures(std::FILE* out, const SessionFigures& figures, const QString& heading);

} // namespace quorvel
