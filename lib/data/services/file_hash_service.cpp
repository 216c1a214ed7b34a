#include "data/services/file_hash_service.h"

#include "core/errors/app_exception.h"
#include "core/utils/app_logger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <stdexcept>

namespace quorvel {

namespace {

constexpr qint64 blockSize = 65'536;
constexpr int blocksPerEnd = 4;

[[noreturn]] void throwFileError(const char* operation, const QFile& file)
{
    throw std::runtime_error(std::string(operation) + ' ' + file.fileName().toStdString() + ": " +
                             file.errorString().toStdString());
}

// Appends `size` bytes read from `offset`. A short read leaves the rest of the
// block zero and the whole block is still appended.
void appendBlock(QFile& file, qint64 offset, qint64 size, QByteArray& input)
{
    if (!file.seek(offset))
        throwFileError("seek", file);
    const qint64 start = input.size();
    input.resize(start + size, '\0');
    if (file.read(input.data() + start, size) < 0)
        throwFileError("read", file);
}

// The digest's input: the length, then the head blocks in increasing offset,
// then the tail blocks from the end backwards. Head and tail overlap in files
// under 512 KiB, and the shared bytes then go in twice.
QByteArray hashInput(const QString& filePath, qint64 length)
{
    QByteArray input(sizeof(quint64), '\0');
    // One allocation: growing step by step costs more than the reads.
    input.reserve(sizeof(quint64) + 2 * blocksPerEnd * blockSize);
    qToBigEndian<quint64>(static_cast<quint64>(length), input.data());

    // Unbuffered: only the selected bytes are read. Closed on every way out.
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throwFileError("open", file);
    for (int i = 0; i < blocksPerEnd && i * blockSize < length; ++i)
        appendBlock(file, i * blockSize, std::min(blockSize, length - i * blockSize), input);
    for (int k = 1; k <= blocksPerEnd && length - k * blockSize > 0; ++k)
        appendBlock(file, length - k * blockSize, blockSize, input);
    return input;
}

QString fingerprintOf(const QString& filePath, qint64 length)
{
    const QByteArray digest = QCryptographicHash::hash(hashInput(filePath, length), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(16));
}

} // namespace

std::optional<QString> FileHashService::partialHashOf(const QString& filePath)
{
    try {
        const QFileInfo info(filePath);
        if (!info.isFile())
            return std::nullopt;
        return fingerprintOf(filePath, info.size());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QCoro::Task<Result<QString>> FileHashService::computePartialHash(QString filePath) const
{
    try {
        const QFileInfo info(filePath);
        if (!info.isFile())
            co_return Failure::of(FileHashException());
        const qint64 length = info.size();
        const QString fingerprint = fingerprintOf(filePath, length);
        AppLogger::info(u"Hash calculé: " % fingerprint % u"  (fichier: " % QString::number(length / 1024) % u" KB)");
        co_return Success<QString>{fingerprint};
    } catch (const std::exception& e) {
        // C++ exceptions carry no stack trace: the log has the error alone.
        AppLogger::error(QStringLiteral("Erreur hash"), QString::fromUtf8(e.what()));
        co_return Failure::of(FileHashException());
    }
}

} // namespace quorvel
