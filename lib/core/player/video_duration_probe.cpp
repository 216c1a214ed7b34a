/*
 * Finds a video's length by opening it in a temporary headless player and polling until the engine
 * knows the duration.
 */
#include "core/player/video_duration_probe.h"

#include "core/player/media_location.h"
#include "core/player/mpv_names.h"
#include "core/player/mpv_player.h"

#include <QCoro/QCoroTimer>

namespace quorvel {

using namespace std::chrono_literals;

QCoro::Task<std::chrono::microseconds> probeVideoDuration(QString path)
{
    MpvPlayer player(PlayerOutputs::headless());
    co_await player.command(mpv_name::loadFile, mediaLocation(path).toUtf8());
    std::chrono::microseconds duration{0};
    for (int read = 0; read < 40 && duration == 0us; ++read) {
        co_await QCoro::sleepFor(100ms);
        // A duration not yet known counts as zero, which keeps the loop going.
        duration = mpvTime(player.doubleProperty(mpv_name::duration).value_or(0));
    }
    co_return duration;
}

} // namespace quorvel
