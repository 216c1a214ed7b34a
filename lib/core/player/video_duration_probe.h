#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace quorvel {

// Measures the duration of the video file at `path` with a headless player of
// its own: opens the file paused, then reads the duration up to 40 times,
// 100 ms apart, the first read 100 ms after the open. Zero when the engine
// reports none within those 4 seconds. The player is released before this
// returns or throws (MpvError, when the player cannot be made or refuses the open).
QCoro::Task<std::chrono::microseconds> probeVideoDuration(QString path);

} // namespace quorvel
