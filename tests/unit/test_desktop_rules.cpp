// What the desktop is told of a room: which changes are news, and the words
// of the notification bubble and of the window title.
#include "presentation/desktop/desktop_notifications.h"
#include "presentation/desktop/room_news.h"
#include "presentation/desktop/window_attention.h"

#include <QTest>

using namespace quorvel;

namespace {

// A room whose members are written "id id …" and named by their id in
// capitals, the host given apart.
RoomModel roomOf(const char* ids, const char* hostId)
{
    // Every room carries the same host name, "old". A handover notice built from this field would
    // read "old est maintenant l'hôte", so the rows below pass only if the name comes from the
    // participants.
    RoomModel room{.id = QStringLiteral("r"), .hostId = QString::fromLatin1(hostId), .hostName = QStringLiteral("old")};
    // Skipping empty parts means an empty string of ids gives a room with no participants, not one
    // with an empty id. A host id that matches no member leaves nobody marked as host.
    for (const QString& id : QString::fromLatin1(ids).split(u' ', Qt::SkipEmptyParts))
        room.participants.append({.id = id, .name = id.toUpper(), .isHost = id == room.hostId});
    return room;
}

// The content is the same for each line, since the test tells lines apart by id alone.
ChatMessageModel line(const char* id, const char* sender, MessageType type = MessageType::text)
{
    return {.id = QString::fromLatin1(id),
            .senderId = QString::fromLatin1(sender),
            .senderName = QString::fromLatin1(sender).toUpper(),
            .content = QStringLiteral("…"),
            .type = type};
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in `_data` fills the table
// for the slot of the same name, which then runs once per row.
class TestDesktopRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roomChanges_data()
    {
        // `QFETCH` finds these columns by name and type, and each row must stream its values in
        // this order.
        QTest::addColumn<RoomModel>("before");
        QTest::addColumn<RoomModel>("after");
        QTest::addColumn<QStringList>("news");
        // Read as UTF-8 because the expected sentences hold accented letters.
        const auto texts = [](std::initializer_list<const char*> list) {
            QStringList result;
            for (const char* text : list)
                result.append(QString::fromUtf8(text));
            return result;
        };
        // "me" is the user reading.
        QTest::newRow("the same record again") << roomOf("me bob", "me") << roomOf("me bob", "me") << QStringList();
        QTest::newRow("someone comes") << roomOf("me", "me") << roomOf("me bob", "me")
                                       << texts({"BOB a rejoint la salle"});
        // BOB is no longer in the second room, so his name has to come from the first.
        QTest::newRow("someone goes") << roomOf("me bob ann", "me") << roomOf("me ann", "me")
                                      << texts({"BOB a quitté la salle"});
        // Arrivals are told before departures: the lists are compared in order, so swapping the
        // two sentences fails the row.
        QTest::newRow("one comes as another goes") << roomOf("me bob", "me") << roomOf("me ann", "me")
                                                   << texts({"ANN a rejoint la salle", "BOB a quitté la salle"});
        QTest::newRow("our own coming and going") << roomOf("bob", "bob") << roomOf("bob me", "bob") << QStringList();
        // The departure comes first, then the handover.
        QTest::newRow("the host role to another, named by the roster")
            << roomOf("me bob ann", "bob") << roomOf("me ann", "ann")
            << texts({"BOB a quitté la salle", "ANN est maintenant l'hôte"});
        // When the new host is the reader, the sentence addresses them directly instead of naming
        // ME.
        QTest::newRow("the host role to us") << roomOf("me bob", "bob") << roomOf("me", "me")
                                             << texts({"BOB a quitté la salle", "Vous êtes maintenant l'hôte"});
        // An empty host id stands for "not known yet": going from "" to "bob" with the same
        // members gives no news.
        QTest::newRow("a host not yet known is no handover")
            << roomOf("me bob", "") << roomOf("me bob", "bob") << QStringList();
    }

    void roomChanges()
    {
        QFETCH(RoomModel, before);
        QFETCH(RoomModel, after);
        QFETCH(QStringList, news);
        QCOMPARE(RoomNews::changes(before, after, QStringLiteral("me")), news);
    }

    // A stream reopened after a cut hands back lines already read: only ids
    // never seen are news, and neither our own lines nor the room's notices.
    void newChatLines()
    {
        // With "1" already seen, "2" is our own and "3" is a notice, which leaves "4" and "5", in
        // the order they were received.
        const QList<ChatMessageModel> current{line("1", "bob"), line("2", "me"),
                                              line("3", "system", MessageType::system), line("4", "bob"),
                                              line("5", "ann")};
        QStringList ids;
        for (const ChatMessageModel& message : RoomNews::newLines(current, {QStringLiteral("1")}, QStringLiteral("me")))
            ids.append(message.id);
        // The parentheses around the list keep the macro from splitting its arguments at the comma
        // inside the braces.
        QCOMPARE(ids, (QStringList{QStringLiteral("4"), QStringLiteral("5")}));
        QVERIFY(
            RoomNews::newLines(current, {u"1"_qs, u"2"_qs, u"3"_qs, u"4"_qs, u"5"_qs}, QStringLiteral("me")).isEmpty());
    }

    // The texts are worked out while the table is built, so one comparison serves both the title
    // and the bubble.
    void words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Without a room code the unread count is left out, even at 4.
        QTest::newRow("home") << WindowAttention::title(QString(), 4) << QStringLiteral("Quorvel");
        QTest::newRow("room, all read") << WindowAttention::title(QStringLiteral("K7QX2M"), 0)
                                        << QStringLiteral("Quorvel — salle K7QX2M");
        QTest::newRow("room, unread") << WindowAttention::title(QStringLiteral("K7QX2M"), 3)
                                      << QStringLiteral("(3) Quorvel — salle K7QX2M");
        // A single piece is shown as it stands, whether the flag is true or false; from two on,
        // only their number is given.
        QTest::newRow("one piece") << DesktopNotifications::body({QStringLiteral("Léo : salut")}, true)
                                   << QStringLiteral("Léo : salut");
        QTest::newRow("one change") << DesktopNotifications::body({QStringLiteral("Léo a rejoint la salle")}, false)
                                    << QStringLiteral("Léo a rejoint la salle");
        QTest::newRow("messages") << DesktopNotifications::body({u"a"_qs, u"b"_qs, u"c"_qs}, true)
                                  << QStringLiteral("3 nouveaux messages");
        // The flag says whether all the pieces are messages: false switches to the wider word
        // "nouveautés".
        QTest::newRow("messages and changes")
            << DesktopNotifications::body({u"a"_qs, u"b"_qs}, false) << QStringLiteral("2 nouveautés dans la salle");
    }

    void words()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }
};

// No GUI application is created, so the test runs without a display.
QTEST_GUILESS_MAIN(TestDesktopRules)
#include "test_desktop_rules.moc"
