// Runs the scripted watch-party session against one quorvel-db on loopback with
// N clients, each a whole application (database client, provider container,
// room screen coordinator, headless libmpv player), all in this process, and
// prints command latency, start spread, steady offset and join time next to
// their floors. See README.md beside this file.
//
// Usage: quorvel-sync-bench [--clients 2,5,10] [--runs K] [--quick] [--clip-size WxH] [--app-log FILE]
//                           [--impair delay=150,jitter=50,loss=1[,retransmission=MS][,seed=N]] [--skew MS]
//                           [--speed X]

#include "figures.h"
#include "impaired_link.h"
#include "sync_session.h"

#include "core/player/mpv_player.h"
#include "data/models/room_speed.h"
#include "db_server.h"
#include "task_wait.h"
#include "video_clips.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

using namespace quorvel;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Long enough for the 90 s of playback and the late guest's position.
constexpr int clipSeconds = 150;

struct Options {
    QList<int> clients{2, 5, 10};
    int runs = 1;
    bool quick = false;
    // Small frames keep eleven decoders within two cores; see README.md.
    QString clipSize = QStringLiteral("320x180");
    QString appLog = QStringLiteral("/dev/null");
    // The clients' link to quorvel-db, as quorvel-netimpair's options; empty
    // for loopback itself.
    QStringList impairment;
    // The clients' clocks are spread evenly over ± this.
    std::chrono::milliseconds skew{0};
    // Besides each session at 1, the same at this room speed; none: 1 only.
    std::optional<double> speed;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: quorvel-sync-bench [--clients 2,5,10] [--runs K] [--quick] [--clip-size WxH] "
                         "[--app-log FILE] [--impair delay=150,jitter=50,loss=1[,retransmission=MS][,seed=N]] "
                         "[--skew MS] [--speed X]\n");
    std::exit(2);
}

// "delay=150,jitter=50" to quorvel-netimpair's "--delay 150 --jitter 50".
QStringList impairmentArguments(const QString& text)
{
    static const QStringList known{QStringLiteral("delay"), QStringLiteral("jitter"), QStringLiteral("loss"),
                                   QStringLiteral("retransmission"), QStringLiteral("seed")};
    QStringList arguments;
    for (const QString& setting : text.split(u',')) {
        const QStringList parts = setting.split(u'=');
        if (parts.size() != 2 || !known.contains(parts[0]))
            usage();
        arguments << u"--" % parts[0] << parts[1];
    }
    return arguments;
}

Options parse(const QStringList& arguments)
{
    Options options;
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        const auto value = [&] { return ++index < arguments.size() ? arguments[index] : (usage(), QString()); };
        if (argument == u"--quick") {
            options.quick = true;
        } else if (argument == u"--runs") {
            options.runs = value().toInt();
        } else if (argument == u"--clip-size") {
            options.clipSize = value();
        } else if (argument == u"--app-log") {
            options.appLog = value();
        } else if (argument == u"--impair") {
            options.impairment = impairmentArguments(value());
        } else if (argument == u"--speed") {
            options.speed = value().toDouble();
        } else if (argument == u"--skew") {
            options.skew = std::chrono::milliseconds(value().toInt());
        } else if (argument == u"--clients") {
            options.clients.clear();
            for (const QString& count : value().split(u','))
                options.clients << count.toInt();
        } else {
            usage();
        }
    }
    const bool countsValid =
        std::all_of(options.clients.begin(), options.clients.end(), [](int n) { return n >= 2 && n <= 10; });
    const bool speedValid =
        !options.speed || (*options.speed >= room_speed::slowest && *options.speed <= room_speed::fastest);
    if (options.runs < 1 || options.clients.isEmpty() || !countsValid || options.skew < 0ms || !speedValid)
        usage();
    return options;
}

// The report goes to the real standard output; the application's own console
// log, which every client writes to standard output, goes to `appLog`.
std::FILE* separateReportFromAppLog(const QString& appLog)
{
    std::FILE* report = fdopen(dup(STDOUT_FILENO), "w");
    if (!report || !std::freopen(appLog.toLocal8Bit().constData(), "w", stdout))
        qFatal("cannot redirect the application log to %s", qPrintable(appLog));
    return report;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    prepareMpvLocale();
    const Options options = parse(app.arguments());
    std::FILE* report = separateReportFromAppLog(options.appLog);

    QTemporaryDir dir;
    DbServer server;
    if (!dir.isValid() || !server.start())
        qFatal("cannot start quorvel-db");
    SessionSetup setup;
    setup.databaseUrl = server.baseUrl();
    ImpairedLink link;
    if (!options.impairment.isEmpty()) {
        if (!link.start(server.baseUrl(), options.impairment))
            qFatal("cannot start quorvel-netimpair");
        setup.databaseUrl = link.baseUrl();
        setup.directDatabaseUrl = server.baseUrl();
    }
    // A faster room goes further into the clip in the same time.
    const int clipLength = static_cast<int>(std::ceil(clipSeconds * std::max(1.0, options.speed.value_or(1.0))));
    setup.clip = makeClip(QDir(dir.path()), QStringLiteral("film.mkv"), clipLength, options.clipSize, 25);
    if (options.quick)
        setup.script.scale = 0.2;
    setup.skew = options.skew;

    QStringList counts;
    for (const int clients : options.clients)
        counts << QString::number(clients);
    std::fprintf(report, "quorvel-sync-bench: %d cores, %s script, %d run(s), N = %s, %s clip, quorvel-db at %s\n",
                 QThread::idealThreadCount(), options.quick ? "QUICK (not for reporting)" : "full", options.runs,
                 qPrintable(counts.join(u',')), qPrintable(options.clipSize), qPrintable(server.baseUrl().toString()));
    if (!options.impairment.isEmpty())
        std::fprintf(report, "clients reach it through quorvel-netimpair at %s: %s\n",
                     qPrintable(link.baseUrl().toString()), qPrintable(options.impairment.join(u' ')));
    if (options.skew > 0ms)
        std::fprintf(report, "the clients' clocks are spread over ±%lld ms\n",
                     static_cast<long long>(options.skew.count()));
    if (options.speed)
        std::fprintf(report, "each session at speed 1, then at %g (set by the host before its first play)\n",
                     *options.speed);
    std::fflush(report);

    const auto sessionLimit = duration_cast<milliseconds>(setup.script.end * setup.script.scale) + 120s;
    std::vector<double> speeds{1.0};
    if (options.speed && *options.speed != 1.0)
        speeds.push_back(*options.speed);
    const auto named = [&](int clients, double speed) {
        return speeds.size() > 1 ? QStringLiteral("N = %1, speed %2").arg(clients).arg(speed)
                                 : QStringLiteral("N = %1").arg(clients);
    };
    std::map<std::pair<int, double>, std::vector<SessionFigures>> byRoom;
    for (int run = 1; run <= options.runs; ++run) {
        for (const int clients : options.clients) {
            for (const double speed : speeds) {
                setup.speed = speed;
                const SessionFigures figures = waitForTask(runSession(setup, clients), sessionLimit);
                printFigures(report, figures, QStringLiteral("run %1, %2").arg(run).arg(named(clients, speed)));
                byRoom[{clients, speed}].push_back(figures);
            }
        }
    }
    if (options.runs > 1)
        for (const auto& [room, runs] : byRoom)
            printFigures(report, medianOf(runs),
                         QStringLiteral("median of %1 runs, %2").arg(options.runs).arg(named(room.first, room.second)));
    if (!options.impairment.isEmpty())
        std::fprintf(report, "quorvel-netimpair: %s\n", qPrintable(link.stop()));
    return 0;
}
