/*
 * Reduces timing samples to a count, a median, a 95th percentile and a maximum, merges the figures
 * of several runs, and prints them. Samples first pass through summarize(), once per measure;
 * medianOf() then folds the runs into one set of figures of the same type, so printFigures() can
 * show a single run or the merged result alike. The functions keep no state between calls, and
 * those that sort work on their own copy, so the caller's order is left alone.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Needs sorted, non-empty input. It returns a value that was really measured, never one in
// between: with 10 samples, 0.95 gives ceil(9.5) = 10, the last one, and 0.50 gives the fifth.
double nearestRank(const std::vector<double>& sorted, double fraction)
{
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    // Ranks count from 1, hence the subtraction; the clamp keeps a fraction of 0 from reaching
    // before the first element.
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

template <class Field>
double medianField(const std::vector<SessionFigures>& runs, Field field)
{
    std::vector<double> values;
    for (const SessionFigures& run : runs)
        values.push_back(field(run));
    return median(std::move(values));
}

// Each percentile is the median of that percentile over the runs.
Summary medianSummary(const std::vector<Summary>& runs)
{
    Summary result;
    std::vector<double> p50s;
    std::vector<double> p95s;
    std::vector<double> maxima;
    for (const Summary& run : runs) {
        // Counts add up where the other fields take medians: three runs of 40 samples show 120.
        result.count += run.count;
        p50s.push_back(run.p50);
        p95s.push_back(run.p95);
        maxima.push_back(run.max);
    }
    result.p50 = median(std::move(p50s));
    result.p95 = median(std::move(p95s));
    result.max = median(std::move(maxima));
    return result;
}

template <class Pick>
Summary medianSummary(const std::vector<SessionFigures>& runs, Pick pick)
{
    std::vector<Summary> picked;
    for (const SessionFigures& run : runs)
        picked.push_back(pick(run));
    return medianSummary(picked);
}

QByteArray summaryText(const Summary& summary)
{
    // Keeps a measure without samples from reading as a latency of zero.
    if (summary.count == 0)
        return "no samples";
    return QString::asprintf("p50 %7.1f  p95 %7.1f  max %7.1f ms  (%zu samples)", summary.p50, summary.p95, summary.max,
                             summary.count)
        .toUtf8();
}

} // namespace

// The mean of the two middle values for an even count: 1, 2, 3, 10 gives 2.5. No values give 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Summary summarize(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    return {samples.size(), nearestRank(samples, 0.50), nearestRank(samples, 0.95), samples.back()};
}

SessionFigures medianOf(const std::vector<SessionFigures>& runs)
{
    SessionFigures result;
    if (runs.empty())
        return result;
    // Taken from the first run alone, so the runs merged here should share one client count.
    result.clients = runs.front().clients;
    for (Summary SessionFigures::*member : {&SessionFigures::commandLatency, &SessionFigures::speedLatency,
                                            &SessionFigures::startSpread, &SessionFigures::steadyOffset})
        result.*member = medianSummary(runs, [&](const SessionFigures& run) { return run.*member; });
    // Floors are matched by position and named after the first run, so every run must list them in
    // the same order. A run with fewer makes at() throw.
    for (std::size_t floor = 0; floor < runs.front().floors.size(); ++floor)
        result.floors.emplace_back(
            runs.front().floors[floor].first,
            medianSummary(runs, [&](const SessionFigures& run) { return run.floors.at(floor).second; }));
    std::vector<double> joinTimes;
    for (const SessionFigures& run : runs) {
        // Misses and jumps are totals over all runs, so a single bad run stays visible.
        result.commandsMissed += run.commandsMissed;
        result.steadyJumps += run.steadyJumps;
        if (run.joinTime)
            joinTimes.push_back(*run.joinTime);
    }
    // A run whose late guest never came in step counts as the slowest.
    if (joinTimes.size() * 2 > runs.size())
        result.joinTime = median(joinTimes);
    // The only detail line of the result: those of the single runs are not carried over.
    result.details << QStringLiteral("late guest in step in %1 of %2 runs").arg(joinTimes.size()).arg(runs.size());
    result.loadBefore = medianField(runs, [](const SessionFigures& run) { return run.loadBefore; });
    result.loadAfter = medianField(runs, [](const SessionFigures& run) { return run.loadAfter; });
    result.processCores = medianField(runs, [](const SessionFigures& run) { return run.processCores; });
    result.eventLoopCores = medianField(runs, [](const SessionFigures& run) { return run.eventLoopCores; });
    return result;
}

void printFigures(std::FILE* out, const SessionFigures& figures, const QString& heading)
{
    const QByteArray joinTime =
        figures.joinTime ? QString::asprintf("%7.1f ms", *figures.joinTime).toUtf8() : QByteArray("not reached");
    std::fprintf(out,
                 "%s\n"
                 "  command latency   %s, %d missed\n"
                 "  start spread      %s\n"
                 "  steady offset     %s, %d jumps after the first 10 s of a play\n"
                 "  join time         %s\n",
                 heading.toUtf8().constData(), summaryText(figures.commandLatency).constData(), figures.commandsMissed,
                 summaryText(figures.startSpread).constData(), summaryText(figures.steadyOffset).constData(),
                 figures.steadyJumps, joinTime.constData());
    // Left out entirely when no speed change was sampled, unlike the measures above, which then
    // say "no samples".
    if (figures.speedLatency.count > 0)
        std::fprintf(out, "  speed latency     %s\n", summaryText(figures.speedLatency).constData());
    for (const auto& [name, summary] : figures.floors)
        std::fprintf(out, "  floor: %-16s %s\n", name.toUtf8().constData(), summaryText(summary).constData());
    std::fprintf(out, "  load %.2f -> %.2f; bench CPU %.2f cores, of which event loop %.2f\n", figures.loadBefore,
                 figures.loadAfter, figures.processCores, figures.eventLoopCores);
    for (const QString& line : figures.details)
        std::fprintf(out, "    %s\n", line.toUtf8().constData());
    std::fflush(out);
}

} // namespace quorvel
