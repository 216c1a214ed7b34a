// How the chat panel groups, colours and times its messages.
#include "data/models/date_time.h"
#include "presentation/widgets/chat_rules.h"

#include <QSet>
#include <QTest>

using namespace quorvel;

namespace {

// Sets just the two fields the grouping tests vary; the rest keep their defaults.
ChatMessageModel message(const char* senderId, MessageType type = MessageType::text)
{
    return {.senderId = QString::fromLatin1(senderId), .type = type};
}

// The text must be a valid date and time, since the parsed result is dereferenced without a check.
Instant local(const char* text)
{
    return *parseIsoDateTime(text);
}

} // namespace

// Slots whose name has a partner ending in _data run once for each row that partner adds; the
// others run once.
class TestChatRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nameColorsAreStableAndFromThePalette()
    {
        // Five opaque colours, written as alpha, red, green, blue. A colour outside this list
        // fails the test.
        const QList<QRgb> palette = {0xFF00D4AA, 0xFF9D97FF, 0xFFFF6B6B, 0xFF5EE7B7, 0xFFFFBE5E};
        QSet<QRgb> seen;
        for (int i = 0; i < 200; ++i) {
            // The ids differ only in their last twelve digits (i = 7 ends in 000000000007), so the
            // tail of an id must count in the choice.
            const QString id = QStringLiteral("3f1c2a9e-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            const QRgb color = chat_rules::nameColor(id).rgba();
            QVERIFY(palette.contains(color));
            QCOMPARE(chat_rules::nameColor(QString(id)).rgba(), color);
            seen.insert(color);
        }
        // Each colour seen was found in the palette, so equal sizes mean that all five were used.
        QCOMPARE(seen.size(), palette.size());
        // Fixed values: the colour must not change between runs or machines.
        QCOMPARE(chat_rules::nameColor(QString()).rgba(), 0xFF9D97FFu);
        QCOMPARE(chat_rules::nameColor(QStringLiteral("a")).rgba(), 0xFF00D4AAu);
        QCOMPARE(chat_rules::nameColor(QStringLiteral("system")).rgba(), 0xFFFFBE5Eu);
    }

    // Seconds are dropped, not rounded: 09:05:59.999 shows as 09:05. The rows also vary the
    // precision, from no seconds at all to six decimals.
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
        // The id is milliseconds since 1970 in UTC: 1767225600000 is midnight on 1 January 2026,
        // which is 05:30 in India. The stored 19:00 must not show.
        const ChatMessageModel fromNewYork =
            ChatMessageModel::fromJson(Json{{"id", "1767225600000"}, {"sentAt", "2025-12-31T19:00:00.000"}});
        QCOMPARE(chat_rules::timeText(fromNewYork.sendingInstant()), QStringLiteral("05:30"));
        // An id that is no instant leaves the stored time.
        for (const char* id : {"", "abc", "-5", "١٢٣", "99999999999999999999"}) {
            // These ids are empty, letters, negative, digits of another script, and a number too
            // large for 64 bits.
            const ChatMessageModel other =
                ChatMessageModel::fromJson(Json{{"id", id}, {"sentAt", "2026-03-01T09:05:00.000"}});
            QCOMPARE(chat_rules::timeText(other.sendingInstant()), QStringLiteral("09:05"));
        }
    }

    void groups_data()
    {
        QTest::addColumn<QList<ChatMessageModel>>("messages");
        // One entry for each message, at the same index; a shorter list would be read past its
        // end.
        QTest::addColumn<QList<bool>>("starts");
        const auto system = MessageType::system;
        QTest::newRow("one sender three times")
            << QList{message("a"), message("a"), message("a")} << QList{true, false, false};
        QTest::newRow("senders alternate")
            << QList{message("a"), message("b"), message("a")} << QList{true, true, true};
        // A notice starts no group but ends the one before it, so the second "a" starts again
        // although its sender has not changed.
        QTest::newRow("notice between the same sender")
            << QList{message("a"), message("system", system), message("a")} << QList{true, false, true};
        QTest::newRow("notice first, notices never start a group")
            << QList{message("system", system), message("system", system), message("a"), message("a")}
            << QList{false, false, true, false};
        // The type decides, not the id: both messages come from "system", but the second is
        // ordinary text and so starts a group.
        QTest::newRow("a user whose id is system after a notice")
            << QList{message("system", system), message("system")} << QList{false, true};
    }

    void groups()
    {
        QFETCH(QList<ChatMessageModel>, messages);
        QFETCH(QList<bool>, starts);
        for (qsizetype i = 0; i < messages.size(); ++i)
            QCOMPARE(chat_rules::startsGroup(messages, i), starts.at(i));
    }

    // One flag picks both the bubble and its text colour, so each pair is checked together.
    void bubbleColours()
    {
        QCOMPARE(chat_rules::bubbleColor(true).rgba(), 0xFF6C63FFu);
        QCOMPARE(chat_rules::bubbleTextColor(true).rgba(), 0xFFFFFFFFu);
        QCOMPARE(chat_rules::bubbleColor(false).rgba(), 0xFF1A1A26u);
        QCOMPARE(chat_rules::bubbleTextColor(false).rgba(), 0xFFF0F0FFu);
    }
};

QTEST_GUILESS_MAIN(TestChatRules)
#include "test_chat_rules.moc"
