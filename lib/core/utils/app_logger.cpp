#include "core/utils/app_logger.h"

#include <algorithm>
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

// Control characters would drive the terminal (titles, colours, cursor) and
// bidi controls would reorder what is shown; both can come from names others
// wrote. Line feeds stay: a value's lines are its own.
bool needsEscape(char16_t c)
{
    const bool control = (c < 0x20 && c != u'\n') || (c >= 0x7F && c <= 0x9F);
    const bool bidi =
        c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    return control || bidi;
}

// Shown as \xHH below U+0100, \uHHHH above.
QString escaped(const QString& value)
{
    if (std::none_of(value.cbegin(), value.cend(), [](QChar c) { return needsEscape(c.unicode()); }))
        return value;
    QString text;
    text.reserve(value.size() + 8);
    for (const QChar c : value) {
        if (!needsEscape(c.unicode())) {
            text += c;
            continue;
        }
        const bool small = c.unicode() < 0x100;
        text +=
            (small ? u"\\x" : u"\\u") % QString::number(c.unicode(), 16).toUpper().rightJustified(small ? 2 : 4, u'0');
    }
    return text;
}

} // namespace

void AppLogger::useStandardError()
{
    logStream = stderr;
}

void AppLogger::info(const QString& message)
{
    write(u"ℹ️  [INFO] " % escaped(message) % u'\n');
}

void AppLogger::warning(const QString& message)
{
    write(u"⚠️  [WARN] " % escaped(message) % u'\n');
}

void AppLogger::error(const QString& message, const std::optional<QString>& error,
                      const std::optional<QString>& stackTrace)
{
    QString text = u"❌ [ERROR] " % escaped(message);
    if (error)
        text += continuation % escaped(*error);
    if (stackTrace)
        text += continuation % escaped(*stackTrace);
    write(text % u'\n');
}

void AppLogger::playerLine(const QString& line)
{
    write(escaped(line) % u'\n');
}

} // namespace quorvel
