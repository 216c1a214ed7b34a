// What a flood of chat messages costs a room member: one process follows a
// room's chat as the chat panel does; a second process writes the flood (by
// default 20,000 messages of 500 characters in 10 PATCHes, then a burst of
// 200 single messages all sent at once) as fast as the database takes it.
// Each run is a fresh quorvel-db and a fresh member, whose peak memory, time
// until its list shows the flood's last 100 messages and longest event-loop
// stall are printed, then the medians. See README.md beside this file.
//
// Usage: quorvel-chatflood-bench [--messages 20000] [--patches 10] [--burst 200] [--runs 3]

#include "db_server.h"
#include "task_wait.h"

#include "core/database/firebase_rest_service.h"
#include "core/database/value_stream.h"
#include "data/models/chat_message_model.h"
#include "data/models/database_paths.h"
#include "data/services/firebase_chat_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

const QString roomId = QStringLiteral("-FloodRoom");
// Past this the member is taken for stuck and the run fails.
constexpr auto settleLimit = 600s;

struct Options {
    int messages = 20'000;
    int patches = 10;
    int burst = 200;
    int runs = 3;
};

// The flood's message ids: milliseconds an hour ago onwards, all thirteen
// digits, so that their order as keys is their order in time.
qint64 firstId()
{
    static const qint64 first =
        std::chrono::floor<std::chrono::milliseconds>(currentInstant() - 1h).time_since_epoch().count();
    return first;
}

ChatMessageModel floodMessage(qint64 id)
{
    return {.id = QString::number(id),
            .roomId = roomId,
            .senderId = QStringLiteral("flooder"),
            .senderName = QStringLiteral("Mallory"),
            .content = QString(FirebaseChatService::maxContentLength, QLatin1Char('x')),
            .sentAt = Instant(std::chrono::milliseconds(id))};
}

QCoro::Task<bool> writeAll(FirebaseRestService& rest, qint64 first, int burst)
{
    // Started at once, so that they arrive together.
    std::vector<QCoro::Task<bool>> writes;
    for (qint64 id = first; id < first + burst; ++id)
        writes.push_back(rest.put(paths::roomMessage(roomId, QString::number(id)), floodMessage(id).toJson()));
    bool written = true;
    for (auto& write : writes)
        written = co_await std::move(write) && written;
    co_return written;
}

int writeFlood(const QString& databaseUrl, qint64 first, const Options& options)
{
    FirebaseRestService rest(FirebaseRestSettings{.server = {databaseUrl, QStringLiteral("bench")}});
    const int perPatch = (options.messages + options.patches - 1) / options.patches;
    for (int from = 0; from < options.messages; from += perPatch) {
        Json patch = Json::object();
        for (qint64 id = first + from; id < first + std::min(from + perPatch, options.messages); ++id)
            patch[std::to_string(id)] = floodMessage(id).toJson();
        if (!waitForTask(rest.patch(paths::roomMessages(roomId), std::move(patch)), 120s))
            return 1;
    }
    return waitForTask(writeAll(rest, first + options.messages, options.burst), 120s) ? 0 : 1;
}

// The process's peak resident memory so far, in MB.
double peakResidentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

struct RunFigures {
    double peakMegabytes = 0;
    double settleSeconds = 0;
    double longestStallMs = 0;
};

QStringList arguments(const QString& databaseUrl, const Options& options)
{
    return {databaseUrl, QString::number(options.messages), QString::number(options.patches),
            QString::number(options.burst)};
}

// The member: follows the chat, starts the writer once the (empty) chat has
// been delivered, and prints its figures on one line once it shows the last
// 100 messages written.
int follow(const QString& databaseUrl, const Options& options)
{
    FirebaseRestService rest(FirebaseRestSettings{.server = {databaseUrl, QStringLiteral("bench")}});
    const ValueStream<QList<ChatMessageModel>> chat = FirebaseChatService(rest).watchMessages(roomId);
    const qint64 written = options.messages + options.burst;
    const qsizetype shown = std::min<qsizetype>(written, FirebaseChatService::maxListedMessages);
    const QString lastId = QString::number(firstId() + written - 1);
    const QString firstShownId = QString::number(firstId() + written - shown);

    QEventLoop loop;
    QObject context;
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer sinceFlood;
    std::optional<double> settled;
    chat.listen(&context, [&](const QList<ChatMessageModel>& messages) {
        if (!sinceFlood.isValid()) {
            sinceFlood.start();
            writer.start(QCoreApplication::applicationFilePath(),
                         QStringList{QStringLiteral("--write-flood"), QString::number(firstId())} +
                             arguments(databaseUrl, options));
        } else if (messages.size() == shown && messages.first().id == firstShownId && messages.last().id == lastId) {
            settled = double(sinceFlood.elapsed()) / 1000.0;
            loop.quit();
        }
    });

    // A timer that should fire every 10 ms: the longest gap between two
    // firings is how long the member could not answer anything.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestStall = 0;
    QTimer tick;
    tick.callOnTimeout([&] { longestStall = std::max(longestStall, sinceTick.restart()); });
    tick.start(10ms);
    QTimer::singleShot(settleLimit, &loop, &QEventLoop::quit);
    loop.exec();
    writer.waitForFinished(120'000);
    if (!settled || writer.exitCode() != 0)
        return 1;
    std::printf("%.1f %.2f %lld\n", peakResidentMegabytes(), *settled, static_cast<long long>(longestStall));
    return 0;
}

std::optional<RunFigures> measure(const Options& options)
{
    DbServer server;
    if (!server.start())
        return std::nullopt;
    QProcess member;
    member.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    member.start(QCoreApplication::applicationFilePath(),
                 QStringList{QStringLiteral("--follow")} + arguments(server.baseUrl().toString(), options));
    if (!member.waitForFinished(int(std::chrono::milliseconds(settleLimit + 60s).count())) || member.exitCode() != 0)
        return std::nullopt;
    // The figures are the last line; the member's log comes before them.
    const QList<QByteArray> fields = member.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (fields.size() != 3)
        return std::nullopt;
    return RunFigures{fields[0].toDouble(), fields[1].toDouble(), fields[2].toDouble()};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::optional<Options> parse(const QStringList& arguments)
{
    Options options;
    for (int index = 1; index < arguments.size(); index += 2) {
        if (index + 1 >= arguments.size())
            return std::nullopt;
        bool ok = false;
        const int number = arguments[index + 1].toInt(&ok);
        if (!ok || number <= 0)
            return std::nullopt;
        if (arguments[index] == u"--messages")
            options.messages = number;
        else if (arguments[index] == u"--patches")
            options.patches = number;
        else if (arguments[index] == u"--burst")
            options.burst = number;
        else if (arguments[index] == u"--runs")
            options.runs = number;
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
    // The member and the writer get the options as numbers, in the order
    // arguments() gives them.
    const auto passed = [&](qsizetype from) {
        return Options{.messages = arguments[from].toInt(),
                       .patches = arguments[from + 1].toInt(),
                       .burst = arguments[from + 2].toInt()};
    };
    if (arguments.size() == 7 && arguments[1] == u"--write-flood")
        return writeFlood(arguments[3], arguments[2].toLongLong(), passed(4));
    if (arguments.size() == 6 && arguments[1] == u"--follow")
        return follow(arguments[2], passed(3));

    const auto options = parse(arguments);
    if (!options) {
        std::fprintf(stderr, "Usage: quorvel-chatflood-bench [--messages N] [--patches N] [--burst N] [--runs N]\n");
        return 2;
    }
    std::vector<double> peaks, settles, stalls;
    for (int run = 1; run <= options->runs; ++run) {
        const auto figures = measure(*options);
        if (!figures) {
            std::fprintf(stderr, "run %d failed\n", run);
            return 1;
        }
        std::printf("run %d: peak %.0f MB, settled in %.2f s, longest stall %.0f ms\n", run, figures->peakMegabytes,
                    figures->settleSeconds, figures->longestStallMs);
        std::fflush(stdout);
        peaks.push_back(figures->peakMegabytes);
        settles.push_back(figures->settleSeconds);
        stalls.push_back(figures->longestStallMs);
    }
    std::printf("%d messages in %d PATCHes and %d at once, median of %d: peak %.0f MB, settled in %.2f s, "
                "longest stall %.0f ms\n",
                options->messages, options->patches, options->burst, options->runs, median(peaks), median(settles),
                median(stalls));
    return 0;
}
