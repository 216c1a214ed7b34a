#include "data/models/date_time.h"

#include <QDateTime>
#include <QTimeZone>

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

// No real date-time is anywhere near this long.
constexpr std::size_t maxDateTimeLength = 100;

// The fields of a date-time text, before they are checked as a date.
struct DateTimeFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int micros = 0;
    // Minutes east of UTC; none for a local time.
    std::optional<int> offsetMinutes;
    // As written, to be checked: no offset has more than 59.
    int offsetMinutePart = 0;
};

// Reads left to right through one text; every read either takes what it
// names and moves on, or takes nothing.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_position == m_text.size(); }
    std::size_t position() const { return m_position; }
    void moveTo(std::size_t position) { m_position = position; }

    bool take(char c)
    {
        if (atEnd() || m_text[m_position] != c)
            return false;
        ++m_position;
        return true;
    }
    bool takeAny(std::string_view set)
    {
        if (atEnd() || set.find(m_text[m_position]) == std::string_view::npos)
            return false;
        ++m_position;
        return true;
    }
    // The digits at the position, at most `most` of them.
    std::size_t digitsAhead(std::size_t most) const
    {
        std::size_t count = 0;
        while (count < most && m_position + count < m_text.size() && isDigit(m_text[m_position + count]))
            ++count;
        return count;
    }
    // Exactly `count` digits as a number, or nothing taken.
    std::optional<int> number(std::size_t count)
    {
        if (digitsAhead(count) != count)
            return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value = value * 10 + (m_text[m_position++] - '0');
        return value;
    }
    // A run of digits as microseconds: the first six count, the rest are cut.
    std::optional<int> fraction()
    {
        const std::size_t count = digitsAhead(m_text.size());
        if (count == 0)
            return std::nullopt;
        int micros = 0;
        for (std::size_t i = 0; i < 6; ++i)
            micros = micros * 10 + (i < count ? m_text[m_position + i] - '0' : 0);
        m_position += count;
        return micros;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::string_view m_text;
    std::size_t m_position = 0;
};

// One optional part: an optional colon and two digits. False when the part
// is absent, with nothing taken.
bool readTimePart(Scanner& scan, int& into)
{
    const std::size_t start = scan.position();
    scan.take(':');
    if (const auto value = scan.number(2)) {
        into = *value;
        return true;
    }
    scan.moveTo(start);
    return false;
}

// "Z", or a sign, two digits of hours and two optional ones of minutes, with
// an optional space before and an optional colon between.
bool readZone(Scanner& scan, DateTimeFields& fields)
{
    const std::size_t start = scan.position();
    scan.take(' ');
    if (scan.takeAny("zZ")) {
        fields.offsetMinutes = 0;
        return true;
    }
    const bool negative = scan.take('-');
    if (!negative && !scan.take('+')) {
        scan.moveTo(start);
        return false;
    }
    const auto hours = scan.number(2);
    if (!hours) {
        scan.moveTo(start);
        return false;
    }
    readTimePart(scan, fields.offsetMinutePart);
    fields.offsetMinutes = (negative ? -1 : 1) * (*hours * 60 + fields.offsetMinutePart);
    return true;
}

// After the date: nothing, or a time after "T" or a space, with its optional
// minutes, seconds, fraction and zone, up to the end of the text.
bool readTimeToEnd(Scanner& scan, DateTimeFields& fields)
{
    if (scan.atEnd())
        return true;
    if (!scan.takeAny(" T"))
        return false;
    const auto hour = scan.number(2);
    if (!hour)
        return false;
    fields.hour = *hour;
    if (readTimePart(scan, fields.minute) && readTimePart(scan, fields.second)) {
        const std::size_t beforeFraction = scan.position();
        if (scan.takeAny(".,")) {
            if (const auto micros = scan.fraction())
                fields.micros = *micros;
            else
                scan.moveTo(beforeFraction);
        }
    }
    readZone(scan, fields);
    return scan.atEnd();
}

// The year takes 4 to 6 digits and the month and day two each, with optional
// dashes between: without dashes the split is ambiguous, and the longest year
// that leaves a whole valid text wins.
std::optional<DateTimeFields> readDateTime(std::string_view text)
{
    Scanner scan(text);
    const bool negative = scan.take('-');
    if (!negative)
        scan.take('+');
    const std::size_t yearStart = scan.position();
    const std::size_t yearDigits = scan.digitsAhead(6);
    for (std::size_t length = yearDigits; length >= 4; --length) {
        scan.moveTo(yearStart);
        DateTimeFields fields;
        fields.year = *scan.number(length) * (negative ? -1 : 1);
        scan.take('-');
        const auto month = scan.number(2);
        if (!month)
            continue;
        scan.take('-');
        const auto day = scan.number(2);
        if (!day)
            continue;
        fields.month = *month;
        fields.day = *day;
        if (readTimeToEnd(scan, fields))
            return fields;
    }
    return std::nullopt;
}

} // namespace

std::optional<Instant> parseIsoDateTime(std::string_view text)
{
    if (text.size() > maxDateTimeLength)
        return std::nullopt;
    const auto fields = readDateTime(text);
    if (!fields)
        return std::nullopt;

    const QDate date(fields->year, fields->month, fields->day);
    const QTime time(fields->hour, fields->minute, fields->second);
    if (!date.isValid() || !time.isValid() || fields->offsetMinutePart > 59)
        return std::nullopt;

    const QDateTime dateTime = fields->offsetMinutes ? QDateTime(date, time, QTimeZone(*fields->offsetMinutes * 60))
                                                     : QDateTime(date, time, Qt::LocalTime);
    if (!dateTime.isValid())
        return std::nullopt;
    const seconds sinceEpoch(dateTime.toSecsSinceEpoch());
    if (abs(sinceEpoch) > duration_cast<seconds>(maxInstantDistance))
        return std::nullopt;
    return Instant(sinceEpoch) + microseconds(fields->micros);
}

} // namespace quorvel
