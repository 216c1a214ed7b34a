/*
 * Formats messages by level and writes them as UTF-8 to one process-wide stream, stdout until
 * useStandardError() switches it.
 */
#include "core/utils/app_logger.h"

#include <atomic>
#include <cstdio>

namespace quorvel {

namespace {

// Atomic, so the stream can be switched while other threads log; a write that has already loaded
// the old pointer finishes there.
std::atomic<std::FILE*> logStream{stdout};

void write(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::FILE* stream = logStream.load();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Flushed per message, so lines appear at once even when the stream is a buffered pipe or
    // file.
    std::fflush(stream);
}

const QString continuation = QStringLiteral("\n   → ");

} // namespace

void AppLogger::useStandardError()
{
    logStream = stderr;
}

void AppLogger::info(const QString& message)
{
    write(u"ℹ️  [INFO] " % message % u'\n');
}

void AppLogger::warning(const QString& message)
{
    write(u"⚠️  [WARN] " % message % u'\n');
}

void AppLogger::error(const QString& message, const std::optional<QString>& error,
                      const std::optional<QString>& stackTrace)
{
    QString text = u"❌ [ERROR] " % message;
    if (error)
        text += continuation % *error;
    if (stackTrace)
        text += continuation % *stackTrace;
    write(text % u'\n');
}

void AppLogger::playerLine(const QString& line)
{
    write(line % u'\n');
}

} // namespace quorvel
