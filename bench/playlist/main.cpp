// quorvel-playlist-bench: what the playlist costs.
//
//   matching [--runs N]   50 entries looked for among 10,000 files: with the
//                         entries' lengths (as this application stores them),
//                         again with the fingerprints kept from the first
//                         search, and without lengths (every file read).
//   episode [--runs N] [--impair NETIMPAIR-OPTIONS...]
//                         three `quorvel --headless` participants; a guest's
//                         "next": the time until every player plays the next
//                         video, and until they are in step (positions on the
//                         shared monotonic clock within 100 ms), on loopback or
//                         with every participant through quorvel-netimpair.
//
// Medians of the runs, in milliseconds.
#include "data/services/file_hash_service.h"
#include "data/services/playlist_matcher.h"
#include "db_server.h"
#include "headless_process.h"
#include "impaired_link.h"
#include "video_clips.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace quorvel;
using namespace std::chrono;

namespace {

// Takes a copy, so sorting leaves the caller's values in run order for listOf(). An even count has
// no single middle value and averages the two around it: 40, 10, 30, 20 sorts to 10, 20, 30, 40,
// the middle index is 2, and the result is (20 + 30) / 2 = 25. An empty list gives -1, which no
// measured time can be.
double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Keeps the order of the runs, so an outlier can be matched to its run, and rounds to whole
// milliseconds: 12.6 becomes 13.
QString listOf(const std::vector<double>& values)
{
    QStringList texts;
    for (double value : values)
        texts.append(QString::number(value, 'f', 0));
    return texts.join(QStringLiteral(", "));
}

void writeRandomFile(const QString& path, qint64 size)
{
    // The buffer is filled in 32-bit words, so a size that is not a multiple of four leaves its
    // last one to three bytes zero: 1,061 bytes hold 265 random words and one zero byte. Random
    // contents are what tells files of equal length apart.
    QByteArray bytes(size, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    QFile file(path);
    // A partly written file would have another length than intended and change which files a
    // search must read, so the bench stops here.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
        qFatal("cannot write %s", qPrintable(path));
}

int matching(int runs)
{
    constexpr int entries = 50;
    constexpr int files = 10'000;
    // Files of an entry's length that are not it: these are read as well.
    // They and the others sort before the entries, so a search that stops
    // once all are found still goes through them.
    constexpr int sameLength = 100;
    QTemporaryDir dir;
    QList<WantedVideo> wanted;
    for (int i = 0; i < entries; ++i) {
        const QString path = dir.filePath(QStringLiteral("s01e%1.mkv").arg(i));
        // Every entry has a length of its own, from 300,000 bytes for the first to 349,000 for the
        // last.
        writeRandomFile(path, 300'000 + i * 1'000);
        // The search gets the fingerprint and the length but not the path, so it has to recognise
        // the file by its contents.
        wanted.append({FileHashService::partialHashOf(path).value(), QFileInfo(path).size()});
    }
    for (int i = 0; i < files - entries; ++i) {
        // The first 100 files borrow the entries' lengths in turn, two for each of the 50 entries.
        // The rest are between 1,024 and 8,023 bytes, so their length alone rules them out: file
        // 100 has 1,024 + 3,700 = 4,724 bytes.
        const qint64 size = i < sameLength ? wanted[i % entries].sizeBytes : 1'024 + (i * 37) % 7'000;
        writeRandomFile(dir.filePath(QStringLiteral("autre-%1.bin").arg(i)), size);
    }
    // A length of zero stands for one that is not known, so no file can be ruled out by its size.
    QList<WantedVideo> withoutLengths = wanted;
    for (WantedVideo& video : withoutLengths)
        video.sizeBytes = 0;

    std::vector<double> first, again, unbounded;
    for (int run = 0; run < runs; ++run) {
        // Shared by the first two searches of a run and dropped with it, so each run starts with
        // nothing remembered and only the second search profits from the first.
        FingerprintCache cache;
        QElapsedTimer timer;
        timer.start();
        const qsizetype found = findVideos(wanted, {dir.path()}, cache).size();
        first.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const qsizetype foundAgain = findVideos(wanted, {dir.path()}, cache).size();
        again.push_back(double(timer.nsecsElapsed()) / 1e6);
        // The search without lengths gets its own cache; with the one above it would find
        // fingerprints already worked out and look cheaper than it is.
        FingerprintCache fresh;
        timer.restart();
        const qsizetype foundUnbounded = findVideos(withoutLengths, {dir.path()}, fresh).size();
        unbounded.push_back(double(timer.nsecsElapsed()) / 1e6);
        // The time of a search that missed an entry, or counted too many, cannot be compared with
        // the others, so one wrong count ends the bench without printing any medians.
        if (found != entries || foundAgain != entries || foundUnbounded != entries) {
            std::fprintf(stderr, "found %lld, %lld, %lld of %d\n", qlonglong(found), qlonglong(foundAgain),
                         qlonglong(foundUnbounded), entries);
            return 1;
        }
    }
    std::printf("matching %d entries among %d files (%d of an entry's length), files in the page cache, ms\n", entries,
                files, entries + sameLength);
    std::printf("  by length, new cache     median %.0f  (%s)\n", median(first), qPrintable(listOf(first)));
    std::printf("  by length, kept cache    median %.0f  (%s)\n", median(again), qPrintable(listOf(again)));
    std::printf("  without lengths          median %.0f  (%s)\n", median(unbounded), qPrintable(listOf(unbounded)));
    return 0;
}

// Says what went wrong and shows the participants' logs and events.
int failed(const char* what, const std::vector<std::unique_ptr<HeadlessProcess>>& room,
           const HeadlessProcess* p = nullptr)
{
    // The participant is named only when one is given; failures that concern the whole room pass
    // none. With an empty room this line is all that is printed.
    std::fprintf(stderr, "episode: %s%s%s\n", what, p ? " by " : "", p ? qPrintable(p->name()) : "");
    for (const auto& member : room) {
        std::fprintf(stderr, "---- %s\n%s\n", qPrintable(member->name()), member->log().constData());
        for (const Json& e : member->events())
            std::fprintf(stderr, "%s\n", e.dump().c_str());
    }
    // Handed straight back by episode(), so it becomes the exit status of the program.
    return 1;
}

// The participants stamp their events' "t" on this same clock, so an instant taken here can be
// subtracted from theirs, and a change of the wall clock does not disturb the result.
milliseconds monotonicNow()
{
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
}

int episode(int runs, const QStringList& impairment)
{
    QTemporaryDir dir;
    const QString first = makeClip(QDir(dir.path()), QStringLiteral("episode0.mkv"), 120);
    QStringList next;
    // Each run moves on to a video not used before. Run 1 gets episode1.mkv made with 21, run 2
    // gets episode2.mkv made with 22, so the file name identifies the run's video when it is
    // awaited as a title.
    for (int run = 1; run <= runs; ++run)
        next.append(makeClip(QDir(dir.path()), QStringLiteral("episode%1.mkv").arg(run), 20 + run));

    std::vector<std::unique_ptr<HeadlessProcess>> room;
    DbServer server;
    if (!server.start())
        return failed("quorvel-db did not start", room);
    std::optional<ImpairedLink> link;
    QUrl url = server.baseUrl();
    if (!impairment.isEmpty()) {
        link.emplace();
        if (!link->start(url, impairment))
            return failed("quorvel-netimpair did not start", room);
        // From here on every participant is given the link's address; only the link itself is told
        // the server's.
        url = link->baseUrl();
    }
    // The returned pointer stays valid while more participants are added: the vector may move its
    // unique_ptrs, but not the processes they own.
    const auto start = [&](const QString& name, const QStringList& arguments) {
        auto& p = room.emplace_back(std::make_unique<HeadlessProcess>(name));
        p->start(QStringList{QStringLiteral("--headless"), QStringLiteral("--database-url"), url.toString(),
                             QStringLiteral("--name"), name} +
                 arguments);
        return p.get();
    };
    HeadlessProcess* host = start(QStringLiteral("Alice"), {QStringLiteral("--create"), first});
    const auto joined = host->await(headlessEvent("joined"), 30'000);
    if (!joined)
        return failed("no room created", room);
    // The guests need this code to join, so they cannot be started before the host has reported
    // its room.
    const QString code = QString::fromStdString((*joined)["code"]);
    HeadlessProcess* mover = start(QStringLiteral("Bob"), {QStringLiteral("--join"), code, first});
    start(QStringLiteral("Carol"), {QStringLiteral("--join"), code, first});
    for (const auto& p : room) {
        if (!p->await(headlessEvent("ready"), 30'000))
            return failed("no player ready", room, p.get());
    }

    std::vector<double> playing, inStep;
    for (int run = 1; run <= runs; ++run) {
        // Queued before the clock starts, so that the time measured is that of the change and not
        // of adding and finding the video.
        host->send({{"command", "queue"}, {"file", next[run - 1].toStdString()}});
        for (const auto& p : room) {
            const bool listed =
                p->await(
                     [run](const Json& e) {
                         // The playlist holds the opening clip and one video per run so far, so
                         // run 3 waits for 4 entries. All must be matched for this participant,
                         // otherwise its player would have no file to open on "next".
                         if (e.value("event", std::string()) != "playlist" || e["entries"].size() != size_t(run + 1))
                             return false;
                         return std::all_of(e["entries"].begin(), e["entries"].end(),
                                            [](const Json& entry) { return entry["matched"].get<bool>(); });
                     },
                     30'000)
                    .has_value();
            if (!listed)
                return failed("the queued video not found", room, p.get());
            // Moves the mark past the queueing before the button is pressed, so the waits below
            // look at what follows.
            p->mark();
        }
        const std::string title = QFileInfo(next[run - 1]).fileName().toStdString();
        const milliseconds pressed = monotonicNow();
        mover->send({{"command", "next"}});
        std::int64_t lastPlaying = 0;
        for (const auto& p : room) {
            // Awaited before the playback event, so that a report of playing still belonging to
            // the previous video is not taken for the new one.
            if (!p->await(headlessEvent("ready", {{"title", title}}), 30'000))
                return failed("the next video not opened", room, p.get());
            const auto play = p->await(headlessEvent("playback", {{"playing", true}}), 30'000);
            if (!play)
                return failed("the next video not played", room, p.get());
            // The participants' own stamps count, not the moment this loop reads them, so waiting
            // for them one by one adds nothing. With the press at 1,000 and players starting at
            // 1,400, 1,650 and 1,500, the run's result is 650 ms.
            lastPlaying = std::max(lastPlaying, (*play)["t"].get<std::int64_t>());
        }
        playing.push_back(double(lastPlaying - pressed.count()));
        // In step: each one's position less its instant, within 100 ms of the others'.
        for (int round = 0; round < 200; ++round) {
            std::vector<std::int64_t> offsets;
            // All are asked before any answer is awaited, which keeps the samples of a round close
            // together.
            for (const auto& p : room) {
                p->mark();
                p->send({{"command", "status"}});
            }
            std::int64_t latest = 0;
            for (const auto& p : room) {
                const auto status = p->await(headlessEvent("status"));
                if (!status)
                    return failed("no status", room, p.get());
                // While a video plays, position and clock advance together, so this difference
                // stays constant and samples from different instants can be compared. Position
                // 5,000 at 90,000 gives -85,000 and 5,030 at 90,040 gives -85,010: the two players
                // are 10 ms apart.
                offsets.push_back((*status)["positionMs"].get<std::int64_t>() - (*status)["t"].get<std::int64_t>());
                latest = std::max(latest, (*status)["t"].get<std::int64_t>());
            }
            if (*std::max_element(offsets.begin(), offsets.end()) - *std::min_element(offsets.begin(), offsets.end()) <=
                100) {
                // Counted up to the last answer of the first round that passes, so the figure
                // includes the polling, a pause of 20 ms and the answers' time for each further
                // round.
                inStep.push_back(double(latest - pressed.count()));
                break;
            }
            QTest::qWait(20);
        }
        for (const auto& p : room)
            p->mark();
    }
    // Everyone is told to leave before any exit is awaited, so the participants shut down side by
    // side.
    for (const auto& p : room)
        p->send({{"command", "leave"}});
    for (const auto& p : room)
        p->waitForExit();
    std::printf("episode change, 3 participants, %s, ms from the guest's \"next\"\n",
                impairment.isEmpty() ? "loopback" : qPrintable(u"through quorvel-netimpair " % impairment.join(u' ')));
    std::printf("  every player playing     median %.0f  (%s)\n", median(playing), qPrintable(listOf(playing)));
    std::printf("  in step (within 100 ms)  median %.0f  (%s)\n", median(inStep), qPrintable(listOf(inStep)));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    // Without arguments this is an empty string, which matches no mode and ends at the usage text.
    const QString mode = arguments.value(0);
    int runs = 5;
    QStringList impairment;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"--runs" && i + 1 < arguments.size()) {
            // Text that is not a number converts to 0 and is raised to 1, as are zero and negative
            // counts, so the loops run at least once.
            runs = std::max(1, arguments[++i].toInt());
        } else if (arguments[i] == u"--impair") {
            // Takes everything that follows as options for quorvel-netimpair, so --runs has to
            // come before it.
            impairment = arguments.mid(i + 1);
            break;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(arguments[i]));
            return 2;
        }
    }
    if (mode == u"matching")
        return matching(runs);
    if (mode == u"episode")
        return episode(runs, impairment);
    std::fprintf(stderr, "usage: quorvel-playlist-bench matching|episode [--runs N] [--impair OPTIONS...]\n");
    return 2;
}
