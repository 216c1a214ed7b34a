/*
 * Turns instants into local date-time text and back. Parsing matches the whole text against one
 * pattern, checks the calendar date and the clock time, applies the zone, and adds the fraction
 * last; a failure at any of these steps gives an empty result instead of an exception. Both
 * directions work on whole seconds and carry the microseconds separately, since QDateTime holds
 * only milliseconds.
 */
#include "data/models/date_time.h"

#include <QDateTime>
#include <QTimeZone>

#include <regex>
#include <string>

namespace quorvel {

using namespace std::chrono;

Instant currentInstant()
{
    return time_point_cast<microseconds>(system_clock::now());
}

QString formatLocalDateTime(Instant instant)
{
    // Rounding down, not towards zero, keeps the remainder between 0 and 999,999 before the epoch
    // too: -1 microsecond becomes second -1 plus 999,999.
    const auto secs = floor<seconds>(instant);
    const auto micros = (instant - secs).count();
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secs.time_since_epoch().count(), Qt::LocalTime);
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) +
                   QStringLiteral("%1").arg(micros / 1000, 3, 10, QLatin1Char('0'));
    if (micros % 1000 != 0)
        text += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    return text;
}

namespace {

constexpr std::size_t maxDateTimeLength = 100;

// An unmatched group counts as 0, which fills in omitted minutes, seconds or offsets. The pattern
// allows at most six digits in the groups read here, so stoi cannot overflow.
int number(const std::csub_match& match)
{
    return match.matched ? std::stoi(match.str()) : 0;
}

// First six digits of a fraction, as microseconds.
int fractionMicros(const std::csub_match& match)
{
    // Short fractions are padded on the right, so "25" gives 250,000 microseconds; digits after
    // the sixth are dropped, not rounded.
    if (!match.matched)
        return 0;
    const std::string digits = match.str();
    int micros = 0;
    for (size_t i = 0; i < 6; ++i)
        micros = micros * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    return micros;
}

} // namespace

std::optional<Instant> parseIsoDateTime(std::string_view text)
{
    static const std::regex pattern(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"                       // date
                                    R"((?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)" // time
                                    R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)");            // zone
    // The matcher recurses once per character, so a long text (a fraction of
    // thousands of digits) would exhaust the stack; no real date-time is
    // anywhere near this long.
    if (text.size() > maxDateTimeLength)
        return std::nullopt;
    std::cmatch m;
    if (!std::regex_match(text.data(), text.data() + text.size(), m, pattern))
        return std::nullopt;

    const QDate date(number(m[1]), number(m[2]), number(m[3]));
    const QTime time(number(m[4]), number(m[5]), number(m[6]));
    // The pattern checks only digit counts; February 30 or hour 24 is refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    QDateTime dateTime;
    if (!m[8].matched) {
        dateTime = QDateTime(date, time, Qt::LocalTime);
    } else {
        // With "Z" the sign and offset groups are unmatched, which yields offset 0; "+05:30"
        // yields 330 minutes, or 19,800 seconds.
        const int sign = m[9].matched && m[9].str() == "-" ? -1 : 1;
        const int offsetMinutes = number(m[10]) * 60 + number(m[11]);
        if (number(m[11]) > 59)
            return std::nullopt;
        dateTime = QDateTime(date, time, QTimeZone(sign * offsetMinutes * 60));
    }
    if (!dateTime.isValid())
        return std::nullopt;
    // The range is checked in seconds, before the conversion to microseconds could overflow. The
    // fraction always moves forward in time, so 23:59:59.5Z on the day before the epoch is -1 s +
    // 500,000 microseconds.
    const seconds sinceEpoch(dateTime.toSecsSinceEpoch());
    if (abs(sinceEpoch) > duration_cast<seconds>(maxInstantDistance))
        return std::nullopt;
    return Instant(sinceEpoch) + microseconds(fractionMicros(m[7]));
}

} // namespace quorvel
