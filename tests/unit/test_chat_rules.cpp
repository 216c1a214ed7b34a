// How the chat panel groups, colours and times its messages, limits what is
// typed and finds the links in what was said.
#include "data/models/date_time.h"
#include "presentation/widgets/chat_rules.h"

#include <QSet>
#include <QTest>

using namespace quorvel;

namespace {

// Fills in only the sender and the type, the two things the grouping rows vary; the other fields
// keep their defaults.
ChatMessageModel message(const char* senderId, MessageType type = MessageType::text)
{
    return {.senderId = QString::fromLatin1(senderId), .type = type};
}

// The texts carry no offset, so they are read as local time and the expected hour is the one
// written. The result is dereferenced unchecked: give it only texts that parse.
Instant local(const char* text)
{
    return *parseIsoDateTime(text);
}

} // namespace

// Calls the functions of chat_rules directly, with no widget. A slot whose name ends in _data
// supplies the rows for the slot of the same name without that ending, so the two must be renamed
// together.
class TestChatRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Takes 200 ids that differ only in their last digits, as the hardest case for spreading names
    // over the palette. Each colour must come from the palette, and the same id must give the same
    // colour again.
    void nameColorsAreStableAndFromThePalette()
    {
        const QList<QRgb> palette = {0xFF00D4AA, 0xFF9D97FF, 0xFFFF6B6B, 0xFF5EE7B7, 0xFFFFBE5E};
        QSet<QRgb> seen;
        for (int i = 0; i < 200; ++i) {
            // Pads the number to twelve digits with zeros, so 7 ends the id with 000000000007 and
            // all ids have the same length.
            const QString id = QStringLiteral("3f1c2a9e-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            const QRgb color = chat_rules::nameColor(id).rgba();
            QVERIFY(palette.contains(color));
            QCOMPARE(chat_rules::nameColor(QString(id)).rgba(), color);
            seen.insert(color);
        }
        // All five colours must turn up, so a hash that ignores the end of the id fails here.
        QCOMPARE(seen.size(), palette.size());
        // Fixed values: the colour must not change between runs or machines.
        QCOMPARE(chat_rules::nameColor(QString()).rgba(), 0xFF9D97FFu);
        // A hash with a seed drawn per process, as qHash uses by default, would pass the loop
        // above and fail on these values.
        QCOMPARE(chat_rules::nameColor(QStringLiteral("a")).rgba(), 0xFF00D4AAu);
        QCOMPARE(chat_rules::nameColor(QStringLiteral("system")).rgba(), 0xFFFFBE5Eu);
    }

    // Seconds are dropped, not rounded: 09:05:59.999 stays 09:05, and 23:59:30 does not tip over
    // into 00:00. The rows also cover texts with milliseconds, with microseconds and with no
    // seconds at all.
    void timeIsTheStoredLocalHourAndMinute_data()
    {
        QTest::addColumn<Instant>("sentAt");
        QTest::addColumn<QString>("expected");
        QTest::newRow("morning") << local("2026-03-01T09:05:59.999") << QStringLiteral("09:05");
        QTest::newRow("midnight") << local("2026-03-01T00:00:00.000") << QStringLiteral("00:00");
        QTest::newRow("last minute") << local("2026-12-31T23:59:30.123456") << QStringLiteral("23:59");
        QTest::newRow("afternoon") << local("2026-07-14T14:30") << QStringLiteral("14:30");
    }

    void timeIsTheStoredLocalHourAndMinute()
    {
        QFETCH(Instant, sentAt);
        QFETCH(QString, expected);
        QCOMPARE(chat_rules::timeText(sentAt), expected);
    }

    // The time shown is the id's instant in the reader's zone (this test
    // runs in India, UTC+5:30), whatever local time the sender stored.
    void aMessageIsTimedByItsId()
    {
        // The id is milliseconds since 1970: 1767225600000 is midnight UTC on 1 January 2026,
        // which is 19:00 the evening before in New York and 05:30 in India. Run in another zone,
        // the process would show another time.
        const ChatMessageModel fromNewYork =
            ChatMessageModel::fromJson(Json{{"id", "1767225600000"}, {"sentAt", "2025-12-31T19:00:00.000"}});
        QCOMPARE(chat_rules::timeText(fromNewYork.sendingInstant()), QStringLiteral("05:30"));
        // An id that is no instant leaves the stored time.
        for (const char* id : {"", "abc", "-5", "١٢٣", "99999999999999999999"}) {
            // Besides empty and non-numeric ids, the rows hold a negative number, digits that are
            // not ASCII and a number too large for 64 bits. Each must fall back to sentAt without
            // an error.
            const ChatMessageModel other =
                ChatMessageModel::fromJson(Json{{"id", id}, {"sentAt", "2026-03-01T09:05:00.000"}});
            QCOMPARE(chat_rules::timeText(other.sendingInstant()), QStringLiteral("09:05"));
        }
    }

    // Each row pairs a list of messages with the answer expected at every index. A notice never
    // starts a group itself but does end the one before it, so the same sender starts anew
    // afterwards.
    void groups_data()
    {
        QTest::addColumn<QList<ChatMessageModel>>("messages");
        QTest::addColumn<QList<bool>>("starts");
        const auto system = MessageType::system;
        QTest::newRow("one sender three times")
            << QList{message("a"), message("a"), message("a")} << QList{true, false, false};
        QTest::newRow("senders alternate")
            << QList{message("a"), message("b"), message("a")} << QList{true, true, true};
        QTest::newRow("notice between the same sender")
            << QList{message("a"), message("system", system), message("a")} << QList{true, false, true};
        QTest::newRow("notice first, notices never start a group")
            << QList{message("system", system), message("system", system), message("a"), message("a")}
            << QList{false, false, true, false};
        // The type decides what a notice is, not the sender id: a text message sent by "system"
        // starts its own group.
        QTest::newRow("a user whose id is system after a notice")
            << QList{message("system", system), message("system")} << QList{false, true};
    }

    void groups()
    {
        QFETCH(QList<ChatMessageModel>, messages);
        QFETCH(QList<bool>, starts);
        // startsGroup gets the whole list and an index, as its answer depends on what stands
        // before the message; index 0 must work with nothing before it.
        for (qsizetype i = 0; i < messages.size(); ++i)
            QCOMPARE(chat_rules::startsGroup(messages, i), starts.at(i));
    }

    // The values are laid out as alpha, red, green, blue, so the leading FF also checks that the
    // colours are opaque.
    void bubbleColours()
    {
        QCOMPARE(chat_rules::bubbleColor(true).rgba(), 0xFF6C63FFu);
        QCOMPARE(chat_rules::bubbleTextColor(true).rgba(), 0xFFFFFFFFu);
        QCOMPARE(chat_rules::bubbleColor(false).rgba(), 0xFF1A1A26u);
        QCOMPARE(chat_rules::bubbleTextColor(false).rgba(), 0xFFF0F0FFu);
    }

    // The counter has no text up to 449 and appears at 450, that is, for the last 50 units before
    // the limit of 500.
    void theCounterShowsNearTheLimit()
    {
        const struct {
            qsizetype length;
            QString text;
        } cases[] = {{0, {}},
                     {449, {}},
                     {450, QStringLiteral("450/500")},
                     {480, QStringLiteral("480/500")},
                     {500, QStringLiteral("500/500")}};
        for (const auto& c : cases)
            QCOMPARE(chat_rules::lengthCounter(c.length), c.text);
    }

    void editsAreKeptWithinTheLimit()
    {
        const QString full = QString(500, u'a');
        const QString smile = QStringLiteral("\U0001F600"); // two code units
        // The edit is known only by the text before and after it, so what was inserted has to be
        // worked out from the two. In the middle paste, "debut fin" takes 9 of the 500 units,
        // which leaves 491 for the x's and puts the cursor at 6 + 491 = 497. With the selection
        // only the two brackets stay, so 498 fit and the cursor is at 499. The emoji would end at
        // 501; half of it would fit, but both halves go and the text stays at 499.
        const struct {
            const char* what;
            QString before;
            QString after;
            QString text;
            qsizetype cursor;
            bool cut;
        } cases[] = {
            {"the 500th typed", QString(499, u'a'), full, full, 500, false},
            {"the 501st typed", full, full + u'b', full, 500, true},
            {"a paste over the limit at the end", QStringLiteral("ab"), QStringLiteral("ab") + QString(600, u'x'),
             QStringLiteral("ab") + QString(498, u'x'), 500, true},
            // What was there stays; the paste is what gives way.
            {"a paste in the middle", QStringLiteral("debut fin"),
             QStringLiteral("debut ") + QString(600, u'x') + QStringLiteral("fin"),
             QStringLiteral("debut ") + QString(491, u'x') + QStringLiteral("fin"), 497, true},
            {"a paste over a selection", QStringLiteral("[sel]"), u'[' + QString(600, u'x') + u']',
             u'[' + QString(498, u'x') + u']', 499, true},
            {"never half a pair", QString(499, u'a'), QString(499, u'a') + smile, QString(499, u'a'), 499, true},
            {"a pasted text alone", QString(), QString(501, u'x'), QString(500, u'x'), 500, true},
        };
        for (const auto& c : cases) {
            const chat_rules::LimitedEdit edit = chat_rules::limitEdit(c.before, c.after);
            QVERIFY2(edit.text == c.text, c.what);
            QVERIFY2(edit.cursor == c.cursor, c.what);
            QVERIFY2(edit.cut == c.cut, c.what);
        }
    }

    // Only https and quorvel links count, in either case, and not when a letter runs into the
    // scheme or no real host follows. Closing punctuation stays outside the link, but a bracket
    // opened inside it is kept: "Paris_(France)!" loses just the exclamation mark.
    void linksAreFoundAndNothingElse()
    {
        // Start and length count UTF-16 units in the message. In the row with two links the first
        // covers 6 to 17, the line break is 18 and the second starts at 19.
        const auto link = [](qsizetype start, const char* url) {
            const QString text = QString::fromUtf8(url);
            return chat_rules::Link{start, text.size(), QUrl(text, QUrl::StrictMode)};
        };
        const struct {
            const char* text;
            QList<chat_rules::Link> links;
        } cases[] = {
            {"voir https://exemple.fr/a?b=1#c", {link(5, "https://exemple.fr/a?b=1#c")}},
            {"https://exemple.fr.", {link(0, "https://exemple.fr")}},
            {"(https://exemple.fr/page)", {link(1, "https://exemple.fr/page")}},
            {"https://fr.wikipedia.org/wiki/Paris_(France)!",
             {link(0, "https://fr.wikipedia.org/wiki/Paris_(France)")}},
            {"\"https://exemple.fr\"", {link(1, "https://exemple.fr")}},
            {"rejoins quorvel://db.exemple.fr:8914/K7QX2M?key=abc, vite",
             {link(8, "quorvel://db.exemple.fr:8914/K7QX2M?key=abc")}},
            {"HTTPS://EXEMPLE.FR", {link(0, "HTTPS://EXEMPLE.FR")}},
            {"deux: https://a.fr\nhttps://b.fr", {link(6, "https://a.fr"), link(19, "https://b.fr")}},
            {"<a href=\"https://exemple.fr\">x</a>", {link(9, "https://exemple.fr")}},
            {"javascript:alert(1)", {}},
            {"file:///etc/passwd", {}},
            {"http://exemple.fr", {}},
            {"xhttps://exemple.fr", {}},
            {"https://", {}},
            {"https://.", {}},
        };
        // Compares whole lists, so a link too many or out of order fails as well as a missing one.
        for (const auto& c : cases)
            QVERIFY2(chat_rules::links(QString::fromUtf8(c.text)) == c.links, c.text);
    }
};

// QColor needs no GUI application, so the main without one is enough.
QTEST_GUILESS_MAIN(TestChatRules)
#include "test_chat_rules.moc"
