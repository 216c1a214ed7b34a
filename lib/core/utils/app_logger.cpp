#include "core/utils/app_logger.h"

#include <cstdio>

namespace quorvel {

namespace {

void write(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

const QString continuation = QStringLiteral("\n   → ");

} // namespace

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

} // namespace quorvel
