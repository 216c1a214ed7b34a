#pragma once

#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace quorvel {

// Identifies a video file by a partial fingerprint of its bytes, so that
// everybody in a room can be checked to hold the same file without reading it
// whole.
class FileHashService {
public:
    // SHA-256 over the file's length (8 bytes, most significant first), up to
    // four 64 KiB blocks from its start and up to four 64 KiB blocks from its
    // end (the last one first); the first 16 lower-case hexadecimal characters.
    // Reads at most 512 KiB whatever the file's size. Failure with
    // FileHashException when there is no file or it cannot be read; never throws.
    QCoro::Task<Result<QString>> computePartialHash(QString filePath) const;

    // The same fingerprint, computed here and now, without a log line: for
    // the many files a folder search looks at, on a worker thread. Nothing
    // when there is no file or it cannot be read.
    static std::optional<QString> partialHashOf(const QString& filePath);
};

} // namespace quorvel
