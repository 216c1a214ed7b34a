/*
 * Splits the absolute microsecond count by division and remainder and puts the sign in front once,
 * so -5,025,250,000 microseconds gives -1:23:45.250000. Hours are neither padded nor wrapped at
 * 24.
 */
#include "core/utils/duration_text.h"

#include <cstdlib>

namespace quorvel {

QString durationText(std::chrono::microseconds duration)
{
    const long long total = std::llabs(duration.count());
    const auto twoDigits = [](long long value) { return QString::number(value).rightJustified(2, u'0'); };
    return (duration.count() < 0 ? QStringLiteral("-") : QString()) % QString::number(total / 3'600'000'000) % u':' %
           twoDigits(total / 60'000'000 % 60) % u':' % twoDigits(total / 1'000'000 % 60) % u'.' %
           QString::number(total % 1'000'000).rightJustified(6, u'0');
}

} // namespace quorvel
