/*
 * Runs a room of headless participants, each in its own process, and places their events and log
 * lines on one monotonic time line. The room is opened first, one participant after the other;
 * commands are then answered by events, which are searched from a mark or from a given index. Log
 * text is collected separately by a timer that cuts it into stamped lines, and the log searches
 * and save() work on those. The timer needs a running event loop, so lines are stamped only while
 * the calling thread processes events.
 */
#include "drill_room.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QtCore/qtestsupport_core.h>

#include <chrono>
#include <cstdlib>

namespace quorvel {

std::int64_t monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t offsetMs(const PlayerStatus& guest, const PlayerStatus& host)
{
    // A playing host is moved on by the time between the two answers, or back if the guest
    // answered first; a paused one stays where it is. Host at 10,000 when t is 500 and guest at
    // 10,080 when t is 530: the host counts as 10,030 and the result is 50. Positive means the
    // guest is ahead.
    const std::int64_t hostAtGuestInstant = host.positionMs + (host.playing ? guest.t - host.t : 0);
    return guest.positionMs - hostAtGuestInstant;
}

bool inStep(const PlayerStatus& guest, const PlayerStatus& host, std::int64_t toleranceMs)
{
    // The limit itself is out of step: with the default of 1,000, a distance of 999 ms passes and
    // 1,000 does not.
    return guest.playing == host.playing && std::abs(offsetMs(guest, host)) < toleranceMs;
}

std::optional<Json> awaitFrom(HeadlessProcess& member, std::size_t from, const HeadlessProcess::Match& match,
                              int timeoutMs)
{
    std::optional<Json> found;
    // Called again and again while waiting. Each call fetches the events anew and searches from
    // the same index, so events that arrived in between are seen, and the first match ends the
    // search for good.
    const auto look = [&] {
        const std::vector<Json>& events = member.events();
        for (std::size_t i = from; i < events.size() && !found; ++i) {
            if (match(events[i]))
                found = events[i];
        }
        return found.has_value();
    };
    // The result is the search's own; the wait's says only whether it ended early.
    static_cast<void>(QTest::qWaitFor(look, timeoutMs));
    return found;
}

DrillRoom::DrillRoom(QString clip) : m_clip(std::move(clip))
{
    // The timer belongs to the room, so the connection ends with it and the captured pointer
    // cannot outlive the object.
    QObject::connect(&m_logTimer, &QTimer::timeout, [this] { stampLogs(); });
    m_logTimer.start(100);
}

DrillRoom::~DrillRoom()
{
    // Stamping reads the members' processes, so it ends before they are destroyed.
    m_logTimer.stop();
}

bool DrillRoom::open(const QStringList& names, const QUrl& database, const QHash<QString, QUrl>& links)
{
    // The real periods: a divisor left in the caller's environment would
    // shorten every wait this bench is about.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QUORVEL_TIME_DIVISOR"));

    // Empty until the first participant has created the room; that is what makes the first name
    // the host and every later one a guest joining with its code.
    std::string code;
    for (const QString& name : names) {
        auto& member = m_members.emplace_back(Member{std::make_unique<HeadlessProcess>(name)});
        // Refers to the process itself, which stays in place when the vector of members grows.
        HeadlessProcess& process = *member.process;
        const QStringList entry = code.empty() ? QStringList{QStringLiteral("--create")}
                                               : QStringList{QStringLiteral("--join"), QString::fromStdString(code)};
        process.start(QStringList{QStringLiteral("--headless"), QStringLiteral("--database-url"),
                                  links.value(name, database).toString(), QStringLiteral("--name"), name} +
                          entry + QStringList{m_clip},
                      environment);
        const auto joined = process.await(headlessEvent("joined"), 30'000);
        // On failure the participants started so far stay in the room, so save() can still write
        // what they did.
        if (!joined || !process.await(headlessEvent("ready"), 30'000)) {
            m_error = name % u" did not get in";
            return false;
        }
        if (code.empty()) {
            code = (*joined)["code"].get<std::string>();
            m_roomId = QString::fromStdString((*joined)["roomId"].get<std::string>());
        }
    }
    // Needs a pass of its own: the early participants can see the full count only after the last
    // one has joined.
    for (Member& member : m_members) {
        if (!member.process->await(headlessEvent("participants", {{"count", names.size()}}), 30'000)) {
            m_error = member.process->name() % u" never saw the whole room";
            return false;
        }
    }
    return true;
}

std::optional<std::pair<PlayerStatus, PlayerStatus>> DrillRoom::statuses(HeadlessProcess& a, HeadlessProcess& b)
{
    const Json ask = {{"command", "status"}};
    // An earlier status must not pass for the answer, so both marks are set first. Both requests
    // then go out before either answer is awaited, to keep the two samples close together.
    a.mark();
    b.mark();
    a.send(ask);
    b.send(ask);
    const auto read = [](HeadlessProcess& member) -> std::optional<PlayerStatus> {
        const std::optional<Json> status = member.await(headlessEvent("status"), 2000);
        if (!status)
            return std::nullopt;
        // A value that is not an integer, such as null, means the participant does not know it yet
        // and becomes an empty optional rather than 0, which would read as a real position or
        // offset.
        const auto optional = [&](const char* member) {
            const Json& value = (*status)[member];
            return value.is_number_integer() ? std::optional(value.get<std::int64_t>()) : std::nullopt;
        };
        return PlayerStatus{.playing = (*status)["playing"].get<bool>(),
                            .positionMs = (*status)["positionMs"].get<std::int64_t>(),
                            .driftMs = (*status)["driftMs"].get<std::int64_t>(),
                            .roomPositionMs = optional("roomPositionMs"),
                            .clockOffsetUs = optional("clockOffsetUs"),
                            .t = (*status)["t"].get<std::int64_t>(),
                            .role = (*status)["role"].is_string() ? (*status)["role"].get<std::string>() : ""};
    };
    const std::optional<PlayerStatus> first = read(a);
    // Read even when the first answer is missing; each wait has its own 2 s.
    const std::optional<PlayerStatus> second = read(b);
    if (!first || !second)
        return std::nullopt;
    return std::pair{*first, *second};
}

bool DrillRoom::press(HeadlessProcess& member, bool play)
{
    // Set before sending, so that a report left from an earlier press does not count as this
    // one's.
    member.mark();
    member.send({{"command", play ? "play" : "pause"}});
    return member.await(headlessEvent("playback", {{"playing", play}}), 10'000).has_value();
}

std::optional<std::int64_t> DrillRoom::logLineAt(const HeadlessProcess& member, const QString& text,
                                                 std::int64_t sinceMs) const
{
    const Member* found = find(member);
    if (!found)
        return std::nullopt;
    // Lines are appended in the order of their stamps, so the first hit is also the earliest.
    for (const StampedLine& line : found->log) {
        if (line.at >= sinceMs && line.text.contains(text))
            return line.at;
    }
    return std::nullopt;
}

std::vector<std::int64_t> DrillRoom::logLinesAt(const HeadlessProcess& member, const QString& text,
                                                std::int64_t sinceMs, std::int64_t untilMs) const
{
    std::vector<std::int64_t> stamps;
    if (const Member* found = find(member)) {
        for (const StampedLine& line : found->log) {
            // The start is included and the end is not, so adjoining intervals never count a line
            // twice.
            if (line.at >= sinceMs && line.at < untilMs && line.text.contains(text))
                stamps.push_back(line.at);
        }
    }
    return stamps;
}

void DrillRoom::save(const QDir& dir, const QString& prefix, std::int64_t originMs) const
{
    for (const Member& member : m_members) {
        const QString base = dir.filePath(prefix % u'-' % member.process->name());
        QFile events(base % u".events.jsonl");
        if (events.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // Works on a copy: the added field goes to the file and leaves the recorded event as
            // it was.
            for (Json event : member.process->events()) {
                if (event.contains("t") && event["t"].is_number_integer())
                    event["sinceOriginMs"] = event["t"].get<std::int64_t>() - originMs;
                events.write(QByteArray::fromStdString(event.dump()) + '\n');
            }
        }
        QFile log(base % u".log");
        if (log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            for (const StampedLine& line : member.log)
                log.write(QString::asprintf("%+10.3f s  ", double(line.at - originMs) / 1000).toUtf8() +
                          line.text.toUtf8() + '\n');
        }
    }
}

void DrillRoom::stampLogs()
{
    // One instant for the whole pass, so all lines completed since the last pass share a stamp,
    // which is when they were noticed and not when they were written.
    const std::int64_t now = monotonicMs();
    for (Member& member : m_members) {
        const QByteArray log = member.process->log();
        if (log.size() <= member.logRead)
            continue;
        // Only the bytes after logRead are new. They join the unfinished line of the last pass:
        // "ab", a line break and "cd" yield "ab" now, and "cd" waits until its line break arrives.
        // Decoding whole lines also keeps a UTF-8 character split between two passes intact.
        member.partialLine += log.mid(member.logRead);
        member.logRead = log.size();
        qsizetype end = 0;
        while ((end = member.partialLine.indexOf('\n')) >= 0) {
            member.log.push_back({now, QString::fromUtf8(member.partialLine.left(end))});
            member.partialLine.remove(0, end + 1);
        }
    }
}

const DrillRoom::Member* DrillRoom::find(const HeadlessProcess& process) const
{
    for (const Member& member : m_members) {
        // Compares addresses, so the argument has to be the room's own process, as member()
        // returns it; any other gives null.
        if (member.process.get() == &process)
            return &member;
    }
    return nullptr;
}

} // namespace quorvel
