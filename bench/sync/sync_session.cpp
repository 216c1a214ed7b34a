#include "sync_session.h"

#include "bench_clock.h"
#include "player_trace.h"

#include "core/database/database_clock.h"
#include "core/database/firebase_rest_service.h"
#include "core/player/sw_video_controller.h"
#include "data/models/database_paths.h"
#include "data/services/sync/sync_engine_service.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/home/home_screen_state.h"
#include "presentation/screens/room/room_screen_state.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quorvel {

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Every measure that follows a play starts this long after it.
constexpr auto settleAfterPlay = 1s;
// The late guest is in step once this close to the host.
constexpr auto inStep = 100ms;
constexpr auto offsetSamplingPeriod = 500ms;
constexpr int floorSamples = 20;
// How long a receiver may take to follow a command before it counts as missed.
constexpr auto followLimit = 10s;
// Corrections after this much of a play are steady playback's own.
constexpr auto steadyAfterPlay = 10s;
// A change of position this far from the time gone by is a jump; the speed
// correction moves a player by 2 ms between two reports.
constexpr auto jumpThreshold = 500ms;

FirebaseRestSettings settingsFor(const QUrl& databaseUrl)
{
    return {.server = {databaseUrl.toString(), QStringLiteral("bench-key")}};
}

// A headless player whose every report first goes to `trace`.
RoomScreenState::ControllerFactory tracedPlayer(PlayerTrace& trace)
{
    return [&trace](const QString& path) {
        std::unique_ptr<SWVideoController> controller = createController(path, PlayerOutputs::headless());
        const SWVideoController* reporting = controller.get();
        const auto record = [&trace, reporting] { trace.record(*reporting); };
        QObject::connect(reporting, &SWVideoController::playingChanged, record);
        QObject::connect(reporting, &SWVideoController::positionChanged, record);
        return controller;
    };
}

// One application's worth of state: its own database client, provider
// container, home screen state, room screen coordinator and player.
struct BenchClient {
    BenchClient(const QUrl& databaseUrl, QString displayName, milliseconds clockAhead)
        : rest(settingsFor(databaseUrl)),
          container(rest, {.localClock = [clockAhead] { return currentInstant() + clockAhead; }}), home(container),
          name(std::move(displayName)), clockAhead(clockAhead)
    {}

    bool inRoomAt(BenchClock::time_point at) const { return at >= acceptedAt && (!leftAt || at < *leftAt); }
    bool ready() const { return state && state->playerReady(); }
    const SWVideoController& player() const { return *state->videoController(); }

    FirebaseRestService rest;
    ProviderContainer container;
    HomeScreenState home;
    const QString name;
    // How far its wall clock is ahead of the database's (this machine's).
    const milliseconds clockAhead;
    PlayerTrace trace;
    std::unique_ptr<RoomScreenState> state;
    // The home screen's last red message: why the way in failed.
    QString refusal;
    // When the coordinator began applying a state from the room (its syncing
    // overlay turning on): splits a command's latency into delivery and apply.
    std::vector<BenchClock::time_point> applyStarts;
    BenchClock::time_point acceptedAt;
    std::optional<BenchClock::time_point> leftAt;
};

struct Command {
    QString label;
    const BenchClient* issuer = nullptr;
    bool toPlaying = false;
    BenchClock::time_point issuedAt;
    // The issuer was already in that state: pressing play/pause would have
    // done the opposite, so nothing was pressed.
    bool skipped = false;
    // The sync state every engine held just before: shows which states a
    // command that was not followed lost to.
    QString statesBefore;
};

struct CpuTime {
    double process = 0;
    double eventLoop = 0;
};

double seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Called on the event-loop thread, so that RUSAGE_THREAD is that thread.
CpuTime cpuTimeNow()
{
    rusage process{};
    rusage thread{};
    getrusage(RUSAGE_SELF, &process);
    getrusage(RUSAGE_THREAD, &thread);
    return {seconds(process.ru_utime) + seconds(process.ru_stime), seconds(thread.ru_utime) + seconds(thread.ru_stime)};
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readLine().split(' ').value(0).toDouble();
}

double absoluteMilliseconds(microseconds difference)
{
    return static_cast<double>(std::abs(difference.count())) / 1000.0;
}

// A precise timer: Qt aligns coarse timers to shared boundaries, which would
// line the script's presses up with the host's heartbeat timer; a person's
// press has no such link to it.
QCoro::Task<> waitUntil(BenchClock::time_point at)
{
    const milliseconds left = ceil<milliseconds>(at - BenchClock::now());
    if (left <= 0ms)
        co_return;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(left);
    co_await qCoro(timer).waitForTimeout();
}

QCoro::Task<> waitFor(std::function<bool()> condition, milliseconds limit, const char* what)
{
    const BenchClock::time_point deadline = BenchClock::now() + limit;
    while (!condition()) {
        if (BenchClock::now() > deadline)
            throw std::runtime_error(std::string("timed out waiting for ") + what);
        co_await QCoro::sleepFor(5ms);
    }
}

// Round trips of a client of its own, in milliseconds.
struct RequestFloor {
    std::vector<double> get;
    std::vector<double> put;
};

class SyncSession {
public:
    SyncSession(SessionSetup setup, int clients) : m_setup(std::move(setup)), m_clientCount(clients) {}

    QCoro::Task<SessionFigures> run();

private:
    BenchClock::time_point at(milliseconds sinceStart) const
    {
        return m_start + duration_cast<nanoseconds>(sinceStart * m_setup.script.scale);
    }

    QCoro::Task<BenchClient*> enter(QString name);
    void issue(const QString& label, BenchClient& issuer, bool toPlaying);
    void leave(BenchClient& guest);
    QString engineStates() const;
    QCoro::Task<> measureRequestFloor();
    QCoro::Task<> sampleRequests(FirebaseRestService& rest, RequestFloor& floor);
    QCoro::Task<> measureMpvFloor(std::unique_ptr<SWVideoController> player, const PlayerTrace& trace);
    QCoro::Task<> tearDown();

    void readCommandLatency(SessionFigures& figures) const;
    void readStartSpread(SessionFigures& figures) const;
    void readSteadyOffset(SessionFigures& figures) const;
    void readJoinTime(SessionFigures& figures) const;
    // The room's playing stretches, each from `afterPlay` after a play until
    // the next pause or the end.
    std::vector<std::pair<BenchClock::time_point, BenchClock::time_point>>
    playingStretches(nanoseconds afterPlay) const;
    // Each guest's playing stretches from 10 s after a play until the next
    // pause or the end.
    std::vector<std::pair<BenchClock::time_point, BenchClock::time_point>>
    steadyStretches(const BenchClient& guest) const;
    void readSteadyJumps(SessionFigures& figures) const;
    // How far each client's estimate of the database's clock is off, now.
    void readClockEstimates(std::vector<double>& errors, std::vector<double>& bounds) const;

    const BenchClient& host() const { return *m_clients.front(); }
    const BenchClient& lateGuest() const { return *m_clients.back(); }

    const SessionSetup m_setup;
    const int m_clientCount;
    std::vector<std::unique_ptr<BenchClient>> m_clients;
    RoomModel m_room;
    std::vector<Command> m_commands;
    BenchClock::time_point m_start;
    BenchClock::time_point m_end;
    QString m_statesAtEnd;
    RequestFloor m_requestFloor;
    RequestFloor m_directRequestFloor;
    // By whether the player was also sought first, then by play (true) or pause.
    std::map<std::pair<bool, bool>, std::vector<double>> m_mpvFloor;
    std::vector<double> m_seekFloor;
};

QCoro::Task<SessionFigures> SyncSession::run()
{
    SessionFigures figures;
    figures.clients = m_clientCount;
    figures.loadBefore = loadAverage();

    BenchClient& host = *co_await enter(QStringLiteral("Hôte"));
    for (int guest = 1; guest < m_clientCount; ++guest)
        co_await enter(QStringLiteral("Invité %1").arg(guest));
    // The floor's own player, opened like the others but in no room.
    PlayerTrace probeTrace;
    std::unique_ptr<SWVideoController> probe = tracedPlayer(probeTrace)(m_setup.clip);
    co_await probe->initialize();
    // Everyone's player is open and has taken the host's opening pause.
    co_await waitFor(
        [this] {
            return std::all_of(m_clients.begin(), m_clients.end(), [](const auto& client) {
                return client->ready() && client->container.syncEngineServiceProvider().lastState();
            });
        },
        30s, "the players to open");
    if (m_setup.speed != 1.0) {
        // When each other player's libmpv reports the room's new speed.
        QObject reports;
        std::vector<double> speedLatencies;
        const BenchClock::time_point changed = BenchClock::now();
        for (const auto& client : m_clients) {
            const SWVideoController* player = &client->player();
            if (client.get() == &host)
                continue;
            QObject::connect(player, &SWVideoController::speedChanged, &reports,
                             [&, player, reported = false]() mutable {
                                 if (!reported && player->speed() == m_setup.speed) {
                                     reported = true;
                                     speedLatencies.push_back(millisecondsBetween(changed, BenchClock::now()));
                                 }
                             });
        }
        co_await host.state->follower().setRoomSpeed(m_setup.speed);
        co_await waitFor(
            [this] {
                return std::all_of(m_clients.begin(), m_clients.end(), [this](const auto& client) {
                    return client->state->roomSpeed()->speed() == m_setup.speed &&
                           client->player().speed() == m_setup.speed;
                });
            },
            30s, "the room's speed");
        figures.speedLatency = summarize(speedLatencies);
    }

    m_start = BenchClock::now();
    const CpuTime cpuAtStart = cpuTimeNow();
    QCoro::Task<> requestFloor = measureRequestFloor();
    QCoro::Task<> mpvFloor = measureMpvFloor(std::move(probe), probeTrace);

    issue(QStringLiteral("host plays"), host, true);
    co_await waitUntil(at(m_setup.script.guestPauses));
    issue(QStringLiteral("guest pauses"), *m_clients.at(1), false);
    co_await waitUntil(at(m_setup.script.hostPlaysAgain));
    issue(QStringLiteral("host plays again"), host, true);
    co_await waitUntil(at(m_setup.script.guestLeaves));
    leave(*m_clients.back());
    co_await waitUntil(at(m_setup.script.lateGuestJoins));
    co_await enter(QStringLiteral("Retardataire"));
    co_await waitUntil(at(m_setup.script.end));
    m_end = BenchClock::now();
    m_statesAtEnd = engineStates();
    std::vector<double> clockErrors;
    std::vector<double> clockBounds;
    readClockEstimates(clockErrors, clockBounds);
    const CpuTime cpuAtEnd = cpuTimeNow();
    co_await requestFloor;
    co_await mpvFloor;

    const double wall = duration<double>(m_end - m_start).count();
    figures.processCores = (cpuAtEnd.process - cpuAtStart.process) / wall;
    figures.eventLoopCores = (cpuAtEnd.eventLoop - cpuAtStart.eventLoop) / wall;
    readCommandLatency(figures);
    readStartSpread(figures);
    readSteadyOffset(figures);
    readJoinTime(figures);
    readSteadyJumps(figures);
    figures.floors = {{QStringLiteral("GET"), summarize(m_requestFloor.get)},
                      {QStringLiteral("PUT"), summarize(m_requestFloor.put)},
                      {QStringLiteral("mpv pause"), summarize(m_mpvFloor[{false, false}])},
                      {QStringLiteral("mpv play"), summarize(m_mpvFloor[{false, true}])},
                      {QStringLiteral("mpv seek+pause"), summarize(m_mpvFloor[{true, false}])},
                      {QStringLiteral("mpv seek+play"), summarize(m_mpvFloor[{true, true}])},
                      {QStringLiteral("mpv seek+frame"), summarize(m_seekFloor)},
                      {QStringLiteral("clock error"), summarize(clockErrors)},
                      {QStringLiteral("clock bound"), summarize(clockBounds)}};
    if (m_setup.directDatabaseUrl.isValid())
        figures.floors.insert(figures.floors.begin() + 2,
                              {{QStringLiteral("GET direct"), summarize(m_directRequestFloor.get)},
                               {QStringLiteral("PUT direct"), summarize(m_directRequestFloor.put)}});
    figures.loadAfter = loadAverage();
    co_await tearDown();
    co_return figures;
}

// Goes in as the application does, through the home screen's state: the
// name, the clip (fingerprinted and measured), then create (the first client)
// or join by the room's code. The room screen's coordinator then opens with
// the watches its layout holds.
QCoro::Task<BenchClient*> SyncSession::enter(QString name)
{
    // Spread from -skew for the host to +skew for the late guest.
    const int index = static_cast<int>(m_clients.size());
    const milliseconds clockAhead = m_setup.skew * (2 * index - m_clientCount) / m_clientCount;
    BenchClient* client =
        m_clients.emplace_back(std::make_unique<BenchClient>(m_setup.databaseUrl, name, clockAhead)).get();
    const bool creating = m_clients.size() == 1;
    client->home.setControllerFactory(tracedPlayer(client->trace));
    QObject::connect(&client->home, &HomeScreenState::snackError, &client->home,
                     [client](const QString& message) { client->refusal = message; });
    QObject::connect(&client->home, &HomeScreenState::roomOpened, &client->home, [client](RoomScreenState* room) {
        client->acceptedAt = BenchClock::now();
        client->state.reset(room);
    });
    // Named, not a temporary: GCC 12 corrupts the heap with a temporary
    // argument inside a co_await expression.
    RoomEntryRequest request{.name = name,
                             .action = creating ? RoomEntryRequest::Action::Create : RoomEntryRequest::Action::Join,
                             .code = creating ? QString() : m_room.code,
                             .videoPath = m_setup.clip};
    co_await client->home.submit(std::move(request));
    if (!client->state)
        throw std::runtime_error("entering the room failed: " + client->refusal.toStdString());
    const RoomModel& room = client->state->room();
    if (creating)
        m_room = room;
    client->container.roomStreamProvider(room.id);
    client->container.chatMessagesProvider(room.id);
    QObject::connect(client->state.get(), &RoomScreenState::isSyncingChanged, client->state.get(), [client] {
        if (client->state->isSyncing())
            client->applyStarts.push_back(BenchClock::now());
    });
    client->state->initState();
    co_return client;
}

// "#number command by name" of each engine's last state, with how many hold it.
QString SyncSession::engineStates() const
{
    std::map<QString, int> held;
    for (const auto& client : m_clients) {
        const SyncEngineService& engine = client->container.syncEngineServiceProvider();
        const auto& state = engine.lastState();
        ++held[state ? QStringLiteral("#%1 %2 by %3")
                           .arg(state->sequenceNumber)
                           .arg(static_cast<int>(state->commandType))
                           .arg(state->updatedByUserName)
                     : QStringLiteral("none")];
    }
    QStringList parts;
    for (const auto& [state, count] : held)
        parts << QStringLiteral("%1 x%2").arg(state).arg(count);
    return parts.join(u", ");
}

void SyncSession::issue(const QString& label, BenchClient& issuer, bool toPlaying)
{
    Command command{label, &issuer, toPlaying, BenchClock::now()};
    command.statesBefore = engineStates();
    command.skipped = issuer.player().isPlaying() == toPlaying;
    if (!command.skipped)
        issuer.state->togglePlayPause();
    m_commands.push_back(command);
}

// Through the room screen's own leave, confirmed; the screen then goes away.
void SyncSession::leave(BenchClient& guest)
{
    guest.leftAt = BenchClock::now();
    RoomScreenState* state = guest.state.get();
    QObject::connect(state, &RoomScreenState::closeRequested, state, [state] { state->dispose(); });
    state->leaveRoom();
    state->answerLeaveConfirmation(true);
}

// Requests of a client of its own, spaced out over the quiet part of the first
// playback: a read of the room's sync record, and a write of a record of the
// same size where nobody watches (answered once on disk, as every write).
// Through an impaired link, the same requests also go to quorvel-db directly.
QCoro::Task<> SyncSession::measureRequestFloor()
{
    FirebaseRestService rest(settingsFor(m_setup.databaseUrl));
    std::optional<FirebaseRestService> direct;
    if (m_setup.directDatabaseUrl.isValid())
        direct.emplace(settingsFor(m_setup.directDatabaseUrl));
    co_await waitUntil(at(2s));
    for (int sample = 0; sample < floorSamples; ++sample) {
        co_await sampleRequests(rest, m_requestFloor);
        if (direct)
            co_await sampleRequests(*direct, m_directRequestFloor);
        // Also keeps the clients alive a while after their last reply (QCoro 0.8).
        co_await QCoro::sleepFor(duration_cast<milliseconds>(250ms * m_setup.script.scale));
    }
}

QCoro::Task<> SyncSession::sampleRequests(FirebaseRestService& rest, RequestFloor& floor)
{
    BenchClock::time_point sent = BenchClock::now();
    const std::optional<Json> record = co_await rest.get(paths::roomSync(m_room.id));
    floor.get.push_back(millisecondsBetween(sent, BenchClock::now()));
    sent = BenchClock::now();
    co_await rest.put(u"benchFloor/" % m_room.id, record.value_or(Json()));
    floor.put.push_back(millisecondsBetween(sent, BenchClock::now()));
}

// The local player alone: from a pause (or play) request to its own report;
// then the same preceded by a seek to where it is, as the coordinator applies
// a command from the room; then, playing, a precise seek 4 s ahead until the
// player reports the frame after the target. libmpv reports the target itself
// as soon as the seek starts; the next frame comes once it has decoded from
// the previous keyframe, so this is the seek's cost plus one frame (40 ms).
QCoro::Task<> SyncSession::measureMpvFloor(std::unique_ptr<SWVideoController> player, const PlayerTrace& trace)
{
    co_await waitUntil(at(7500ms));
    for (int sample = 0; sample < 2 * floorSamples; ++sample) {
        const bool seeking = sample >= floorSamples;
        const bool toPlaying = !player->isPlaying();
        const BenchClock::time_point issued = BenchClock::now();
        if (seeking)
            co_await player->seekTo(player->position());
        // Not a conditional expression of two tasks: GCC 12 miscompiles that.
        if (toPlaying)
            co_await player->play();
        else
            co_await player->pause();
        co_await waitFor([&] { return trace.firstChangeTo(toPlaying, issued).has_value(); }, 5s,
                         "the probe player's report");
        m_mpvFloor[{seeking, toPlaying}].push_back(
            millisecondsBetween(issued, *trace.firstChangeTo(toPlaying, issued)));
        co_await QCoro::sleepFor(duration_cast<milliseconds>(175ms * m_setup.script.scale));
    }
    co_await player->play();
    for (int sample = 0; sample < floorSamples / 2; ++sample) {
        const microseconds target = player->position() + 4s;
        const BenchClock::time_point issued = BenchClock::now();
        co_await player->seekTo(target);
        const microseconds nextFrame = target + 40ms;
        co_await waitFor([&] { return trace.firstPositionFrom(nextFrame, issued).has_value(); }, 5s,
                         "the probe player's seek");
        m_seekFloor.push_back(millisecondsBetween(issued, *trace.firstPositionFrom(nextFrame, issued)));
        co_await QCoro::sleepFor(duration_cast<milliseconds>(175ms * m_setup.script.scale));
    }
    co_await player->dispose();
}

QCoro::Task<> SyncSession::tearDown()
{
    for (const auto& client : m_clients)
        if (client->state && client->state->isMounted())
            client->state->dispose();
    // Lets the last replies and releases settle before the clients go.
    co_await QCoro::sleepFor(1s);
    m_clients.clear();
}

void SyncSession::readCommandLatency(SessionFigures& figures) const
{
    std::vector<double> all;
    for (std::size_t index = 0; index < m_commands.size(); ++index) {
        const Command& command = m_commands[index];
        const QString label = command.label % u" (" % command.issuer->name % u')';
        if (command.skipped) {
            figures.details << label % u": skipped, the issuer was already " %
                                   (command.toPlaying ? QStringLiteral("playing") : QStringLiteral("paused"));
            continue;
        }
        const BenchClock::time_point limit = std::min(
            index + 1 < m_commands.size() ? m_commands[index + 1].issuedAt : m_end, command.issuedAt + followLimit);
        std::vector<double> latencies;
        std::vector<double> deliveries;
        int missed = 0;
        int already = 0;
        for (const auto& receiver : m_clients) {
            if (receiver.get() == command.issuer || !receiver->inRoomAt(command.issuedAt))
                continue;
            if (receiver->trace.playingAt(command.issuedAt) == command.toPlaying) {
                ++already;
                continue;
            }
            const auto followed = receiver->trace.firstChangeTo(command.toPlaying, command.issuedAt);
            if (!followed || *followed >= limit) {
                ++missed;
                continue;
            }
            latencies.push_back(millisecondsBetween(command.issuedAt, *followed));
            const auto applying =
                std::lower_bound(receiver->applyStarts.begin(), receiver->applyStarts.end(), command.issuedAt);
            if (applying != receiver->applyStarts.end() && *applying <= *followed)
                deliveries.push_back(millisecondsBetween(command.issuedAt, *applying));
        }
        figures.commandsMissed += missed;
        if (missed > 0)
            figures.details << QStringLiteral("engines' last states before it: %1; before the next step: %2")
                                   .arg(command.statesBefore, index + 1 < m_commands.size()
                                                                  ? m_commands[index + 1].statesBefore
                                                                  : m_statesAtEnd);
        const Summary summary = summarize(latencies);
        const Summary delivery = summarize(deliveries);
        figures.details << label % QStringLiteral(": followed by %1 in p50 %2 / max %3 ms (the state reached the "
                                                  "coordinators in p50 %4 / max %5 ms); %6 missed, %7 already there")
                                       .arg(summary.count)
                                       .arg(summary.p50, 0, 'f', 1)
                                       .arg(summary.max, 0, 'f', 1)
                                       .arg(delivery.p50, 0, 'f', 1)
                                       .arg(delivery.max, 0, 'f', 1)
                                       .arg(missed)
                                       .arg(already);
        all.insert(all.end(), latencies.begin(), latencies.end());
    }
    figures.commandLatency = summarize(all);
}

void SyncSession::readStartSpread(SessionFigures& figures) const
{
    std::vector<double> spreads;
    for (const Command& command : m_commands) {
        if (!command.toPlaying || command.skipped)
            continue;
        const BenchClock::time_point sampled = command.issuedAt + settleAfterPlay;
        std::vector<microseconds> positions;
        for (const auto& client : m_clients)
            if (client->inRoomAt(sampled))
                positions.push_back(client->trace.positionAt(sampled));
        const auto [lowest, highest] = std::minmax_element(positions.begin(), positions.end());
        spreads.push_back(absoluteMilliseconds(*highest - *lowest));
    }
    figures.startSpread = summarize(spreads);
}

// Every 500 ms while the room plays (from a second after a play until the next
// pause), each guest's position minus the host's, all read at the same instant.
void SyncSession::readSteadyOffset(SessionFigures& figures) const
{
    const auto playing = playingStretches(settleAfterPlay);
    // The late guest counts once it has played for as long as the others had.
    const auto lateStarted = lateGuest().trace.firstChangeTo(true, lateGuest().acceptedAt);
    const BenchClock::time_point lateSteady = lateStarted ? *lateStarted + settleAfterPlay : m_end;

    std::vector<double> offsets;
    struct {
        double offset = 0;
        const BenchClient* guest = nullptr;
        BenchClock::time_point at;
    } largest;
    for (BenchClock::time_point sampled = m_start + offsetSamplingPeriod; sampled < m_end;
         sampled += offsetSamplingPeriod) {
        const bool roomPlays = std::any_of(playing.begin(), playing.end(), [&](const auto& window) {
            return sampled >= window.first && sampled < window.second;
        });
        if (!roomPlays || !host().trace.playingAt(sampled))
            continue;
        const microseconds hostPosition = host().trace.positionAt(sampled);
        for (std::size_t index = 1; index < m_clients.size(); ++index) {
            const BenchClient& guest = *m_clients[index];
            if (!guest.inRoomAt(sampled) || (&guest == &lateGuest() && sampled < lateSteady))
                continue;
            offsets.push_back(absoluteMilliseconds(guest.trace.positionAt(sampled) - hostPosition));
            if (offsets.back() > largest.offset)
                largest = {offsets.back(), &guest, sampled};
        }
    }
    figures.steadyOffset = summarize(offsets);
    if (largest.guest)
        figures.details << QStringLiteral("largest offset: %1 ms, %2 at %3 s (%4) against the host at %5 s, %6 s "
                                          "after the first play")
                               .arg(largest.offset, 0, 'f', 1)
                               .arg(largest.guest->name)
                               .arg(duration<double>(largest.guest->trace.positionAt(largest.at)).count(), 0, 'f', 2)
                               .arg(largest.guest->trace.playingAt(largest.at) ? u"playing" : u"paused")
                               .arg(duration<double>(host().trace.positionAt(largest.at)).count(), 0, 'f', 2)
                               .arg(duration<double>(largest.at - m_start).count(), 0, 'f', 1);
    figures.details << QStringLiteral("the host's player reported its position %1 times a second while playing")
                           .arg(static_cast<double>(host().trace.positionReportsFrom(playing.front().first).size()) /
                                    duration<double>(m_end - playing.front().first).count(),
                                0, 'f', 1);
}

// From the join being accepted to the first report of the late guest playing
// within 100 ms of the host.
void SyncSession::readJoinTime(SessionFigures& figures) const
{
    const BenchClient& late = lateGuest();
    for (const BenchClock::time_point reported : late.trace.positionReportsFrom(late.acceptedAt)) {
        const microseconds offset = late.trace.positionAt(reported) - host().trace.positionAt(reported);
        if (late.trace.playingAt(reported) && host().trace.playingAt(reported) && abs(offset) <= inStep) {
            figures.joinTime = millisecondsBetween(late.acceptedAt, reported);
            break;
        }
    }
    const auto started = late.trace.firstChangeTo(true, late.acceptedAt);
    figures.details << QStringLiteral("late guest: playing %1 ms after the join was accepted; %2 ms from the host "
                                      "at the end")
                           .arg(started ? millisecondsBetween(late.acceptedAt, *started) : -1, 0, 'f', 1)
                           .arg(absoluteMilliseconds(late.trace.positionAt(m_end) - host().trace.positionAt(m_end)), 0,
                                'f', 1);
}

std::vector<std::pair<BenchClock::time_point, BenchClock::time_point>>
SyncSession::playingStretches(nanoseconds afterPlay) const
{
    std::vector<std::pair<BenchClock::time_point, BenchClock::time_point>> stretches;
    for (const Command& command : m_commands) {
        if (command.skipped)
            continue;
        if (command.toPlaying && (stretches.empty() || stretches.back().second != m_end))
            stretches.emplace_back(command.issuedAt + afterPlay, m_end);
        else if (!command.toPlaying && !stretches.empty())
            stretches.back().second = command.issuedAt;
    }
    return stretches;
}

std::vector<std::pair<BenchClock::time_point, BenchClock::time_point>>
SyncSession::steadyStretches(const BenchClient& guest) const
{
    const auto settled = duration_cast<nanoseconds>(steadyAfterPlay * m_setup.script.scale);
    auto stretches = playingStretches(settled);
    const BenchClock::time_point from = guest.acceptedAt + settled;
    const BenchClock::time_point until = guest.leftAt.value_or(m_end);
    for (auto& [start, end] : stretches) {
        start = std::max(start, from);
        end = std::min(end, until);
    }
    std::erase_if(stretches, [](const auto& stretch) { return stretch.first >= stretch.second; });
    return stretches;
}

void SyncSession::readSteadyJumps(SessionFigures& figures) const
{
    for (std::size_t index = 1; index < m_clients.size(); ++index) {
        const BenchClient& guest = *m_clients[index];
        for (const auto& [start, end] : steadyStretches(guest)) {
            const std::vector<BenchClock::time_point> reports = guest.trace.positionReportsFrom(start);
            for (std::size_t report = 1; report < reports.size() && reports[report] < end; ++report) {
                const BenchClock::time_point previous = reports[report - 1];
                const BenchClock::time_point current = reports[report];
                if (!guest.trace.playingAt(previous) || !guest.trace.playingAt(current))
                    continue;
                const microseconds moved = guest.trace.positionAt(current) - guest.trace.positionAt(previous);
                // The time gone by, played at the room's speed.
                const auto gone = microseconds(
                    std::llround(double(duration_cast<microseconds>(current - previous).count()) * m_setup.speed));
                if (abs(moved - gone) <= jumpThreshold)
                    continue;
                ++figures.steadyJumps;
                figures.details << QStringLiteral("%1 jumped %2 ms at %3 s after the first play")
                                       .arg(guest.name)
                                       .arg(duration<double, std::milli>(moved - gone).count(), 0, 'f', 1)
                                       .arg(duration<double>(current - m_start).count(), 0, 'f', 1);
            }
        }
    }
}

void SyncSession::readClockEstimates(std::vector<double>& errors, std::vector<double>& bounds) const
{
    for (const auto& client : m_clients) {
        if (!client->state || !client->state->isMounted())
            continue;
        DatabaseClock& clock = client->container.databaseClockProvider();
        const auto offset = clock.offset();
        const auto bound = clock.uncertainty();
        if (!offset || !bound)
            continue;
        // The database's clock is this machine's: the true offset is minus the skew.
        errors.push_back(absoluteMilliseconds(*offset + client->clockAhead));
        bounds.push_back(duration<double, std::milli>(*bound).count());
    }
}

} // namespace

QCoro::Task<SessionFigures> runSession(SessionSetup setup, int clients)
{
    SyncSession session(std::move(setup), clients);
    co_return co_await session.run();
}

} // namespace quorvel
