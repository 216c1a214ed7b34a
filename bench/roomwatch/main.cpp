// What one heartbeat costs a room member's watchers, and what their polls
// download, in a room that holds a long chat. One process watches the room as
// a member does (the room record, the chat, the playback state); a second
// process writes the host's heartbeats, so that its own work is not counted.
// Prints each run and the medians. See README.md beside this file.
//
// Usage: quorvel-roomwatch-bench [--messages 10000] [--heartbeats 60] [--runs 3] [--poll-seconds 20]

#include "byte_counting_relay.h"
#include "db_server.h"
#include "task_wait.h"

#include "core/database/firebase_rest_service.h"
#include "core/database/value_stream.h"
#include "data/models/chat_message_model.h"
#include "data/models/database_paths.h"
#include "data/models/room_model.h"
#include "data/models/sync_state_model.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/firebase_room_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// The seed, the watches and the writer all build their paths from this id. The writer is this same
// program, so the two processes cannot disagree on it.
const QString roomId = QStringLiteral("-BenchRoom");
// A pause after each finished write, not a fixed rate: 60 heartbeats take at least 6 s.
constexpr auto heartbeatGap = 100ms;
// The application's own periods, for the polling figures.
constexpr auto heartbeatPeriod = 3s;
// Only divides the polling totals; the watches are not told of it, so it has to match the period
// they really poll at. The printed lines spell out "2 s" themselves and must change with it.
constexpr auto pollPeriod = 2s;

// Without --messages both an empty and a long chat are measured, which shows what the chat adds;
// the flag replaces the pair with one size.
struct Options {
    std::vector<int> messages{0, 10'000};
    int heartbeats = 60;
    int runs = 3;
    std::chrono::seconds pollWindow{20};
};

// This process's processor time, both in user and in kernel mode, all threads.
std::chrono::microseconds processorTime()
{
    rusage usage{};
    // RUSAGE_SELF leaves child processes out, so the writer's time never enters the figure.
    getrusage(RUSAGE_SELF, &usage);
    const auto toMicroseconds = [](const timeval& time) {
        return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
    };
    return toMicroseconds(usage.ru_utime) + toMicroseconds(usage.ru_stime);
}

// Runs the event loop until `done` holds or the limit passes. The loop sleeps
// between events: a busy loop would be counted as the watchers' work.
void spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // Spares a wait of at least one tick when the condition already holds.
    if (done())
        return;
    QEventLoop loop;
    QTimer check;
    check.callOnTimeout(&loop, [&] {
        if (done())
            loop.quit();
    });
    // The condition is tested every 10 ms, so the return can lag it by about that much. Running
    // into the limit is not reported: a caller that needs the condition must test it again.
    check.start(10ms);
    // With the loop as context, a limit still pending when the loop is destroyed is dropped with
    // it.
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
}

// Events keep being delivered meanwhile, which a plain sleep would prevent: the watches and the
// relay live on this thread's loop.
void spinFor(std::chrono::milliseconds span)
{
    spinUntil([] { return false; }, span);
}

// The position moves on 3 s per sequence number, whatever the real gap between writes: number 20
// stands at 60 s. The seed uses number 0 and the writer starts at 1, so each write differs from
// the one before.
SyncStateModel heartbeat(std::int64_t sequence)
{
    return {.roomId = roomId,
            .playbackState = PlaybackState::playing,
            .position = std::chrono::seconds(sequence * 3),
            .serverTimestamp = currentInstant(),
            .updatedByUserId = QStringLiteral("host"),
            .updatedByUserName = QStringLiteral("Alice"),
            .sequenceNumber = sequence,
            .commandType = SyncCommandType::heartbeat};
}

// A room of two with `messageCount` chat lines of a usual length.
Json roomWithChat(int messageCount)
{
    const Instant created = currentInstant() - std::chrono::hours(2);
    const RoomModel room{
        .id = roomId,
        .code = QStringLiteral("BENCH1"),
        .hostId = QStringLiteral("host"),
        .hostName = QStringLiteral("Alice"),
        .videoHash = QStringLiteral("0123456789abcdef"),
        .videoDuration = std::chrono::hours(2),
        .participants =
            {{.id = QStringLiteral("host"), .name = QStringLiteral("Alice"), .isHost = true, .joinedAt = created},
             {.id = QStringLiteral("guest"), .name = QStringLiteral("Bob"), .joinedAt = created}},
        .createdAt = created};
    Json json = room.toJson();
    Json messages = Json::object();
    // Message ids are this start plus the index, one per millisecond, so no message replaces
    // another under its key. 10,000 messages span 10 s, well before the present since the room is
    // two hours old.
    const auto firstMs = std::chrono::duration_cast<std::chrono::milliseconds>(created.time_since_epoch()).count();
    for (int index = 0; index < messageCount; ++index) {
        const ChatMessageModel message{.id = QString::number(firstMs + index),
                                       .roomId = roomId,
                                       .senderId = index % 2 ? QStringLiteral("guest") : QStringLiteral("host"),
                                       .senderName = index % 2 ? QStringLiteral("Bob") : QStringLiteral("Alice"),
                                       .content = u"Message " % QString::number(index) %
                                                  u", une ligne de discussion d'une longueur ordinaire",
                                       .sentAt = created + std::chrono::milliseconds(index)};
        messages[message.id.toStdString()] = message.toJson();
    }
    // Chat and playback state go inside the room's own JSON, so the single put in seed() stores
    // them along with the room record.
    json["messages"] = std::move(messages);
    json["sync"] = heartbeat(0).toJson();
    return json;
}

// What a room member holds open while in a room.
struct RoomMember {
    explicit RoomMember(const QString& databaseUrl, bool watchRoom, bool watchChat, bool watchSync)
        : rest(FirebaseRestSettings{.server = {databaseUrl, QStringLiteral("bench")}})
    {
        if (watchRoom) {
            // The service is a temporary that ends with this statement; only the stream it returns
            // is kept, here and for the chat below.
            room = std::make_unique<ValueStream<std::optional<RoomModel>>>(FirebaseRoomService(rest).watchRoom(roomId));
            room->listen(&context, [this](const auto&) { ++roomValues; });
        }
        if (watchChat) {
            chat =
                std::make_unique<ValueStream<QList<ChatMessageModel>>>(FirebaseChatService(rest).watchMessages(roomId));
            chat->listen(&context, [this](const auto&) { ++chatValues; });
        }
        if (watchSync) {
            // The playback engine's own watch, with its default period.
            sync = std::make_unique<ValueStream<bool>>(rest.watch(paths::roomSync(roomId)),
                                                       [](const auto& value) { return bool(value); });
            // measureHeartbeats() takes this count as proof of delivery and waits for it to grow
            // by the number of heartbeats written.
            sync->listen(&context, [this](const auto&) { ++syncValues; });
        }
    }

    // Declared ahead of the context and the streams, and so destroyed after them: the streams are
    // made from it.
    FirebaseRestService rest;
    QObject context;
    std::unique_ptr<ValueStream<std::optional<RoomModel>>> room;
    std::unique_ptr<ValueStream<QList<ChatMessageModel>>> chat;
    std::unique_ptr<ValueStream<bool>> sync;
    // These counts include the first value each watch delivers, so a measure has to take
    // differences from a starting point.
    int roomValues = 0;
    int chatValues = 0;
    int syncValues = 0;
};

// Starts this program as the heartbeat writer.
std::unique_ptr<QProcess> startWriter(const DbServer& server, int count, std::chrono::milliseconds gap)
{
    auto writer = std::make_unique<QProcess>();
    writer->setProcessChannelMode(QProcess::ForwardedChannels);
    // With the program's name this makes the five arguments main() looks for. The call does not
    // wait for the writer, so the event loop stays free to serve the watches.
    writer->start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--write-heartbeats"), server.baseUrl().toString(), QString::number(count),
                   QString::number(gap.count())});
    return writer;
}

int writeHeartbeats(const QString& databaseUrl, int count, std::chrono::milliseconds gap)
{
    FirebaseRestService rest(FirebaseRestSettings{.server = {databaseUrl, QStringLiteral("bench")}});
    for (int sequence = 1; sequence <= count; ++sequence) {
        // Each write is awaited before the next, which keeps the sequence in order. A failed one
        // ends the process with exit code 1, which measureHeartbeats() reads.
        if (!waitForTask(rest.put(paths::roomSync(roomId), heartbeat(sequence).toJson())))
            return 1;
        spinFor(gap);
    }
    return 0;
}

// Has to run before a RoomMember is built, so that the first values already hold the whole chat.
bool seed(const DbServer& server, int messageCount)
{
    FirebaseRestService rest(FirebaseRestSettings{.server = {server.baseUrl().toString(), QStringLiteral("bench")}});
    return waitForTask(rest.put(paths::room(roomId), roomWithChat(messageCount)), 60s);
}

// Averages over the heartbeats sent. Room values near 0 mean that heartbeats do not wake the
// room's watch, 1 that each one does.
struct HeartbeatCost {
    double processorMsPerHeartbeat = 0;
    double roomValuesPerHeartbeat = 0;
};

// The watchers on their event streams; the writer sends heartbeats as fast as
// the room's host would in a minute, so that the room's own cost shows.
std::optional<HeartbeatCost> measureHeartbeats(int messageCount, const Options& options)
{
    DbServer server;
    if (!server.start() || !seed(server, messageCount))
        return std::nullopt;
    RoomMember member(server.baseUrl().toString(), true, true, true);
    // Loading the room and its chat must be over before the starting figures are taken, or that
    // work would be charged to the heartbeats.
    spinUntil([&] { return member.roomValues > 0 && member.chatValues > 0 && member.syncValues > 0; }, 60s);
    spinFor(1s);

    const int roomBefore = member.roomValues;
    const int syncBefore = member.syncValues;
    const auto processorBefore = processorTime();
    const auto writer = startWriter(server, options.heartbeats, heartbeatGap);
    // Both conditions are needed: the last write may be finished before its event reaches the
    // watch. At 100 ms apart, a count near 1200 no longer fits in the limit.
    spinUntil(
        [&] { return writer->state() == QProcess::NotRunning && member.syncValues >= syncBefore + options.heartbeats; },
        120s);
    // Leaves time for room values that trail the last playback state, so that they and their
    // processor time are counted.
    spinFor(300ms);
    const auto processor = processorTime() - processorBefore;
    // The wait may have ended by its limit, and a writer that succeeded does not prove that every
    // value arrived.
    if (writer->exitCode() != 0 || member.syncValues < syncBefore + options.heartbeats)
        return std::nullopt;
    // For example, 120 ms of processor time over 60 heartbeats gives 2 ms each.
    return HeartbeatCost{.processorMsPerHeartbeat =
                             std::chrono::duration<double, std::milli>(processor).count() / options.heartbeats,
                         .roomValuesPerHeartbeat = double(member.roomValues - roomBefore) / options.heartbeats};
}

struct PollTraffic {
    double kilobytesPerPeriod = 0;
    double readsPerPeriod = 0;
};

// One watch at a time, every stream refused, through a relay that counts the
// bytes; the host's heartbeats arrive every 3 s as in a party.
std::optional<PollTraffic> measurePolls(int messageCount, bool roomWatch, const Options& options)
{
    DbServer server;
    if (!server.start() || !seed(server, messageCount))
        return std::nullopt;
    ByteCountingRelay relay(server.port(), true);
    // Only the member goes through the relay; the seed and the writer speak to the server
    // directly, so their bytes are not counted. Declared last, the member is destroyed before the
    // relay and the server.
    RoomMember member(u"http://127.0.0.1:" % QString::number(relay.port()), roomWatch, !roomWatch, false);
    spinUntil([&] { return member.roomValues + member.chatValues > 0; }, 60s);
    spinFor(1s);

    // Drops the first download, which is no part of the steady polling.
    relay.reset();
    // The division drops the remainder, and the extra beat covers the rest of the window: 20 s / 3
    // s gives 6, plus 1 is 7 beats, the last at about 18 s.
    const auto beats = int(options.pollWindow / heartbeatPeriod) + 1;
    const auto writer = startWriter(server, beats, heartbeatPeriod);
    spinFor(options.pollWindow);
    // A 20 s window holds 20000 / 2000 = 10 periods.
    const double periods = double(options.pollWindow / 1ms) / double(pollPeriod / 1ms);
    // The writer is usually still in its last pause here, so it is stopped by force and its exit
    // code is not consulted.
    writer->kill();
    writer->waitForFinished();
    return PollTraffic{.kilobytesPerPeriod = double(relay.bytesToClients()) / 1000.0 / periods,
                       .readsPerPeriod = relay.plainReads() / periods};
}

// For an even count this takes the upper of the two middle values, not their mean: 1, 2, 3, 4
// gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::optional<Options> parse(const QStringList& arguments)
{
    Options options;
    for (int index = 1; index < arguments.size(); ++index) {
        const QString& name = arguments[index];
        // Options come in pairs of name and value, so a lone name, such as a request for help,
        // leads to the usage text.
        if (index + 1 >= arguments.size())
            return std::nullopt;
        const QString value = arguments[++index];
        bool ok = false;
        const int number = value.toInt(&ok);
        // Zero passes here for the sake of --messages, where it means an empty chat. The other
        // options refuse it below, as the heartbeat count and the poll window end up as divisors.
        if (!ok || number < 0)
            return std::nullopt;
        if (name == u"--messages")
            options.messages = {number};
        else if (name == u"--heartbeats" && number > 0)
            options.heartbeats = number;
        else if (name == u"--runs" && number > 0)
            options.runs = number;
        else if (name == u"--poll-seconds" && number > 0)
            options.pollWindow = std::chrono::seconds(number);
        else
            return std::nullopt;
    }
    return options;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Tested before parse(), which would refuse this flag.
    if (arguments.size() == 5 && arguments[1] == u"--write-heartbeats")
        return writeHeartbeats(arguments[2], arguments[3].toInt(), std::chrono::milliseconds(arguments[4].toInt()));

    const auto options = parse(arguments);
    if (!options) {
        std::fprintf(stderr, "Usage: quorvel-roomwatch-bench [--messages N] [--heartbeats N] [--runs N] "
                             "[--poll-seconds N]\n");
        return 2;
    }

    for (const int messages : options->messages) {
        // Fresh for each chat size, so that no median mixes sizes.
        std::vector<double> processor, roomValues, roomKilobytes, roomReads, chatKilobytes, chatReads;
        for (int run = 1; run <= options->runs; ++run) {
            // Each measure starts and seeds a server of its own, so nothing carries over from one
            // to the next.
            const auto cost = measureHeartbeats(messages, *options);
            const auto room = measurePolls(messages, true, *options);
            const auto chat = measurePolls(messages, false, *options);
            if (!cost || !room || !chat) {
                std::fprintf(stderr, "run %d with %d messages failed\n", run, messages);
                return 1;
            }
            std::printf("messages %6d run %d: %.3f ms of processor per heartbeat, %.2f room values per heartbeat; "
                        "polling the room %.1f kB in %.1f reads, the chat %.1f kB in %.1f reads, per 2 s\n",
                        messages, run, cost->processorMsPerHeartbeat, cost->roomValuesPerHeartbeat,
                        room->kilobytesPerPeriod, room->readsPerPeriod, chat->kilobytesPerPeriod, chat->readsPerPeriod);
            std::fflush(stdout);
            processor.push_back(cost->processorMsPerHeartbeat);
            roomValues.push_back(cost->roomValuesPerHeartbeat);
            roomKilobytes.push_back(room->kilobytesPerPeriod);
            roomReads.push_back(room->readsPerPeriod);
            chatKilobytes.push_back(chat->kilobytesPerPeriod);
            chatReads.push_back(chat->readsPerPeriod);
        }
        // Each median is taken on its own, so the figures of this line may come from different
        // runs.
        std::printf("messages %6d median of %d: %.3f ms per heartbeat, %.2f room values per heartbeat; per 2 s poll "
                    "period: room %.1f kB (%.1f reads), chat %.1f kB (%.1f reads)\n",
                    messages, options->runs, median(processor), median(roomValues), median(roomKilobytes),
                    median(roomReads), median(chatKilobytes), median(chatReads));
    }
    return 0;
}
