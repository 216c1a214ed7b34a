// The chat panel's model against a real quorvel-db: what each row shows, how
// deliveries reach the view, and the send rules.
#include "core/database/firebase_rest_service.h"
#include "data/services/chat_outbox.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/user_session_notifier.h"
#include "db_client.h"
#include "presentation/providers/provider_container.h"
#include "presentation/widgets/chat_panel_model.h"
#include "stored_chat_message.h"
#include "task_wait.h"

#include <QColor>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace quorvel;

namespace {

using Role = ChatPanelModel::Role;

// Reads one role the way a view does, through index() and data(), so the tests check what would be
// drawn and not the model's private state.
QVariant at(const ChatPanelModel& model, int row, Role role)
{
    return model.data(model.index(row), role);
}

} // namespace

// One database and one signed-in container serve the whole class, so the tests stay apart by each
// taking a new room. The usual path is put() to store messages, panel() to open a model that has
// finished loading, at() to read its rows and storedMessages() to check the database behind it.
class TestChatPanelModel : public DbTestCase {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the outboxes go first, then the settings
    // directory, and last the container whose REST service the outboxes were built on.
    std::unique_ptr<ProviderContainer> m_container;
    QTemporaryDir m_settings;
    // setOutbox() receives a bare pointer, and panel() returns while the model is still in use.
    // Holding the outboxes here keeps them alive longer than any model a test has as a local
    // variable.
    std::vector<std::unique_ptr<ChatOutbox>> m_outboxes;
    int m_rooms = 0;

    // The counter is raised before use, so the first room is panel-room-1 and no two tests share
    // messages.
    QString newRoom() { return QStringLiteral("panel-room-%1").arg(++m_rooms); }

    // Writes the room's whole message node, replacing what was there. A failed QVERIFY returns
    // only from this helper: the test is marked as failed, but the caller carries on.
    void put(const QString& roomId, Json messages)
    {
        QVERIFY(waitForTask(m_rest->put(FirebaseChatService::_msgPath(roomId), std::move(messages))));
    }

    // A model on the container, following the room, once its first list is in.
    std::unique_ptr<ChatPanelModel> panel(const QString& roomId, const QString& userId, ProviderContainer* container)
    {
        // The room is set last, so the container, outbox and user are already in place when the
        // model gets it.
        auto model = std::make_unique<ChatPanelModel>();
        model->setContainer(container);
        // The outboxes share one settings file inside the temporary directory, which is deleted
        // with the fixture.
        m_outboxes.push_back(std::make_unique<ChatOutbox>(
            container->firebaseRestServiceProvider(), roomId,
            ChatOutbox::Options{.settingsFile = m_settings.filePath(QStringLiteral("outbox.ini"))}));
        model->setOutbox(m_outboxes.back().get());
        model->setUserId(userId);
        model->setRoomId(roomId);
        // On failure QTRY_VERIFY does a bare return, which would not compile in a function
        // returning a pointer. The lambda takes that return; after a timeout the test is marked as
        // failed and the model is still handed back.
        [&] { QTRY_VERIFY(!model->loading()); }();
        return model;
    }

    // Asks the database directly instead of the model, so a test can tell what was really written
    // from what is merely shown.
    QList<ChatMessageModel> storedMessages(const QString& roomId)
    {
        return FirebaseChatService::_messagesFrom(waitForTask(m_rest->get(FirebaseChatService::_msgPath(roomId))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The container is built on *m_rest just below, so a failed start has to leave here. Qt
        // Test then runs none of the test functions.
        QVERIFY(startDb());
        m_container = std::make_unique<ProviderContainer>(*m_rest, ProviderContainer::Options{});
        // The session made here supplies the sender id and name for the send tests.
        waitForTask(m_container->userSessionProvider().signIn(QStringLiteral("Zoé")));
    }

    void rowsShowGroupsSidesNamesAndTimes()
    {
        const QString room = newRoom();
        // Each id names the instant of its local sending time, as a sender's does.
        const struct {
            const char* sender;
            const char* sentAt;
            const char* content;
            const char* type;
        } sent[] = {
            {"ana", "2026-03-01T09:05:10.000", "salut", "text"},
            {"ana", "2026-03-01T09:05:20.000", "ça va ?", "text"},
            {"system", "2026-03-01T09:06:00.000", "Bob a rejoint", "system"},
            {"ana", "2026-03-01T09:07:00.000", "<b>re</b>", "text"},
            {"me", "2026-03-01T21:40:00.000", "oui", "text"},
            {"me", "2026-03-01T21:41:00.000", "et toi", "text"},
        };
        Json messages = Json::object();
        for (const auto& m : sent) {
            // An id counts whole milliseconds since the epoch, hence the floor before count(). The
            // parse result is dereferenced unchecked, so each sentAt in the table has to be a
            // valid date.
            const auto ms = std::chrono::floor<std::chrono::milliseconds>(*parseIsoDateTime(m.sentAt));
            const std::string id = std::to_string(ms.time_since_epoch().count());
            messages[id] = storedChatMessage(id, m.sender, m.sentAt, m.content, m.type);
        }
        put(room, messages);
        auto model = panel(room, QStringLiteral("me"), m_container.get());
        QCOMPARE(model->count(), 6);

        struct Row {
            bool system, own, starts, name;
            const char* time;
        };
        // Row 3 starts a group although ana also wrote row 1 less than two minutes earlier,
        // because the system row between them ends her run. Row 4 starts a group too but shows no
        // name, being the user's own.
        const QList<Row> rows = {{false, false, true, true, "09:05"},  {false, false, false, false, "09:05"},
                                 {true, false, false, false, "09:06"}, {false, false, true, true, "09:07"},
                                 {false, true, true, false, "21:40"},  {false, true, false, false, "21:41"}};
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(at(*model, i, Role::IsSystemRole).toBool(), rows[i].system);
            QCOMPARE(at(*model, i, Role::IsOwnRole).toBool(), rows[i].own);
            QCOMPARE(at(*model, i, Role::StartsGroupRole).toBool(), rows[i].starts);
            QCOMPARE(at(*model, i, Role::ShowNameRole).toBool(), rows[i].name);
            QCOMPARE(at(*model, i, Role::TimeRole).toString(), QString::fromLatin1(rows[i].time));
            // System row 2 is not the user's own, so it is expected to report the same colour as
            // messages from others.
            const QRgb bubble = rows[i].own ? 0xFF6C63FF : 0xFF1A1A26;
            QCOMPARE(at(*model, i, Role::BubbleColorRole).value<QColor>().rgba(), bubble);
        }
        // The tags come back untouched: the role gives the text as it was typed.
        QCOMPARE(at(*model, 3, Role::ContentRole).toString(), QStringLiteral("<b>re</b>"));
        QCOMPARE(at(*model, 0, Role::SenderNameRole).toString(), QStringLiteral("ana-name"));
        // Rows 0 and 3 are in different groups, so an equal colour shows that it follows the
        // sender and not the group.
        QCOMPARE(at(*model, 0, Role::NameColorRole), at(*model, 3, Role::NameColorRole));

        // Without a session no message is the user's own: every run of senders shows its name.
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        model->setUserId(QString());
        // One signal has to cover the change; a signal for each of the six rows would fail here.
        // Row 4, sent by "me", then turns from an own message into somebody else's.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!at(*model, 4, Role::IsOwnRole).toBool());
        QVERIFY(at(*model, 4, Role::ShowNameRole).toBool());
        QCOMPARE(at(*model, 4, Role::BubbleColorRole).value<QColor>().rgba(), 0xFF1A1A26u);
    }

    void emptyRoomAndAnotherContainerLoading()
    {
        const QString room = newRoom();
        // panel() has already waited for loading to end, so a count of 0 here means an empty room
        // and not a list still on its way.
        auto model = panel(room, QString(), m_container.get());
        QCOMPARE(model->count(), 0);

        // A room already followed shows its last list at once.
        ChatPanelModel again;
        // loading() is checked straight after setRoomId(), with no turn of the event loop, so the
        // list has to be there before that call returns.
        again.setContainer(m_container.get());
        again.setRoomId(room);
        QVERIFY(!again.loading());

        // With neither container nor room, a model counts as loading, not as empty.
        ChatPanelModel unplaced;
        QVERIFY(unplaced.loading());
    }

    void newMessagesAreInsertedAndTheOldestDropped()
    {
        const QString room = newRoom();
        // Turns a second count into a time: 75 gives 10:01:15 and 100 gives 10:01:40.
        const auto sentAt = [](int i) {
            return QString::asprintf("2026-03-01T10:%02d:%02d.000", i / 60, i % 60).toStdString();
        };
        Json full = Json::object();
        // Ids 1000 to 1099 fill the list exactly to its limit. The sender changes at i = 50, so
        // row 50 must start bob's group and show his name.
        for (int i = 0; i < 100; ++i)
            full[std::to_string(1000 + i)] =
                storedChatMessage(std::to_string(1000 + i), i < 50 ? "ana" : "bob", sentAt(i), "m");
        put(room, full);
        auto model = panel(room, QString(), m_container.get());
        QCOMPARE(model->count(), 100);
        QVERIFY(at(*model, 50, Role::ShowNameRole).toBool());

        // The list holds the latest 100: a new message drops the oldest. The
        // view hears of one removed and one inserted row, never a reset.
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        // The spies are created after panel() returned, so the signals of the first load are not
        // counted.
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QVERIFY(waitForTask(m_rest->put(FirebaseChatService::_msgPath(room) + QStringLiteral("/1100"),
                                        storedChatMessage("1100", "bob", sentAt(100), "dernier"))));
        // The removal is compared without a further wait, so it must have been signalled by the
        // time the insertion is.
        QTRY_COMPARE(inserted.count(), 1);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 0);
        QCOMPARE(removed.first().at(2).toInt(), 0);
        // The index also proves the order: removing row 0 leaves 99 rows, so the new one lands at
        // 99. Inserting first would have reported 100.
        QCOMPARE(inserted.first().at(1).toInt(), 99);
        QCOMPARE(inserted.first().at(2).toInt(), 99);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model->count(), 100);
        QCOMPARE(at(*model, 99, Role::ContentRole).toString(), QStringLiteral("dernier"));
        // The new first message starts a group, whatever came before it.
        QCOMPARE(changed.count(), 1);
        // Row 0 is now message 1001, which sat inside ana's group while 1000 was above it. Its
        // group flag flips without its content changing, hence the single dataChanged.
        QVERIFY(at(*model, 0, Role::StartsGroupRole).toBool());

        // A list that does not continue the shown one replaces it.
        put(room, Json{{"1772355910001", storedChatMessage("1772355910001", "ana", sentAt(0), "seul")}});
        // The write leaves one id that no shown row has, so no row can be kept and the model
        // resets.
        QTRY_COMPARE(reset.count(), 1);
        QCOMPARE(model->count(), 1);
    }

    void aFloodLeavesTheNewestHundred()
    {
        const QString room = newRoom();
        auto model = panel(room, QString(), m_container.get());
        // A thousand messages in one write, then a few more one by one: the
        // panel shows the newest 100, oldest first, whatever the server sends.
        const qint64 first = 1767225600000;
        Json flood = Json::object();
        for (int i = 0; i < 1000; ++i) {
            // Every message carries the same sentAt, so only the ids, one millisecond apart, can
            // put them in order.
            const std::string id = std::to_string(first + i);
            flood[id] = storedChatMessage(id, "flooder", "2026-01-01T00:00:00.000", "m" + std::to_string(i));
        }
        // The thousand messages go in as one patch of the room's node; the five after it are
        // written one at a time.
        QVERIFY(waitForTask(m_rest->patch(FirebaseChatService::_msgPath(room), std::move(flood))));
        for (int i = 1000; i < 1005; ++i) {
            const std::string id = std::to_string(first + i);
            QVERIFY(waitForTask(
                m_rest->put(FirebaseChatService::_msgPath(room) % u'/' % QString::fromStdString(id),
                            storedChatMessage(id, "flooder", "2026-01-01T00:00:00.000", "m" + std::to_string(i)))));
        }
        // Until the last message arrives this polls row 99 of a model that may be shorter, so
        // data() has to cope with a missing row.
        QTRY_COMPARE(at(*model, 99, Role::ContentRole).toString(), QStringLiteral("m1004"));
        QCOMPARE(model->count(), 100);
        // Of the 1005 messages m0 to m1004, the newest hundred begin at m905: row 0 is 905 and row
        // 99 is 1004.
        for (int row = 0; row < 100; ++row)
            QCOMPARE(at(*model, row, Role::ContentRole).toString(), u"m" % QString::number(905 + row));
    }

    void sendClearsTheFieldAtOnceAndIgnoresRepeats()
    {
        const QString room = newRoom();
        // Needs the sign-in done by initTestCase(). Using the session's own id as the panel's user
        // is what makes the sent message count as own below.
        const QString me = m_container->userSessionProvider().state()->id;
        auto model = panel(room, me, m_container.get());

        model->setInputText(QStringLiteral("  bonjour \n"));
        model->send();
        // Nothing has run the event loop since send(), so the flag and the emptied field must both
        // be set inside that call.
        QVERIFY(model->sending());
        QCOMPARE(model->inputText(), QString());
        // A second Enter while the first send is under way is ignored.
        model->setInputText(QStringLiteral("deuxième"));
        model->send();
        QCOMPARE(model->inputText(), QStringLiteral("deuxième"));

        QTRY_VERIFY(!model->sending());
        // This waits separately because the end of the send does not by itself promise that the
        // row is already in the list.
        QTRY_COMPARE(model->count(), 1);
        QCOMPARE(at(*model, 0, Role::ContentRole).toString(), QStringLiteral("bonjour"));
        QVERIFY(at(*model, 0, Role::IsOwnRole).toBool());
        // A single stored message proves that "deuxième" was neither sent nor queued behind the
        // first one.
        QCOMPARE(storedMessages(room).size(), 1);
        QCOMPARE(storedMessages(room).first().senderName, QStringLiteral("Zoé"));
    }

    void sendsThatDoNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withSession");
        // The first two cases have a session and fail on their text alone; the third has a valid
        // text and fails only for want of a session.
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("blank") << QStringLiteral(" \t ") << true;
        QTest::newRow("no session") << QStringLiteral("coucou") << false;
    }

    void sendsThatDoNothing()
    {
        QFETCH(QString, text);
        QFETCH(bool, withSession);
        // Uses the same database service but never signs in, so only the session differs from
        // m_container.
        ProviderContainer sessionless(*m_rest, {});
        const QString room = newRoom();
        auto model = panel(room, QString(), withSession ? m_container.get() : &sessionless);
        QSignalSpy sending(model.get(), &ChatPanelModel::sendingChanged);
        model->setInputText(text);
        model->send();
        QCOMPARE(model->inputText(), text);
        // The count shows that sending was not even switched on and off again, which a check of
        // sending() afterwards would miss.
        QCOMPARE(sending.count(), 0);
        QVERIFY(storedMessages(room).isEmpty());
    }

    // A text over the limit never vanishes: it is cut to the limit, says so,
    // and what is left is sent whole.
    void tooLongTextIsCutWithItsWarningThenSent()
    {
        const QString room = newRoom();
        auto model = panel(room, QString(), m_container.get());
        QSignalSpy cut(model.get(), &ChatPanelModel::inputCut);
        // One character over the limit. The cut happens here, while the text is set, and not later
        // in send().
        model->setInputText(QString(501, QLatin1Char('x')));
        QCOMPARE(model->inputText(), QString(500, QLatin1Char('x')));
        QCOMPARE(model->lengthWarning(), QStringLiteral("Message trop long (max 500)"));
        QCOMPARE(model->lengthCounter(), QStringLiteral("500/500"));
        QCOMPARE(cut.count(), 1);
        QCOMPARE(cut.first().first().toInt(), 500);
        model->send();
        // The warning must be gone when send() returns, before the write has finished.
        QCOMPARE(model->lengthWarning(), QString());
        QTRY_VERIFY(!model->sending());
        // QTRY_COMPARE evaluates its expression anew on each try, so each one reads the database
        // again.
        QTRY_COMPARE(storedMessages(room).size(), 1);
        QCOMPARE(storedMessages(room).first().content, QString(500, QLatin1Char('x')));
    }
};

QTEST_GUILESS_MAIN(TestChatPanelModel)
#include "test_chat_panel_model.moc"
