// How a room of five recovers from two faults, with the application's real
// periods: one guest's link going dead for 60 s while the host pauses and plays
// again, and the host killed outright while the room plays. Every participant
// is `quorvel --headless` in a process of its own against one quorvel-db (its
// default 30 s keep-alive); only the cut-off guest goes through
// quorvel-netimpair. Prints each run, the medians and the floors the periods
// allow. See README.md beside this file.
//
// Usage: quorvel-resilience-bench [--runs 3] [--drill blackhole|handover|both] [--logs DIR] [--clip-size WxH]

#include "db_client.h"
#include "db_server.h"
#include "drill_room.h"
#include "impaired_link.h"
#include "task_wait.h"
#include "video_clips.h"

#include "data/models/database_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

using namespace quorvel;

namespace {

constexpr int roomSize = 5;
// Long enough for the blackhole drill's 80 s of playback, with room to spare.
constexpr int clipSeconds = 300;

// The application's periods these drills run into (see README.md).
constexpr std::int64_t silenceLimitMs = 60'000;
constexpr std::int64_t syncPollMs = 800;
constexpr std::int64_t stampPeriodMs = 10'000;
constexpr std::int64_t hostAbsentAfterMs = 15'000;
constexpr std::int64_t judgePeriodMs = stampPeriodMs / 5;
constexpr std::int64_t heartbeatPeriodMs = 3'000;

// The blackhole drill's script, from the moment the link goes dead.
constexpr std::int64_t blackholeMs = 60'000;
constexpr std::int64_t hostPausesAtMs = 10'000;
constexpr std::int64_t hostPlaysAtMs = 20'000;
// How long the bench looks for the guest back in step, and how often.
constexpr std::int64_t inStepLimitMs = 30'000;
constexpr int statusPollMs = 150;

struct Options {
    int runs = 3;
    bool blackhole = true;
    bool handover = true;
    QString logDir = QStringLiteral("/tmp/quorvel-resilience-bench");
    QString clipSize = QStringLiteral("160x90");
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: quorvel-resilience-bench [--runs K] [--drill blackhole|handover|both] [--logs DIR] "
                         "[--clip-size WxH]\n");
    std::exit(2);
}

Options parse(const QStringList& arguments)
{
    Options options;
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        const auto value = [&] { return ++index < arguments.size() ? arguments[index] : (usage(), QString()); };
        if (argument == u"--runs") {
            options.runs = value().toInt();
        } else if (argument == u"--drill") {
            const QString drill = value();
            if (drill != u"blackhole" && drill != u"handover" && drill != u"both")
                usage();
            options.blackhole = drill != u"handover";
            options.handover = drill != u"blackhole";
        } else if (argument == u"--logs") {
            options.logDir = value();
        } else if (argument == u"--clip-size") {
            options.clipSize = value();
        } else {
            usage();
        }
    }
    if (options.runs < 1)
        usage();
    return options;
}

QStringList memberNames()
{
    QStringList names{QStringLiteral("Host")};
    for (int guest = 1; guest < roomSize; ++guest)
        names << QStringLiteral("Guest%1").arg(guest);
    return names;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

void waitUntil(std::int64_t deadlineMs)
{
    const std::int64_t left = deadlineMs - monotonicMs();
    if (left > 0)
        QTest::qWait(int(left));
}

std::int64_t eventTime(const Json& event)
{
    return event["t"].get<std::int64_t>();
}

// Whether every guest's player reports playing from event `from` on.
bool guestsPlay(DrillRoom& room, const std::vector<std::size_t>& from)
{
    for (int index = 1; index < room.size(); ++index) {
        if (!awaitFrom(room.member(index), from[std::size_t(index)], headlessEvent("playback", {{"playing", true}}),
                       15'000))
            return false;
    }
    return true;
}

std::vector<std::size_t> eventCounts(DrillRoom& room)
{
    std::vector<std::size_t> counts;
    for (int index = 0; index < room.size(); ++index)
        counts.push_back(room.member(index).events().size());
    return counts;
}

// Every "role" event from `from` on, as "NAME became ROLE at +T s" from `originMs`.
QStringList roleChanges(DrillRoom& room, const std::vector<std::size_t>& from, std::int64_t originMs)
{
    QStringList changes;
    for (int index = 0; index < room.size(); ++index) {
        const std::vector<Json>& events = room.member(index).events();
        for (std::size_t i = from[std::size_t(index)]; i < events.size(); ++i) {
            if (events[i].value("event", std::string()) == "role")
                changes << QStringLiteral("%1 became %2 at %3 s")
                               .arg(room.member(index).name(),
                                    QString::fromStdString(events[i]["role"].get<std::string>()))
                               .arg(double(eventTime(events[i]) - originMs) / 1000, 0, 'f', 3);
        }
    }
    return changes;
}

QString ms(const std::optional<std::int64_t>& value)
{
    return value ? QString::number(*value) % u" ms" : QStringLiteral("never");
}

// ---- The cut-off guest ----------------------------------------------------

struct BlackholeRun {
    bool completed = false;
    // The guest's offset from the host 2 s before the link returned.
    std::optional<std::int64_t> aheadBeforeReturnMs;
    // From the blackhole's start: the guest's sync watch gave up its stream
    // and started polling; the host showed the guest absent.
    std::optional<std::int64_t> syncPollingAtMs;
    std::optional<std::int64_t> shownAbsentAtMs;
    // From the link's return: the first state by the host the guest applied,
    // its sync stream open again, the guest back in step (by status), the
    // host no longer showing it absent.
    std::optional<std::int64_t> firstStateMs;
    std::string firstStateCommand;
    std::optional<std::int64_t> streamBackMs;
    std::optional<std::int64_t> inStepMs;
    std::int64_t offsetInStepMs = 0;
    std::optional<std::int64_t> presentAgainMs;
    // From the blackhole's start: when the cut-off guest's tries to take the
    // host role failed (only that reads the room's hostId alone), judging
    // from the stamps it last received.
    std::vector<std::int64_t> takeoverTriesFailedAtMs;
    QStringList notes;
};

BlackholeRun runBlackhole(const DbServer& server, const QString& clip, const QDir& logDir, int run)
{
    BlackholeRun result;
    ImpairedLink link;
    // A perfect link until it goes dead: only the blackhole is measured.
    if (!link.start(server.baseUrl(), {QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("--jitter"),
                                       QStringLiteral("0"), QStringLiteral("--loss"), QStringLiteral("0")})) {
        result.notes << QStringLiteral("quorvel-netimpair did not start");
        return result;
    }
    const QStringList names = memberNames();
    const QString cutName = names.last();
    DrillRoom room(clip);
    if (!room.open(names, server.baseUrl(), {{cutName, link.baseUrl()}})) {
        result.notes << room.lastError();
        return result;
    }
    HeadlessProcess& host = room.member(0);
    HeadlessProcess& cut = room.member(room.size() - 1);

    const std::vector<std::size_t> beforePlay = eventCounts(room);
    if (!room.press(host, true) || !guestsPlay(room, beforePlay)) {
        result.notes << QStringLiteral("the room did not start playing");
        return result;
    }
    // A few heartbeats, so the guest's stream last heard from the host just
    // before the link dies, as it would in a room that plays.
    QTest::qWait(5000);
    if (const auto both = room.statuses(cut, host); !both || !inStep(both->first, both->second))
        result.notes << QStringLiteral("the guest was not in step before the blackhole");

    const std::vector<std::size_t> atStart = eventCounts(room);
    const std::int64_t start = monotonicMs();
    if (!link.setBlackhole(true)) {
        result.notes << QStringLiteral("the blackhole did not start");
        return result;
    }
    waitUntil(start + hostPausesAtMs);
    if (!room.press(host, false))
        result.notes << QStringLiteral("the host's pause was not reported");
    waitUntil(start + hostPlaysAtMs);
    if (!room.press(host, true))
        result.notes << QStringLiteral("the host's play was not reported");
    waitUntil(start + blackholeMs - 2000);
    if (const auto both = room.statuses(cut, host))
        result.aheadBeforeReturnMs = offsetMs(both->first, both->second);
    waitUntil(start + blackholeMs);

    const std::size_t cutFrom = cut.events().size();
    const std::size_t hostFrom = host.events().size();
    const std::int64_t back = monotonicMs();
    if (!link.setBlackhole(false)) {
        result.notes << QStringLiteral("the blackhole did not end");
        return result;
    }
    while (monotonicMs() - back < inStepLimitMs) {
        const auto both = room.statuses(cut, host);
        if (both && inStep(both->first, both->second)) {
            result.inStepMs = both->first.t - back;
            result.offsetInStepMs = offsetMs(both->first, both->second);
            break;
        }
        QTest::qWait(statusPollMs);
    }
    if (const auto state = awaitFrom(cut, cutFrom, headlessEvent("sync", {{"by", "Host"}}), 0)) {
        result.firstStateMs = eventTime(*state) - back;
        result.firstStateCommand = (*state)["command"].get<std::string>();
    }
    // Long enough for the host's next judgement once the guest has stamped again.
    if (const auto present = awaitFrom(host, hostFrom, headlessEvent("absent", {{"names", Json::array()}}), 15'000))
        result.presentAgainMs = eventTime(*present) - back;
    if (const auto absent =
            awaitFrom(host, atStart[0], headlessEvent("absent", {{"names", {cutName.toStdString()}}}), 0))
        result.shownAbsentAtMs = eventTime(*absent) - start;
    const QString syncPath = paths::roomSync(room.roomId());
    if (const auto polling = room.logLineAt(cut, u"Polling démarré: " % syncPath, start))
        result.syncPollingAtMs = *polling - start;
    if (const auto reopened = room.logLineAt(cut, u"SSE connecté: " % syncPath, back))
        result.streamBackMs = *reopened - back;
    for (const std::int64_t failed :
         room.logLinesAt(cut, u"GET " % paths::room(room.roomId()) % u"/hostId", start, monotonicMs()))
        result.takeoverTriesFailedAtMs.push_back(failed - start);
    result.notes << roleChanges(room, atStart, start);
    result.completed = result.inStepMs.has_value();
    room.save(logDir, QStringLiteral("blackhole-run%1").arg(run), start);
    return result;
}

void printBlackhole(std::FILE* out, const BlackholeRun& r, const QString& heading)
{
    std::fprintf(out, "%s\n", qPrintable(heading));
    std::fprintf(out, "  guest ahead of the host 2 s before the return: %s\n", qPrintable(ms(r.aheadBeforeReturnMs)));
    std::fprintf(out,
                 "  after the link died: sync watch polling at %s (log, +-100 ms); host shows the guest absent "
                 "at %s\n",
                 qPrintable(ms(r.syncPollingAtMs)), qPrintable(ms(r.shownAbsentAtMs)));
    std::fprintf(out,
                 "  after the link returned: first state applied %s (%s by Host); back in step %s (offset %lld "
                 "ms); sync stream open again %s; shown present again %s\n",
                 qPrintable(ms(r.firstStateMs)), r.firstStateCommand.empty() ? "none" : r.firstStateCommand.c_str(),
                 qPrintable(ms(r.inStepMs)), static_cast<long long>(r.offsetInStepMs), qPrintable(ms(r.streamBackMs)),
                 qPrintable(ms(r.presentAgainMs)));
    QStringList tries;
    for (const std::int64_t at : r.takeoverTriesFailedAtMs)
        tries << QString::number(at);
    std::fprintf(out, "  the guest's tries to take the host role, failed at (ms after the link died): %s\n",
                 tries.isEmpty() ? "none" : qPrintable(tries.join(u", ")));
    for (const QString& note : r.notes)
        std::fprintf(out, "  note: %s\n", qPrintable(note));
    std::fflush(out);
}

// ---- The host killed --------------------------------------------------------

struct HandoverRun {
    bool completed = false;
    // How old the host's last presence stamp was when it died.
    std::optional<std::int64_t> hostStampAgeMs;
    QString newHost;
    // From the kill.
    std::optional<std::int64_t> roleMs;
    // The first heartbeat by the new host, as seen by the first and by the
    // last of the other guests.
    std::optional<std::int64_t> heartbeatFirstMs;
    std::optional<std::int64_t> heartbeatAllMs;
    QStringList notes;
};

std::optional<std::int64_t> hostStamp(FirebaseRestService& rest, const QString& roomId)
{
    const std::optional<Json> hostId = waitForTask(rest.get(paths::room(roomId) % u"/hostId"));
    const std::optional<Json> stamps = waitForTask(rest.get(paths::roomPresence(roomId)));
    if (!hostId || !hostId->is_string() || !stamps || !stamps->is_object())
        return std::nullopt;
    const auto entry = stamps->find(hostId->get<std::string>());
    if (entry == stamps->end() || !entry->contains("lastSeen"))
        return std::nullopt;
    return (*entry)["lastSeen"].get<std::int64_t>();
}

// How old the host's last stamp is aimed to be at the kill in run `run` of
// `runs`: spread over the stamp period, since that age alone moves the
// handover by up to 10 s, and a fixed moment in the script would always kill
// at the same point of the host's cycle.
std::int64_t aimedStampAgeMs(int run, int runs)
{
    return 500 + std::int64_t(run - 1) * stampPeriodMs / runs;
}

HandoverRun runHandover(const DbServer& server, const QString& clip, const QDir& logDir, int run, int runs)
{
    HandoverRun result;
    DrillRoom room(clip);
    if (!room.open(memberNames(), server.baseUrl())) {
        result.notes << room.lastError();
        return result;
    }
    HeadlessProcess& host = room.member(0);
    const std::vector<std::size_t> beforePlay = eventCounts(room);
    if (!room.press(host, true) || !guestsPlay(room, beforePlay)) {
        result.notes << QStringLiteral("the room did not start playing");
        return result;
    }
    QTest::qWait(5000);
    // The stamps are the database's clock, which is this machine's.
    const std::unique_ptr<FirebaseRestService> rest = restClientFor(server);
    if (const auto stamp = hostStamp(*rest, room.roomId())) {
        std::int64_t wait = aimedStampAgeMs(run, runs) - (QDateTime::currentMSecsSinceEpoch() - *stamp);
        // Past that age already: the same age after the next stamp.
        while (wait < 0)
            wait += stampPeriodMs;
        QTest::qWait(int(wait));
    }

    const std::vector<std::size_t> atKill = eventCounts(room);
    const std::int64_t wallAtKill = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t killed = monotonicMs();
    host.signal(SIGKILL);
    // Read once the host can stamp no more: the age it really had.
    if (const auto stamp = hostStamp(*rest, room.roomId()))
        result.hostStampAgeMs = wallAtKill - *stamp;

    int successor = -1;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            for (int index = 1; index < room.size() && successor < 0; ++index) {
                if (awaitFrom(room.member(index), atKill[std::size_t(index)], headlessEvent("role", {{"role", "host"}}),
                              0))
                    successor = index;
            }
            return successor >= 0;
        },
        60'000));
    if (successor < 0) {
        result.notes << QStringLiteral("nobody took the host role within 60 s");
        result.notes << roleChanges(room, atKill, killed);
        room.save(logDir, QStringLiteral("handover-run%1").arg(run), killed);
        return result;
    }
    HeadlessProcess& newHost = room.member(successor);
    result.newHost = newHost.name();
    result.roleMs =
        eventTime(*awaitFrom(newHost, atKill[std::size_t(successor)], headlessEvent("role", {{"role", "host"}}), 0)) -
        killed;
    for (int index = 1; index < room.size(); ++index) {
        if (index == successor)
            continue;
        const auto heartbeat =
            awaitFrom(room.member(index), atKill[std::size_t(index)],
                      headlessEvent("sync", {{"command", "heartbeat"}, {"by", newHost.name().toStdString()}}), 30'000);
        if (!heartbeat) {
            result.notes << room.member(index).name() % u" saw no heartbeat by " % newHost.name();
            result.heartbeatAllMs.reset();
            break;
        }
        const std::int64_t seen = eventTime(*heartbeat) - killed;
        result.heartbeatFirstMs = std::min(result.heartbeatFirstMs.value_or(seen), seen);
        result.heartbeatAllMs = std::max(result.heartbeatAllMs.value_or(seen), seen);
    }
    // The longest present takes over, and only it.
    const QStringList changes = roleChanges(room, atKill, killed);
    if (changes.size() != 1 || successor != 1)
        result.notes << changes;
    for (int index = 2; index < room.size(); ++index) {
        const auto both = room.statuses(room.member(index), newHost);
        if (!both || !inStep(both->first, both->second))
            result.notes << room.member(index).name() % u" not in step with the new host after the handover";
    }
    result.completed = result.roleMs && result.heartbeatAllMs;
    room.save(logDir, QStringLiteral("handover-run%1").arg(run), killed);
    return result;
}

// The earliest the rules allow for this run: the host is judged absent once
// its last stamp is more than 15 s old; a judgement (every 2 s, and at every
// stamp received) may come up to 2 s after that; its first heartbeat comes
// one period after it takes the role.
QString handoverWindow(const HandoverRun& r)
{
    if (!r.hostStampAgeMs)
        return QStringLiteral("unknown (no stamp read)");
    const std::int64_t earliest = hostAbsentAfterMs - *r.hostStampAgeMs;
    return QStringLiteral("role %1-%2 ms, heartbeat %3-%4 ms")
        .arg(earliest)
        .arg(earliest + judgePeriodMs)
        .arg(earliest + heartbeatPeriodMs)
        .arg(earliest + judgePeriodMs + heartbeatPeriodMs);
}

void printHandover(std::FILE* out, const HandoverRun& r, const QString& heading)
{
    std::fprintf(out, "%s\n", qPrintable(heading));
    std::fprintf(out, "  host's last stamp %s old at the kill; the rules allow: %s\n", qPrintable(ms(r.hostStampAgeMs)),
                 qPrintable(handoverWindow(r)));
    std::fprintf(out,
                 "  after the kill: %s took the role at %s; its first heartbeat seen by the first guest at %s, "
                 "by all at %s\n",
                 r.newHost.isEmpty() ? "nobody" : qPrintable(r.newHost), qPrintable(ms(r.roleMs)),
                 qPrintable(ms(r.heartbeatFirstMs)), qPrintable(ms(r.heartbeatAllMs)));
    for (const QString& note : r.notes)
        std::fprintf(out, "  note: %s\n", qPrintable(note));
    std::fflush(out);
}

// ---- Medians ----------------------------------------------------------------

template <class Run>
QString medianOf(const std::vector<Run>& runs, std::optional<std::int64_t> Run::*field)
{
    std::vector<std::int64_t> values;
    QStringList each;
    for (const Run& run : runs) {
        const std::optional<std::int64_t>& value = run.*field;
        each << (value ? QString::number(*value) : QStringLiteral("-"));
        if (value)
            values.push_back(*value);
    }
    if (values.empty())
        return QStringLiteral("none");
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    const double median = values.size() % 2 ? double(values[middle]) : double(values[middle - 1] + values[middle]) / 2;
    return QStringLiteral("%1 ms (runs: %2; %3 of %4)")
        .arg(median, 0, 'f', 0)
        .arg(each.join(u", "))
        .arg(values.size())
        .arg(runs.size());
}

void printFloors(std::FILE* out, bool blackhole, bool handover)
{
    std::fprintf(out, "floors (from the periods, not measured)\n");
    if (blackhole)
        std::fprintf(out,
                     "  back in step after the return: one request's round trip (a few ms on loopback) and one seek "
                     "at least; at most one sync poll period (%lld ms) more, since the guest's stream, silent since "
                     "before the blackhole, has hit its %lld s silence limit by then (or, if not quite, is still open "
                     "and carries what the link held); the status poll adds up to %d ms to the in-step figure\n",
                     static_cast<long long>(syncPollMs), static_cast<long long>(silenceLimitMs / 1000), statusPollMs);
    if (handover)
        std::fprintf(out,
                     "  new host: judged absent %lld s after its last stamp, which is 0-%lld s old at the kill, so "
                     "%lld-%lld s after the kill; the verdict up to %lld s later (judging period); its first heartbeat "
                     "%lld s after it takes the role. Role: %lld-%lld s; heartbeat seen: %lld-%lld s\n",
                     static_cast<long long>(hostAbsentAfterMs / 1000), static_cast<long long>(stampPeriodMs / 1000),
                     static_cast<long long>((hostAbsentAfterMs - stampPeriodMs) / 1000),
                     static_cast<long long>(hostAbsentAfterMs / 1000), static_cast<long long>(judgePeriodMs / 1000),
                     static_cast<long long>(heartbeatPeriodMs / 1000),
                     static_cast<long long>((hostAbsentAfterMs - stampPeriodMs) / 1000),
                     static_cast<long long>((hostAbsentAfterMs + judgePeriodMs) / 1000),
                     static_cast<long long>((hostAbsentAfterMs - stampPeriodMs + heartbeatPeriodMs) / 1000),
                     static_cast<long long>((hostAbsentAfterMs + judgePeriodMs + heartbeatPeriodMs) / 1000));
    std::fflush(out);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const Options options = parse(app.arguments());
    std::FILE* out = stdout;

    QTemporaryDir dir;
    DbServer server;
    if (!dir.isValid() || !server.start())
        qFatal("cannot start quorvel-db");
    const QDir logDir(options.logDir);
    if (!logDir.mkpath(QStringLiteral(".")))
        qFatal("cannot make %s", qPrintable(options.logDir));
    const QString clip = makeClip(QDir(dir.path()), QStringLiteral("film.mkv"), clipSeconds, options.clipSize);

    std::fprintf(out,
                 "quorvel-resilience-bench: %d cores, N = %d (1 host, %d guests, each a quorvel --headless process), "
                 "%d run(s) per drill, real periods (no QUORVEL_TIME_DIVISOR), quorvel-db at %s with its default "
                 "keep-alive, load %.2f; logs in %s\n",
                 QThread::idealThreadCount(), roomSize, roomSize - 1, options.runs,
                 qPrintable(server.baseUrl().toString()), loadAverage(), qPrintable(options.logDir));
    std::fflush(out);

    std::vector<BlackholeRun> blackholes;
    std::vector<HandoverRun> handovers;
    if (options.blackhole) {
        for (int run = 1; run <= options.runs; ++run) {
            blackholes.push_back(runBlackhole(server, clip, logDir, run));
            printBlackhole(out, blackholes.back(),
                           QStringLiteral("blackhole run %1 (Guest%2 cut off for %3 s; host paused at +%4 s, played "
                                          "at +%5 s), load %6")
                               .arg(run)
                               .arg(roomSize - 1)
                               .arg(blackholeMs / 1000)
                               .arg(hostPausesAtMs / 1000)
                               .arg(hostPlaysAtMs / 1000)
                               .arg(loadAverage(), 0, 'f', 2));
        }
    }
    if (options.handover) {
        for (int run = 1; run <= options.runs; ++run) {
            handovers.push_back(runHandover(server, clip, logDir, run, options.runs));
            printHandover(out, handovers.back(),
                          QStringLiteral("handover run %1 (host killed mid-playback, its last stamp aimed to be "
                                         "%2 ms old), load %3")
                              .arg(run)
                              .arg(aimedStampAgeMs(run, options.runs))
                              .arg(loadAverage(), 0, 'f', 2));
        }
    }

    if (!blackholes.empty()) {
        std::fprintf(out, "blackhole, median of %zu\n", blackholes.size());
        std::fprintf(out, "  first state applied after the return: %s\n",
                     qPrintable(medianOf(blackholes, &BlackholeRun::firstStateMs)));
        std::fprintf(out, "  back in step after the return (target <= 3000 ms): %s\n",
                     qPrintable(medianOf(blackholes, &BlackholeRun::inStepMs)));
        std::fprintf(out, "  sync stream open again after the return: %s\n",
                     qPrintable(medianOf(blackholes, &BlackholeRun::streamBackMs)));
        std::fprintf(out, "  sync watch polling after the link died: %s\n",
                     qPrintable(medianOf(blackholes, &BlackholeRun::syncPollingAtMs)));
    }
    if (!handovers.empty()) {
        std::fprintf(out, "handover, median of %zu\n", handovers.size());
        std::fprintf(out, "  age of the host's last stamp at the kill: %s\n",
                     qPrintable(medianOf(handovers, &HandoverRun::hostStampAgeMs)));
        std::fprintf(out, "  role taken after the kill: %s\n", qPrintable(medianOf(handovers, &HandoverRun::roleMs)));
        std::fprintf(out, "  new host's first heartbeat seen by all (target <= 20000 ms): %s\n",
                     qPrintable(medianOf(handovers, &HandoverRun::heartbeatAllMs)));
    }
    printFloors(out, options.blackhole, options.handover);

    const bool allCompleted =
        std::all_of(blackholes.begin(), blackholes.end(), [](const BlackholeRun& r) { return r.completed; }) &&
        std::all_of(handovers.begin(), handovers.end(), [](const HandoverRun& r) { return r.completed; });
    return allCompleted ? 0 : 1;
}
