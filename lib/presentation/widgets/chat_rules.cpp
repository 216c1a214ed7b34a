/*
 * Turns chat messages and input text into what the chat panel shows: colours, times, grouping, a
 * length counter, shortened edits and link positions. No state is kept between calls. The length
 * counter and the edit limiter share the header's limits, counted in UTF-16 units. Link search
 * works in two stages: it finds the nearest accepted scheme, then linkEnd decides how far the link
 * runs before QUrl has the last word.
 */
#include "presentation/widgets/chat_rules.h"

#include "core/constants/app_theme.h"
#include "presentation/widgets/stable_hash.h"

#include <QStringBuilder>

#include <algorithm>
#include <array>

namespace quorvel::chat_rules {

QColor nameColor(const QString& senderId)
{
    static constexpr std::array<QRgb, 5> colors = {0xFF00D4AA, 0xFF9D97FF, 0xFFFF6B6B, 0xFF5EE7B7, 0xFFFFBE5E};
    // The hash is unsigned, so the remainder is a valid index from 0 to 4. Reordering or resizing
    // the palette changes the colours people already have.
    return QColor::fromRgba(colors[stableHash(senderId) % colors.size()]);
}

QString timeText(Instant sentAt)
{
    // "yyyy-MM-ddTHH:mm:ss.fff" in local time.
    return formatLocalDateTime(sentAt).mid(11, 5);
}

bool startsGroup(const QList<ChatMessageModel>& messages, qsizetype index)
{
    // The index must lie within the list, as at() does not handle one outside it. The notice test
    // comes before the index test, so a notice that opens the list starts no group.
    const ChatMessageModel& message = messages.at(index);
    if (message.type == MessageType::system)
        return false;
    if (index == 0)
        return true;
    const ChatMessageModel& previous = messages.at(index - 1);
    return previous.type == MessageType::system || previous.senderId != message.senderId;
}

QColor bubbleColor(bool own)
{
    return QColor::fromRgba(own ? palette::violet : palette::fieldFill);
}

QColor bubbleTextColor(bool own)
{
    return own ? QColor(Qt::white) : QColor::fromRgba(palette::onSurface);
}

QString lengthCounter(qsizetype length)
{
    if (length < counterFrom)
        return {};
    return QString::number(length) % u'/' % QString::number(maxLength);
}

// Finds the typed part by comparing both texts from each end, then shortens only that part. With
// 498 units before and 5 distinct ones pasted at position 100, prefix is 100, suffix 398 and
// inserted 5; kept is 2, so the text has 500 units and the caret stands at 102.
LimitedEdit limitEdit(const QString& before, const QString& after)
{
    if (after.size() <= maxLength)
        return {after, after.size(), false};
    // The edit replaced before's middle with after's: the common ends stay.
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(before.size(), after.size());
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // Stopping at shorter - prefix keeps the two ends from overlapping. From "aa" to "aaa" the
    // prefix already takes 2, so the suffix stays 0.
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const qsizetype inserted = after.size() - prefix - suffix;
    qsizetype kept = std::max<qsizetype>(maxLength - prefix - suffix, 0);
    if (kept > inserted) // cannot happen from an edit of a text within the limit
        kept = inserted;
    // A high surrogate here has lost its other half to the cut, so it goes too and the text ends
    // up one unit shorter.
    if (kept > 0 && after[prefix + kept - 1].isHighSurrogate())
        --kept;
    QString text = after.left(prefix + kept) % after.right(suffix);
    // A text over the limit before the edit is cut at its end.
    if (text.size() > maxLength) {
        qsizetype end = maxLength;
        if (text[end - 1].isHighSurrogate())
            --end;
        text.truncate(end);
        return {text, text.size(), true};
    }
    return {text, prefix + kept, true};
}

namespace {

constexpr std::array<QStringView, 2> linkSchemes = {u"https://", u"quorvel://"};

bool endsWithPunctuation(QChar c)
{
    return QStringView(u".,;:!?'\"").contains(c);
}

// How far a link starting at `start` runs: to white space, less what only
// closes the sentence around it.
qsizetype linkEnd(const QString& text, qsizetype start)
{
    qsizetype end = start;
    while (end < text.size() && !text[end].isSpace() && text[end] != u'<' && text[end] != u'>' && text[end] != u'"')
        ++end;
    for (;;) {
        if (end <= start)
            return end;
        const QChar last = text[end - 1];
        if (endsWithPunctuation(last)) {
            --end;
            continue;
        }
        static constexpr std::array<std::pair<char16_t, char16_t>, 3> brackets = {
            {{u'(', u')'}, {u'[', u']'}, {u'{', u'}'}}};
        const auto pair = std::ranges::find(brackets, last.unicode(), &std::pair<char16_t, char16_t>::second);
        if (pair == brackets.end())
            return end;
        const QStringView body = QStringView(text).mid(start, end - start);
        if (body.count(QChar(pair->first)) >= body.count(QChar(pair->second)))
            return end;
        --end;
    }
}

} // namespace

QList<Link> links(const QString& text)
{
    QList<Link> found;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype start = -1;
        QStringView scheme;
        // Takes whichever scheme occurs first from here on, so links come out in text order.
        for (const QStringView candidate : linkSchemes) {
            const qsizetype at = text.indexOf(candidate, from, Qt::CaseInsensitive);
            if (at >= 0 && (start < 0 || at < start)) {
                start = at;
                scheme = candidate;
            }
        }
        if (start < 0)
            break;
        // "xhttps://" is a word that happens to contain a scheme.
        if (start > 0 && text[start - 1].isLetterOrNumber()) {
            from = start + scheme.size();
            continue;
        }
        const qsizetype end = linkEnd(text, start);
        // Resuming after the whole candidate, accepted or not, keeps a second scheme inside its
        // query from becoming a link of its own.
        from = std::max(end, start + scheme.size());
        if (end - start <= scheme.size())
            continue;
        const QUrl url(text.mid(start, end - start), QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty())
            found.append({start, end - start, url});
    }
    return found;
}

} // namespace quorvel::chat_rules
