// Measures the two halves of a video file's identity:
//  - the fingerprint of a 4 GiB file (sparse, so it costs no disk): the bytes
//    it reads and its time with the file's pages cached;
//  - the duration probe on a 20 s H.264 clip: its whole time, and for
//    comparison how soon the engine itself knows the duration.
// Prints medians over several runs. Usage: bench_video_identity [runs]

#include "core/player/media_location.h"
#include "core/player/mpv_names.h"
#include "core/player/mpv_player.h"
#include "core/player/sw_video_controller.h"
#include "core/player/video_duration_probe.h"
#include "data/services/file_hash_service.h"
#include "process_io.h"
#include "task_wait.h"
#include "video_clips.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void benchFingerprint(const QTemporaryDir& dir, int runs)
{
    const QString path = dir.filePath(QStringLiteral("huge.bin"));
    QFile huge(path);
    if (!huge.open(QIODevice::WriteOnly) || !huge.resize(4'294'967'296))
        qFatal("cannot make the sparse file");
    huge.close();

    const FileHashService service;
    waitForTask(service.computePartialHash(path)); // warms the page cache
    std::vector<double> millis;
    std::vector<double> bytes;
    for (int run = 0; run < runs; ++run) {
        const qint64 readBefore = bytesReadByProcess();
        QElapsedTimer timer;
        timer.start();
        const Result<QString> result = waitForTask(service.computePartialHash(path));
        millis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        // Less the bytes of /proc/self/io itself, read once more than before.
        const qint64 readAfter = bytesReadByProcess();
        const qint64 ioFileBytes = bytesReadByProcess() - readAfter;
        bytes.push_back(static_cast<double>(readAfter - readBefore - ioFileBytes));
        if (result.isFailure())
            qFatal("fingerprint failed");
    }
    std::printf("fingerprint 4 GiB sparse file, warm: median %.3f ms, median bytes read %.0f (limit 524288), %d runs\n",
                median(millis), median(bytes), runs);
}

// How soon after its creation a headless engine knows the duration, polled
// every millisecond: the floor under the probe's first 100 ms read.
QCoro::Task<double> engineTimeToDuration(QString path)
{
    QElapsedTimer timer;
    timer.start();
    MpvPlayer player(PlayerOutputs::headless());
    co_await player.command(mpv_name::loadFile, mediaLocation(path).toUtf8());
    while (player.doubleProperty(mpv_name::duration).value_or(0) <= 0 && timer.elapsed() < 4000)
        co_await QCoro::sleepFor(1ms);
    co_return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void benchProbe(const QString& clip, int runs)
{
    waitForTask(probeVideoDuration(clip)); // loads libmpv's decoders once
    std::vector<double> probeMillis;
    std::vector<double> engineMillis;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const auto duration = waitForTask(probeVideoDuration(clip));
        probeMillis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (duration < 19s)
            qFatal("the probe missed the duration");
        engineMillis.push_back(waitForTask(engineTimeToDuration(clip)));
    }
    std::printf("duration probe, 20 s H.264 clip: median %.1f ms to the known duration (engine alone: median %.1f "
                "ms), %d runs\n",
                median(probeMillis), median(engineMillis), runs);
}

// How long the room's player, headless, takes to open a file: its
// initialize ends once libmpv reports the file loaded.
void benchControllerOpen(const QString& clip, int runs)
{
    std::vector<double> millis;
    for (int run = 0; run < runs; ++run) {
        const std::unique_ptr<SWVideoController> controller = createController(clip, PlayerOutputs::headless());
        QElapsedTimer timer;
        timer.start();
        waitForTask(controller->initialize());
        millis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (controller->duration() < 19s)
            qFatal("the controller opened without the duration");
        waitForTask(controller->dispose());
    }
    std::printf("video controller open, headless, 20 s H.264 clip: median %.1f ms to the end of initialize, %d runs\n",
                median(millis), runs);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    prepareMpvLocale();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const QTemporaryDir dir;
    benchFingerprint(dir, runs);
    const QString clip = makeClip(QDir(dir.path()), QStringLiteral("twenty.mkv"), 20);
    benchProbe(clip, runs);
    benchControllerOpen(clip, runs);
    return 0;
}
