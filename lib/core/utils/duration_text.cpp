/*
 * Splits a microsecond count into clock fields by integer division and joins them into text,
 * zero-padding each field after the hours.
 */
#include "core/utils/duration_text.h"

namespace quorvel {

ClockReading clockReading(std::chrono::microseconds duration)
{
    const std::int64_t micros = duration.count();
    return {micros / 3'600'000'000, micros / 60'000'000 % 60, micros / 1'000'000 % 60};
}

QString twoDigits(std::int64_t number)
{
    return QString::number(number).rightJustified(2, u'0');
}

QString durationText(std::chrono::microseconds duration)
{
    // The sign is written once in front, so the fields come from the magnitude: -1,500,000 gives
    // -0:00:01.500000.
    const std::chrono::microseconds size = std::chrono::abs(duration);
    const ClockReading clock = clockReading(size);
    return (duration.count() < 0 ? QStringLiteral("-") : QString()) % QString::number(clock.hours) % u':' %
           twoDigits(clock.minutes) % u':' % twoDigits(clock.seconds) % u'.' %
           QString::number(size.count() % 1'000'000).rightJustified(6, u'0');
}

} // namespace quorvel
