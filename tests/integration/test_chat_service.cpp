// The chat service against a real quorvel-db on loopback.
#include "core/database/firebase_rest_service.h"
#include "core/errors/app_exception.h"
#include "data/services/firebase_chat_service.h"
#include "db_client.h"
#include "stdout_capture.h"
#include "stored_chat_message.h"
#include "task_wait.h"

#include <QTest>

using namespace quorvel;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Passing the three fields through fromJson() and toJson() yields an entry in the full stored
// form, with the remaining fields filled in by the model itself.
Json message(const std::string& id, const std::string& sentAt, const std::string& content)
{
    return ChatMessageModel::fromJson(Json{{"id", id}, {"sentAt", sentAt}, {"content", content}}).toJson();
}

} // namespace

// The tests that send use the service against the database, each in its own room, and read the
// result back with stored(). The list tests hand JSON directly to the parsing code, which lets
// them include entries the service would not write.
class TestChatService : public DbTestCase {
    Q_OBJECT

private:
    std::unique_ptr<FirebaseChatService> m_chat;
    int m_room = 0;

    QString newRoom() { return QStringLiteral("chat-room-%1").arg(++m_room); }

    // The sender is fixed to u1 / Zoé. The Result is returned unchecked because callers test
    // refusals as well as successes.
    Result<void> send(const QString& content, const QString& roomId)
    {
        return waitForTask(m_chat->sendMessage(content, roomId, QStringLiteral("u1"), QStringLiteral("Zoé")));
    }

    // Reads the node itself but parses it as the service does, so the result is sorted, capped at
    // 100 and lacks unreadable entries.
    QList<ChatMessageModel> stored(const QString& roomId)
    {
        return FirebaseChatService::_messagesFrom(waitForTask(m_rest->get(FirebaseChatService::_msgPath(roomId))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startDb());
        m_chat = std::make_unique<FirebaseChatService>(*m_rest);
    }

    void sendTrimsChecksLengthAndStores()
    {
        const QString room = newRoom();
        // A blank text counts as a success although nothing is written, so the empty room has to
        // be checked separately.
        QVERIFY(send(QStringLiteral(" \n\t "), room).isSuccess());
        QVERIFY(stored(room).isEmpty());

        // 501 characters are left after trimming, one too many. The error is expected to be a
        // plain exception and not an AppException, and its text carries the "Exception: " prefix.
        const Result<void> tooLong = send(u"  " % QString(501, u'x') % u"  ", room);
        QVERIFY(tooLong.isFailure());
        QVERIFY(exceptionAs<AppException>(tooLong.exception()) == nullptr);
        QCOMPARE(exceptionText(tooLong.exception()), QStringLiteral("Exception: Message trop long (max 500)"));
        QVERIFY(stored(room).isEmpty());

        const Instant before = currentInstant();
        // With its spaces this text has 504 characters, so it passes only if trimming comes before
        // the length check. Each é takes two bytes in UTF-8, so the limit cannot be counting bytes
        // either.
        QVERIFY(send(u"  " % QString(500, u'é') % u"  ", room).isSuccess());
        const QList<ChatMessageModel> messages = stored(room);
        QCOMPARE(messages.size(), 1);
        const ChatMessageModel& m = messages[0];
        QCOMPARE(m.content, QString(500, u'é'));
        QCOMPARE(m.senderId, QStringLiteral("u1"));
        QCOMPARE(m.senderName, QStringLiteral("Zoé"));
        QCOMPARE(m.roomId, room);
        QCOMPARE(m.type, MessageType::text);
        QVERIFY(m.sentAt >= before && m.sentAt <= currentInstant());
        // The id is the sending time cut down to whole milliseconds since the epoch, so it and
        // sentAt must come from the same reading of the clock.
        QCOMPARE(m.id, QString::number(floor<milliseconds>(m.sentAt).time_since_epoch().count()));

        // The outcome is not looked at here; reading the notice back is the check. It is the last
        // entry because it was sent after the other message.
        waitForTask(m_chat->sendSystemMessage(QStringLiteral(" Zoé a rejoint la salle "), room));
        const ChatMessageModel notice = stored(room).last();
        QCOMPARE(notice.senderId, QStringLiteral("system"));
        QCOMPARE(notice.senderName, QStringLiteral("Quorvel"));
        QCOMPARE(notice.type, MessageType::system);
        QCOMPARE(notice.content, QStringLiteral("Zoé a rejoint la salle"));
    }

    void aRefusedWriteIsAFailure()
    {
        // A dot is not allowed in a Firebase key, so the server turns the write down. The refusal
        // has to come back as a failed Result.
        const Result<void> refused = send(QStringLiteral("bonjour"), QStringLiteral("bad.room"));
        QVERIFY(refused.isFailure());
        QCOMPARE(exceptionText(refused.exception()), QStringLiteral("Exception: Write failed"));
    }

    void messagesSentInTheSameMillisecondAllSurvive()
    {
        const QString room = newRoom();
        // Occupy the next few dozen milliseconds so the send below lands on a taken id.
        const auto now = floor<milliseconds>(system_clock::now()).time_since_epoch().count();
        // Takes the 40 ids from now to now + 39. None of these entries may be overwritten by the
        // sends that follow.
        Json taken = Json::object();
        for (auto id = now; id < now + 40; ++id)
            taken[std::to_string(id)] = message(std::to_string(id), "2020-01-01T00:00:00.000", "occupé");
        QVERIFY(waitForTask(m_rest->put(FirebaseChatService::_msgPath(room), taken)));

        // A QCoro task starts running when it is created, so all ten sends are under way before
        // the first is waited for, and they compete with each other for ids too.
        std::vector<QCoro::Task<Result<void>>> sends;
        for (int i = 0; i < 10; ++i)
            sends.push_back(m_chat->sendMessage(QStringLiteral("message %1").arg(i), room, QStringLiteral("u%1").arg(i),
                                                QStringLiteral("U")));
        // The longer timeout leaves time for sends that first run into taken ids.
        for (auto& task : sends)
            QVERIFY(waitForTask(std::move(task), 30s).isSuccess());

        // 40 occupied and 10 new entries stay below the cap of 100, so a missing one was
        // overwritten or lost, not cut off. The order of the ten is not checked, since they race.
        const QStringList all = messageContents(stored(room));
        QCOMPARE(all.count(QStringLiteral("occupé")), 40);
        for (int i = 0; i < 10; ++i)
            QVERIFY(all.contains(QStringLiteral("message %1").arg(i)));
    }

    void messageListIsSortedCappedAndSkipsUnreadableEntries()
    {
        Json node = Json::object();
        // 150 readable messages, written newest first.
        for (int i = 149; i >= 0; --i) {
            // Ids run from 1000 to 1149 and the times rise with them: i = 149 gives 10:02:29.
            const std::string id = std::to_string(1000 + i);
            char sentAt[32];
            std::snprintf(sentAt, sizeof sentAt, "2025-03-01T10:%02d:%02d.000", i / 60, i % 60);
            node[id] = message(id, sentAt, "m" + std::to_string(i));
        }
        QList<ChatMessageModel> list = FirebaseChatService::_messagesFrom(node);
        // The cap drops the oldest 50, m0 to m49, and keeps the rest oldest first.
        QCOMPARE(list.size(), 100);
        QCOMPARE(list.first().content, QStringLiteral("m50"));
        QCOMPARE(list.last().content, QStringLiteral("m149"));

        Json mixed = Json::object();
        // These keys are not numbers, and the dates decide: f at 09:00 comes before a at 10:00,
        // against the order of their keys. Entry e has no date, yet it is kept and comes last.
        mixed["a"] = message("a", "2025-03-01T10:00:00.000", "first");
        mixed["b"] = "text";
        mixed["c"] = 12;
        mixed["d"] = Json{{"content", 5}};
        mixed["e"] = Json{{"content", "no date"}};
        mixed["f"] = message("f", "2025-03-01T09:00:00.000", "earlier");
        // Must exist before the parse, whose error line it collects. That text has to start with
        // entry d, so b and c, which are not objects, are dropped without a line ahead of it.
        StdoutCapture capture;
        list = FirebaseChatService::_messagesFrom(mixed);
        QCOMPARE(messageContents(list),
                 (QStringList{QStringLiteral("earlier"), QStringLiteral("first"), QStringLiteral("no date")}));
        QVERIFY(capture.text().startsWith(QStringLiteral("❌ [ERROR] parse message d\n   → ")));

        // Paris writes first, New York answers a minute later: their local
        // sending times are six hours apart the other way. The ids, instants
        // of the same clock everywhere, keep the order.
        Json zones = Json::object();
        // The ids are 60000 ms apart, one minute, with Paris first. Sorting by sentAt would put
        // New York's 19:01 of the day before ahead of it.
        zones["1767225600000"] = message("1767225600000", "2026-01-01T01:00:00.000", "Paris");
        zones["1767225660000"] = message("1767225660000", "2025-12-31T19:01:00.000", "New York");
        QCOMPARE(messageContents(FirebaseChatService::_messagesFrom(zones)),
                 (QStringList{QStringLiteral("Paris"), QStringLiteral("New York")}));

        // A node that is absent, or that is an array and not an object, gives an empty list and no
        // error.
        QVERIFY(FirebaseChatService::_messagesFrom(std::nullopt).isEmpty());
        QVERIFY(FirebaseChatService::_messagesFrom(Json::array({1, 2})).isEmpty());
    }

    void eachMessageIsReadOnceWhenItArrives()
    {
        // The same list object takes every update below; what it remembers from one to the next is
        // what is being tested.
        ChatMessageList list;
        Json node = Json::object();
        node["1700000000001"] = message("1700000000001", "2025-03-01T10:00:00.000", "first");
        node["1700000000002"] = Json{{"content", 5}};
        StdoutCapture capture;
        QCOMPARE(messageContents(list.update(&node)), QStringList{QStringLiteral("first")});
        QCOMPARE(capture.text().count(u"parse message 1700000000002"), 1);

        // Later values hold the same unreadable message: it is not read, nor
        // logged, again.
        node["1700000000003"] = message("1700000000003", "2025-03-01T10:00:01.000", "second");
        QCOMPARE(messageContents(list.update(&node)), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        // The node is unchanged since the previous update, and the full list must still come back.
        QCOMPARE(messageContents(list.update(&node)), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        QCOMPARE(capture.text().count(u"parse message"), 1);

        // A message that changes is read again; one that leaves the node (a
        // deletion, or pushed out of the watched window) is gone, and read
        // afresh if it comes back.
        node["1700000000001"] = message("1700000000001", "2025-03-01T10:00:00.000", "edited");
        QCOMPARE(messageContents(list.update(&node)),
                 (QStringList{QStringLiteral("edited"), QStringLiteral("second")}));
        // The unreadable entry leaves as well, so the list has to forget that it had already
        // failed.
        node.erase("1700000000002");
        node.erase("1700000000003");
        QCOMPARE(messageContents(list.update(&node)), QStringList{QStringLiteral("edited")});
        node["1700000000002"] = Json{{"content", 6}};
        QCOMPARE(messageContents(list.update(&node)), QStringList{QStringLiteral("edited")});
        // The second line comes from its return with content 6; the updates in between added none.
        QCOMPARE(capture.text().count(u"parse message 1700000000002"), 2);
        // A null pointer stands for no node at all and empties the list.
        QVERIFY(list.update(nullptr).isEmpty());
    }

    void watchMessagesDeliversTheList()
    {
        const QString room = newRoom();
        // The listener writes to this by reference, so it is declared before the stream and
        // destroyed after it.
        QList<QList<ChatMessageModel>> seen;
        const auto stream = m_chat->watchMessages(room);
        stream.listen(this, [&](const QList<ChatMessageModel>& list) { seen.append(list); });
        // A room without messages must still deliver a first, empty list. Waiting for it before
        // sending makes sure the listener is connected when the messages arrive.
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 10000);
        QVERIFY(seen.last().isEmpty());
        QVERIFY(send(QStringLiteral("salut"), room).isSuccess());
        QVERIFY(send(QStringLiteral("ça va ?"), room).isSuccess());
        // Only the latest list is compared, because the number of deliveries on the way there is
        // not fixed.
        QTRY_COMPARE_WITH_TIMEOUT(messageContents(seen.last()),
                                  (QStringList{QStringLiteral("salut"), QStringLiteral("ça va ?")}), 10000);
    }
};

// The service needs an event loop but no window, so a core application will do.
QTEST_GUILESS_MAIN(TestChatService)
#include "test_chat_service.moc"
