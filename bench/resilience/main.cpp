// How a room of five recovers from faults, with the application's real
// periods: one guest's link going dead for 60 s while the host pauses and plays
// again (a link that holds what is sent meanwhile); the same through a link
// that drops it, for 20, 45 and 90 s; the host killed outright while the room
// plays; and the host cut off for 60 s by a dropping link, coming back. Every
// participant is `quorvel --headless` in a process of its own against one
// quorvel-db (its default 30 s keep-alive); only the cut-off member goes
// through quorvel-netimpair. Prints each run, the medians and the floors the
// periods allow. See README.md beside this file.
//
// Usage: quorvel-resilience-bench [--runs 3] [--drill blackhole|dropout|handover|return|both|all|drift] [--logs DIR]
//                                 [--clip-size WxH] [--drift-guests N] [--drift-after S]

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
#include <numeric>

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

// A cut-off guest's script, from the moment the link goes dead: how long it
// stays dead, when the host pauses and plays again meanwhile, what the link
// does with what is sent across it, and how close the guest must come to the
// host to count as back in step.
struct Outage {
    std::int64_t lengthMs;
    std::int64_t hostPausesAtMs;
    std::int64_t hostPlaysAtMs;
    ImpairedLink::Blackhole kind;
    std::int64_t inStepWithinMs;
};
constexpr Outage heldOutage{60'000, 10'000, 20'000, ImpairedLink::Blackhole::Holding, 1000};
// Blips shorter than a request's time limit, whose pause leaves the guest
// less ahead than the 2 s beyond which it jumps; then just under the silence
// limit, and well beyond it. In step within 300 ms, as the drills ask: a gap
// of a second left to the speed's correction would pass 1,000 ms at once.
constexpr Outage droppedOutages[] = {{2'000, 400, 1'400, ImpairedLink::Blackhole::Dropping, 300},
                                     {5'000, 1'000, 2'500, ImpairedLink::Blackhole::Dropping, 300},
                                     {5'800, 1'000, 3'000, ImpairedLink::Blackhole::Dropping, 300},
                                     {20'000, 5'000, 10'000, ImpairedLink::Blackhole::Dropping, 300},
                                     {45'000, 10'000, 20'000, ImpairedLink::Blackhole::Dropping, 300},
                                     {90'000, 10'000, 20'000, ImpairedLink::Blackhole::Dropping, 300}};
// The returning host's script: cut off this long; the new host seeks this far
// ahead as soon as it has the role.
constexpr std::int64_t hostCutOffMs = 60'000;
constexpr int newHostSeeksAheadS = 30;
// How long the bench looks for the guest back in step, and how often.
constexpr std::int64_t inStepLimitMs = 30'000;
constexpr int statusPollMs = 150;

struct Options {
    int runs = 3;
    bool blackhole = true;
    bool dropout = true;
    bool handover = true;
    bool hostReturns = true;
    bool drift = false;
    // Guests beside the host in the drift drill: the room's ten at most.
    int driftGuests = 2;
    // How long the room plays before the drift is sampled: the database
    // clock's first probes are all taken as a member joins, and it probes
    // again every 30 s.
    int driftAfterS = 10;
    QString logDir = QStringLiteral("/tmp/quorvel-resilience-bench");
    QString clipSize = QStringLiteral("160x90");
};

[[noreturn]] void usage()
{
    std::fprintf(
        stderr, "usage: quorvel-resilience-bench [--runs K] [--drill blackhole|dropout|handover|return|both|all|drift] "
                "[--logs DIR] [--clip-size WxH] [--drift-guests N] [--drift-after S]\n");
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
            const QStringList drills{QStringLiteral("blackhole"), QStringLiteral("dropout"), QStringLiteral("handover"),
                                     QStringLiteral("return"),    QStringLiteral("both"),    QStringLiteral("all"),
                                     QStringLiteral("drift")};
            if (!drills.contains(drill))
                usage();
            // "both": the two drills there were before the dropping link.
            options.blackhole = drill == u"blackhole" || drill == u"both" || drill == u"all";
            options.dropout = drill == u"dropout" || drill == u"all";
            options.handover = drill == u"handover" || drill == u"both" || drill == u"all";
            options.hostReturns = drill == u"return" || drill == u"all";
            options.drift = drill == u"drift";
        } else if (argument == u"--logs") {
            options.logDir = value();
        } else if (argument == u"--clip-size") {
            options.clipSize = value();
        } else if (argument == u"--drift-guests") {
            options.driftGuests = value().toInt();
        } else if (argument == u"--drift-after") {
            options.driftAfterS = value().toInt();
        } else {
            usage();
        }
    }
    if (options.runs < 1 || options.driftGuests < 1 || options.driftGuests > 9 || options.driftAfterS < 0)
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
    // The guest's offset from the host 2 s (a quarter of a shorter outage)
    // before the link returned.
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
    // "absent" events of the cut-off guest that named someone: every other
    // member's link stayed up.
    int falseAbsences = 0;
    QStringList notes;
};

// How many "absent" events of `member` from `from` on named someone.
int absencesCalled(HeadlessProcess& member, std::size_t from)
{
    const std::vector<Json>& events = member.events();
    return int(
        std::count_if(events.begin() + std::ptrdiff_t(std::min(from, events.size())), events.end(), [](const Json& e) {
            return e.value("event", std::string()) == "absent" && !e.value("names", Json::array()).empty();
        }));
}

BlackholeRun runBlackhole(const DbServer& server, const QString& clip, const QDir& logDir, int run,
                          const Outage& outage)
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
    if (!link.setBlackhole(true, outage.kind)) {
        result.notes << QStringLiteral("the blackhole did not start");
        return result;
    }
    waitUntil(start + outage.hostPausesAtMs);
    if (!room.press(host, false))
        result.notes << QStringLiteral("the host's pause was not reported");
    waitUntil(start + outage.hostPlaysAtMs);
    if (!room.press(host, true))
        result.notes << QStringLiteral("the host's play was not reported");
    waitUntil(start + outage.lengthMs - std::min<std::int64_t>(2000, outage.lengthMs / 4));
    if (const auto both = room.statuses(cut, host))
        result.aheadBeforeReturnMs = offsetMs(both->first, both->second);
    waitUntil(start + outage.lengthMs);

    const std::size_t cutFrom = cut.events().size();
    const std::size_t hostFrom = host.events().size();
    const std::int64_t back = monotonicMs();
    if (!link.setBlackhole(false)) {
        result.notes << QStringLiteral("the blackhole did not end");
        return result;
    }
    while (monotonicMs() - back < inStepLimitMs) {
        const auto both = room.statuses(cut, host);
        if (both && inStep(both->first, both->second, outage.inStepWithinMs)) {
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
    result.falseAbsences = absencesCalled(cut, atStart.back());
    result.notes << roleChanges(room, atStart, start);
    result.completed = result.inStepMs.has_value();
    room.save(logDir,
              QStringLiteral("%1%2s-run%3")
                  .arg(outage.kind == ImpairedLink::Blackhole::Holding ? QStringLiteral("blackhole")
                                                                       : QStringLiteral("dropout"))
                  .arg(outage.lengthMs / 1000)
                  .arg(run),
              start);
    return result;
}

void printBlackhole(std::FILE* out, const BlackholeRun& r, const QString& heading)
{
    std::fprintf(out, "%s\n", qPrintable(heading));
    std::fprintf(out, "  guest ahead of the host shortly before the return: %s\n",
                 qPrintable(ms(r.aheadBeforeReturnMs)));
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
    std::fprintf(out, "  members the guest called absent (none was cut): %d time(s)\n", r.falseAbsences);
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

// ---- The host cut off, coming back ------------------------------------------

struct ReturnRun {
    bool completed = false;
    QString newHost;
    // From the link's death: the role taken by the new host.
    std::optional<std::int64_t> roleMs;
    // Sync writes the cut-off host tried and failed while its link was dead.
    int failedSyncWrites = 0;
    // From the link's return: the former host a guest again, in step with
    // the new host (by status).
    std::optional<std::int64_t> guestMs;
    std::optional<std::int64_t> inStepMs;
    std::int64_t offsetInStepMs = 0;
    // Notices the new host received about the former one.
    long disconnectNotices = 0;
    long rejoinNotices = 0;
    QStringList notes;
};

ReturnRun runReturningHost(const DbServer& server, const QString& clip, const QDir& logDir, int run)
{
    ReturnRun result;
    ImpairedLink link;
    if (!link.start(server.baseUrl(), {QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("--jitter"),
                                       QStringLiteral("0"), QStringLiteral("--loss"), QStringLiteral("0")})) {
        result.notes << QStringLiteral("quorvel-netimpair did not start");
        return result;
    }
    const QStringList names = memberNames();
    DrillRoom room(clip);
    if (!room.open(names, server.baseUrl(), {{names.first(), link.baseUrl()}})) {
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

    const std::vector<std::size_t> atStart = eventCounts(room);
    const std::int64_t start = monotonicMs();
    if (!link.setBlackhole(true, ImpairedLink::Blackhole::Dropping)) {
        result.notes << QStringLiteral("the blackhole did not start");
        return result;
    }
    int successor = -1;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            for (int index = 1; index < room.size() && successor < 0; ++index) {
                if (awaitFrom(room.member(index), atStart[std::size_t(index)],
                              headlessEvent("role", {{"role", "host"}}), 0))
                    successor = index;
            }
            return successor >= 0;
        },
        int(hostCutOffMs)));
    if (successor < 0) {
        result.notes << QStringLiteral("nobody took the host role while the host was cut off");
        return result;
    }
    HeadlessProcess& newHost = room.member(successor);
    result.newHost = newHost.name();
    result.roleMs =
        eventTime(*awaitFrom(newHost, atStart[std::size_t(successor)], headlessEvent("role", {{"role", "host"}}), 0)) -
        start;
    // The room moves on where the cut-off host cannot follow.
    if (const auto status = room.statuses(newHost, newHost)) {
        newHost.send({{"command", "seek"}, {"seconds", status->first.positionMs / 1000 + newHostSeeksAheadS}});
    }
    waitUntil(start + hostCutOffMs);

    const std::size_t hostFrom = host.events().size();
    const std::int64_t back = monotonicMs();
    if (!link.setBlackhole(false)) {
        result.notes << QStringLiteral("the blackhole did not end");
        return result;
    }
    result.failedSyncWrites = int(room.logLinesAt(host, u"PUT " % paths::roomSync(room.roomId()), start, back).size());
    while (monotonicMs() - back < inStepLimitMs) {
        const auto both = room.statuses(host, newHost);
        if (both && both->first.role == "guest" && inStep(both->first, both->second)) {
            result.inStepMs = both->first.t - back;
            result.offsetInStepMs = offsetMs(both->first, both->second);
            break;
        }
        QTest::qWait(statusPollMs);
    }
    if (const auto guest = awaitFrom(host, hostFrom, headlessEvent("role", {{"role", "guest"}}), 0))
        result.guestMs = eventTime(*guest) - back;
    QTest::qWait(5000);
    const std::string former = names.first().toStdString();
    for (const Json& event : newHost.events()) {
        const std::string text = event.value("text", std::string());
        result.disconnectNotices += text == former + " a été déconnecté";
        result.rejoinNotices += text == former + " a rejoint la salle";
    }
    result.notes << roleChanges(room, atStart, start);
    result.completed = result.inStepMs.has_value();
    room.save(logDir, QStringLiteral("return-run%1").arg(run), start);
    return result;
}

void printReturn(std::FILE* out, const ReturnRun& r, const QString& heading)
{
    std::fprintf(out, "%s\n", qPrintable(heading));
    std::fprintf(out, "  while cut off: %s took the role at %s; the host's failed sync writes: %d\n",
                 r.newHost.isEmpty() ? "nobody" : qPrintable(r.newHost), qPrintable(ms(r.roleMs)), r.failedSyncWrites);
    std::fprintf(out,
                 "  after the link returned: a guest again %s; in step with the new host %s (offset %lld ms); "
                 "notices: %ld disconnect, %ld rejoin\n",
                 qPrintable(ms(r.guestMs)), qPrintable(ms(r.inStepMs)), static_cast<long long>(r.offsetInStepMs),
                 r.disconnectNotices, r.rejoinNotices);
    for (const QString& note : r.notes)
        std::fprintf(out, "  note: %s\n", qPrintable(note));
    std::fflush(out);
}

// ---- The drift a guest reports -----------------------------------------------

// Every participant through a link of its own, slow and uneven as across a
// city; while the room plays, each guest's reported drift beside its true
// offset from the host (both positions brought to one instant), and what
// makes the difference: the drift measured at the status itself against the
// room's position the guest reads then, that position's error from where the
// host is, and the two database clock estimates behind it (all processes
// share this machine's clock, which quorvel-db stamps with: each estimate's
// offset is its error).
struct DriftRun {
    std::vector<std::int64_t> trueOffsetsMs;
    std::vector<std::int64_t> reportedMs;
    std::vector<std::int64_t> driftNowMs;
    std::vector<std::int64_t> roomErrorMs;
    std::vector<std::int64_t> guestClockErrorUs;
    std::vector<std::int64_t> hostClockErrorUs;
    QStringList notes;
};

constexpr int driftSamples = 120;
constexpr int driftSamplePeriodMs = 500;

DriftRun runDrift(const DbServer& server, const QString& clip, const QDir& logDir, int run, int guests, int afterS)
{
    DriftRun result;
    QStringList names{QStringLiteral("Host")};
    for (int guest = 1; guest <= guests; ++guest)
        names << QStringLiteral("Guest%1").arg(guest);
    std::vector<std::unique_ptr<ImpairedLink>> links;
    QHash<QString, QUrl> addresses;
    for (const QString& name : names) {
        auto& link = links.emplace_back(std::make_unique<ImpairedLink>());
        if (!link->start(server.baseUrl(),
                         {QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("--jitter"),
                          QStringLiteral("30"), QStringLiteral("--loss"), QStringLiteral("0"), QStringLiteral("--seed"),
                          QString::number(run * 10 + links.size())})) {
            result.notes << QStringLiteral("quorvel-netimpair did not start");
            return result;
        }
        addresses.insert(name, link->baseUrl());
    }
    DrillRoom room(clip);
    if (!room.open(names, server.baseUrl(), addresses)) {
        result.notes << room.lastError();
        return result;
    }
    HeadlessProcess& host = room.member(0);
    const std::vector<std::size_t> beforePlay = eventCounts(room);
    if (!room.press(host, true) || !guestsPlay(room, beforePlay)) {
        result.notes << QStringLiteral("the room did not start playing");
        return result;
    }
    QTest::qWait(afterS * 1000);
    const std::int64_t start = monotonicMs();
    for (int sample = 0; sample < driftSamples; ++sample) {
        for (int guest = 1; guest < room.size(); ++guest) {
            const auto both = room.statuses(room.member(guest), host);
            if (!both || !both->first.playing || !both->first.roomPositionMs || !both->first.clockOffsetUs ||
                !both->second.clockOffsetUs)
                continue;
            const PlayerStatus& g = both->first;
            const PlayerStatus& h = both->second;
            result.trueOffsetsMs.push_back(offsetMs(g, h));
            result.reportedMs.push_back(g.driftMs);
            result.driftNowMs.push_back(g.positionMs - *g.roomPositionMs);
            result.roomErrorMs.push_back(*g.roomPositionMs - (h.positionMs + (h.playing ? g.t - h.t : 0)));
            result.guestClockErrorUs.push_back(*g.clockOffsetUs);
            result.hostClockErrorUs.push_back(*h.clockOffsetUs);
        }
        waitUntil(start + std::int64_t(sample + 1) * driftSamplePeriodMs);
    }
    room.save(logDir, QStringLiteral("drift-run%1").arg(run), start);
    return result;
}

std::int64_t percentile(std::vector<std::int64_t> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

// "p50 X (p5 Y, p95 Z)" of `values`, divided by `unit`.
QString spread(const std::vector<std::int64_t>& values, double unit = 1)
{
    const auto at = [&](double share) { return QString::number(double(percentile(values, share)) / unit, 'f', 1); };
    return u"p50 " % at(0.5) % u" (p5 " % at(0.05) % u", p95 " % at(0.95) % u')';
}

void printDrift(std::FILE* out, const DriftRun& r, const QString& heading)
{
    std::vector<std::int64_t> gaps;
    std::vector<std::int64_t> clockGapsUs;
    for (std::size_t i = 0; i < r.trueOffsetsMs.size(); ++i) {
        gaps.push_back(r.trueOffsetsMs[i] - r.reportedMs[i]);
        clockGapsUs.push_back(r.guestClockErrorUs[i] - r.hostClockErrorUs[i]);
    }
    std::fprintf(out, "%s\n", qPrintable(heading));
    std::fprintf(out,
                 "  %zu samples, ms: true offset from the host %s; reported driftMs %s; true minus reported %s\n"
                 "  drift at the status against the room's position then %s; that position minus the host's %s\n"
                 "  database clock errors: guests %s, host %s, guest minus host %s\n",
                 gaps.size(), qPrintable(spread(r.trueOffsetsMs)), qPrintable(spread(r.reportedMs)),
                 qPrintable(spread(gaps)), qPrintable(spread(r.driftNowMs)), qPrintable(spread(r.roomErrorMs)),
                 qPrintable(spread(r.guestClockErrorUs, 1000)), qPrintable(spread(r.hostClockErrorUs, 1000)),
                 qPrintable(spread(clockGapsUs, 1000)));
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

    std::vector<Outage> outages;
    if (options.blackhole)
        outages.push_back(heldOutage);
    if (options.dropout)
        outages.insert(outages.end(), std::begin(droppedOutages), std::end(droppedOutages));
    // By outage, in the order above.
    std::vector<std::vector<BlackholeRun>> blackholes(outages.size());
    std::vector<HandoverRun> handovers;
    std::vector<ReturnRun> returns;
    for (std::size_t which = 0; which < outages.size(); ++which) {
        const Outage& outage = outages[which];
        for (int run = 1; run <= options.runs; ++run) {
            blackholes[which].push_back(runBlackhole(server, clip, logDir, run, outage));
            printBlackhole(out, blackholes[which].back(),
                           QStringLiteral("%1 run %2 (Guest%3 cut off for %4 s by a link that %5; host paused at +%6 "
                                          "s, played at +%7 s), load %8")
                               .arg(outage.kind == ImpairedLink::Blackhole::Holding ? QStringLiteral("blackhole")
                                                                                    : QStringLiteral("dropout"))
                               .arg(run)
                               .arg(roomSize - 1)
                               .arg(double(outage.lengthMs) / 1000)
                               .arg(outage.kind == ImpairedLink::Blackhole::Holding ? QStringLiteral("holds")
                                                                                    : QStringLiteral("drops"))
                               .arg(double(outage.hostPausesAtMs) / 1000)
                               .arg(double(outage.hostPlaysAtMs) / 1000)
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

    for (std::size_t which = 0; which < outages.size(); ++which) {
        const std::vector<BlackholeRun>& runs = blackholes[which];
        const int falseAbsences = std::accumulate(runs.begin(), runs.end(), 0,
                                                  [](int sum, const BlackholeRun& r) { return sum + r.falseAbsences; });
        std::fprintf(out, "%s of %lld s, median of %zu\n",
                     outages[which].kind == ImpairedLink::Blackhole::Holding ? "blackhole" : "dropout",
                     static_cast<long long>(outages[which].lengthMs / 1000), runs.size());
        std::fprintf(out, "  first state applied after the return: %s\n",
                     qPrintable(medianOf(runs, &BlackholeRun::firstStateMs)));
        std::fprintf(out, "  back in step after the return (target <= 3000 ms): %s\n",
                     qPrintable(medianOf(runs, &BlackholeRun::inStepMs)));
        std::fprintf(out, "  sync stream open again after the return: %s\n",
                     qPrintable(medianOf(runs, &BlackholeRun::streamBackMs)));
        std::fprintf(out, "  sync watch polling after the link died: %s\n",
                     qPrintable(medianOf(runs, &BlackholeRun::syncPollingAtMs)));
        std::fprintf(out, "  members falsely called absent, all runs (target 0): %d\n", falseAbsences);
    }
    if (options.drift) {
        for (int run = 1; run <= options.runs; ++run)
            printDrift(out, runDrift(server, clip, logDir, run, options.driftGuests, options.driftAfterS),
                       QStringLiteral("drift run %1 (Host and %2 guest(s), each through 100 +- 30 ms, sampled from "
                                      "%3 s of playback), load %4")
                           .arg(run)
                           .arg(options.driftGuests)
                           .arg(options.driftAfterS)
                           .arg(loadAverage(), 0, 'f', 2));
    }
    if (options.hostReturns) {
        for (int run = 1; run <= options.runs; ++run) {
            returns.push_back(runReturningHost(server, clip, logDir, run));
            printReturn(out, returns.back(),
                        QStringLiteral("return run %1 (Host cut off for %2 s by a link that drops; the new host "
                                       "seeks %3 s ahead), load %4")
                            .arg(run)
                            .arg(hostCutOffMs / 1000)
                            .arg(newHostSeeksAheadS)
                            .arg(loadAverage(), 0, 'f', 2));
        }
        std::fprintf(out, "returning host, median of %zu\n", returns.size());
        std::fprintf(out, "  a guest again after the return: %s\n", qPrintable(medianOf(returns, &ReturnRun::guestMs)));
        std::fprintf(out, "  in step with the new host after the return (target <= 3000 ms): %s\n",
                     qPrintable(medianOf(returns, &ReturnRun::inStepMs)));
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

    const auto completed = [](const auto& r) { return r.completed; };
    const bool allCompleted =
        std::all_of(blackholes.begin(), blackholes.end(),
                    [&](const auto& runs) { return std::all_of(runs.begin(), runs.end(), completed); }) &&
        std::all_of(handovers.begin(), handovers.end(), completed) &&
        std::all_of(returns.begin(), returns.end(), completed);
    return allCompleted ? 0 : 1;
}
