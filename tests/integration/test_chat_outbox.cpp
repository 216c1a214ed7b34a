// The chat outbox: lines shown at once, written under the id they were given
// until the database has them, never twice, in the order said; refusals
// marked failed and sent again on request; lines kept across leaving the
// room, and given up after a day. Against quorvel-db stopped and restarted,
// and a scripted server for the answers a real one does not give on demand.
#include "core/database/firebase_rest_service.h"
#include "data/services/chat_outbox.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/firebase_room_service.h"
#include "data/services/user_session_notifier.h"
#include "db_client.h"
#include "fake_video_controller.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/room/room_screen_state.h"
#include "presentation/widgets/chat_panel_model.h"
#include "scripted_http_server.h"
#include "stored_chat_message.h"
#include "task_wait.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quorvel;
using namespace std::chrono;
using Report = ChatOutbox::Report;

// QTest stores the cells of a data table by meta type, so the lists of scripted answers in
// eachAnswerGivesItsOutcome_data need these declarations to pass through addColumn and QFETCH.
Q_DECLARE_METATYPE(ScriptedHttpServer::Responder)
Q_DECLARE_METATYPE(QList<ScriptedHttpServer::Responder>)

namespace {

const QString me = QStringLiteral("2b5a8e3c-4d1f-4a6b-9c7d-0e1f2a3b4c5d");
const QString myName = QStringLiteral("Zoé");

// An instant the test fixes, and so the id a line said then takes.
const Instant saidAt = Instant(milliseconds(1767225600123));
// The milliseconds of saidAt in decimal; the two must change together, since tests compare ids
// against this text and derive the next id by adding 1 to it.
const QString idSaid = QStringLiteral("1767225600123");

// The arguments of one reported signal, copied so that they can be compared after the outbox has
// moved on.
struct Told {
    QString id;
    Report report;
    QString reason;
};

// Everything an outbox reports, in order.
class ReportLog : public QObject {
public:
    // Records only from its construction on. It may still be built after say(), as some tests do,
    // because the outcome of a write needs the event loop to run; it must be built before an
    // open() that reports directly.
    explicit ReportLog(ChatOutbox& outbox)
    {
        connect(&outbox, &ChatOutbox::reported, this, [this](const QString& id, Report report, const QString& reason) {
            told.append({id, report, reason});
        });
    }

    // The reports of one line in the order they came. Comparing the whole list also catches a
    // report that came twice or under another id.
    QList<Report> of(const QString& id) const
    {
        QList<Report> reports;
        for (const Told& t : told) {
            if (t.id == id)
                reports.append(t.report);
        }
        return reports;
    }
    int sentCount() const
    {
        return int(std::count_if(told.cbegin(), told.cend(), [](const Told& t) { return t.report == Report::Sent; }));
    }

    QList<Told> told;
};

// Waits of 50 to 400 ms between tries keep the outage tests short, while the keeping time stays a
// full day. A test that needs ages or ids it can predict passes a fixed clock instead of waiting.
ChatOutbox::Options quickRetries(const QString& settingsFile, std::function<Instant()> clock = &currentInstant)
{
    return {.retryFirst = milliseconds(50),
            .retryLongest = milliseconds(400),
            .keptFor = hours(24),
            .clock = std::move(clock),
            .settingsFile = settingsFile};
}

// The path as the scripted server receives it: a leading slash and the .json suffix around the
// path the chat service builds. A route registered under any other spelling would not match the
// outbox's writes.
QString messagePath(const QString& roomId, const QString& id)
{
    return u'/' % FirebaseChatService::_msgPath(roomId) % u'/' % id % u".json";
}

} // namespace

// The tests share one database and one settings file, so each takes a room of its own to keep its
// lines apart from those of the others.
class TestChatOutbox : public DbTestCase {
    Q_OBJECT

private:
    QTemporaryDir m_settingsDir;
    int m_rooms = 0;

    QString newRoom() { return QStringLiteral("outbox-room-%1").arg(++m_rooms); }
    // The same path at each call: this file is what lets a second outbox find the lines that an
    // earlier one, already destroyed, left unsent.
    QString settingsFile() const { return m_settingsDir.filePath(QStringLiteral("outbox.ini")); }

    // Reads the room straight from the database, past the outbox and the panels, so a line counts
    // as stored only when the server really has it.
    QList<ChatMessageModel> stored(const QString& roomId)
    {
        return FirebaseChatService::_messagesFrom(waitForTask(m_rest->get(FirebaseChatService::_msgPath(roomId))));
    }

    bool restartDb()
    {
        m_server.stop();
        return m_server.start();
    }

private Q_SLOTS:
    // Started once for all tests. Those that stop it start it again themselves, and the tests
    // after them rely on finding it up.
    void initTestCase() { QVERIFY(startDb()); }

    // Two containers, each on its own client, stand for two members. Both panels finish loading
    // before the outage, the sender speaks during it, and after the restart the store, the other
    // member's panel and the sender's panel must all come to the same three lines.
    void linesSaidDuringAnOutageReachTheOtherMemberOnceInOrder()
    {
        const QString room = newRoom();
        // The other member follows the room on a client of its own.
        auto theirRest = restClientFor(m_server);
        ProviderContainer theirs(*theirRest, {});
        ChatPanelModel theirPanel;
        theirPanel.setContainer(&theirs);
        theirPanel.setRoomId(room);
        QTRY_VERIFY(!theirPanel.loading());
        // Keeps each list delivered on the way, not just the last one, so a line doubled or
        // misplaced for a moment is still caught. Each list must be a beginning of what was said:
        // one of two lines has to be "un", "deux".
        QList<QStringList> seenByThem;
        connect(&theirPanel, &ChatPanelModel::messagesDelivered, this,
                [&] { seenByThem.append(messageContents(theirPanel.messages())); });

        ProviderContainer mine(*m_rest, {});
        ChatOutbox outbox(*m_rest, room, quickRetries(settingsFile()));
        ReportLog log(outbox);
        // As the room screen does: what the stream lists settles the outbox.
        ChatMessagesStream& myStream = mine.chatMessagesProvider(room);
        // Before the stream has a value, an empty list is passed, which settles no line.
        connect(&myStream, &StreamEntrySignals::changed, &outbox,
                [&] { outbox.settle(myStream.value().value_or(QList<ChatMessageModel>())); });
        ChatPanelModel myPanel;
        myPanel.setContainer(&mine);
        myPanel.setOutbox(&outbox);
        myPanel.setRoomId(room);
        QTRY_VERIFY(!myPanel.loading());
        outbox.open(me, myName);

        m_server.stop();
        const QStringList lines{QStringLiteral("un"), QStringLiteral("deux"), QStringLiteral("trois")};
        QStringList ids;
        // The id is known as soon as the line is said, before any write has succeeded, and the
        // rest of the test follows each line by it.
        for (const QString& line : lines)
            ids.append(outbox.say(line, me, myName).data());
        // Shown at once to the sender, in order, each pending.
        QCOMPARE(messageContents(myPanel.messages()), lines);
        // Exactly one Pending per line is expected, although the tries go on failing: a further
        // failure of the same line is not reported again.
        for (int row = 0; row < 3; ++row) {
            QTRY_COMPARE(log.of(ids[row]), QList<Report>{Report::Pending});
            QCOMPARE(myPanel.data(myPanel.index(row), ChatPanelModel::DeliveryRole).toString(),
                     QStringLiteral("pending"));
        }
        // Still trying, still nothing sent while the database is down.
        QTest::qWait(300);
        QCOMPARE(log.sentCount(), 0);

        // From pending to stored, no line leaves the sender's list, even for a moment.
        QSignalSpy removed(&myPanel, &QAbstractItemModel::rowsRemoved);
        // Watched from before the restart, so that replacing pending rows with stored ones by
        // removing rows or resetting the model would be counted, even if the final list looked
        // right.
        QSignalSpy reset(&myPanel, &QAbstractItemModel::modelReset);
        QVERIFY(m_server.start());
        QTRY_COMPARE_WITH_TIMEOUT(log.sentCount(), 3, 20000);
        // The whole history of each line: one Pending from the outage and one Sent, with no second
        // Sent from a repeated try.
        for (const QString& id : ids)
            QCOMPARE(log.of(id), (QList<Report>{Report::Pending, Report::Sent}));
        QCOMPARE(messageContents(stored(room)), lines);
        QTRY_COMPARE_WITH_TIMEOUT(messageContents(theirPanel.messages()), lines, 20000);
        // No list the other member was shown ever held a line twice or out of order.
        for (const QStringList& seen : seenByThem)
            QCOMPARE(seen, lines.mid(0, seen.size()));
        // The sender's rows merged with the stored ones: one each, none pending.
        QTRY_COMPARE(messageContents(myPanel.messages()), lines);
        // An empty delivery text is what a stored message shows, as opposed to "pending" or
        // "failed".
        for (int row = 0; row < 3; ++row)
            QTRY_COMPARE(myPanel.data(myPanel.index(row), ChatPanelModel::DeliveryRole).toString(), QString());
        // A delivered line stays in the outbox until settle() sees it in the stream's list, so
        // this empties some time after the Sent reports.
        QTRY_VERIFY(outbox.entries().isEmpty());
        QCOMPARE(removed.count(), 0);
        QCOMPARE(reset.count(), 0);
    }

    // Three outboxes in turn share the room and the settings file: the first leaves two lines
    // unsent, the second sends them, and the third shows that nothing is left over.
    void linesLeftPendingAreSentOnTheNextEntryOnly()
    {
        const QString room = newRoom();
        m_server.stop();
        {
            // The inner scope destroys this outbox, so the settings file is the one thing that
            // carries the lines over to the next.
            ChatOutbox left(*m_rest, room, quickRetries(settingsFile()));
            left.open(me, myName);
            left.say(QStringLiteral("avant"), me, myName);
            left.say(QStringLiteral("après"), me, myName);
            QSignalSpy reported(&left, &ChatOutbox::reported);
            // Pending follows a failed try, as a line taken at once reports Sent alone; waiting
            // for two reports makes sure the outage was met before the room is left.
            QTRY_VERIFY(reported.count() >= 2);
            // Closed while the database is still down; left open, the outbox would send the lines
            // as soon as the server came back.
            left.close();
        }
        QVERIFY(m_server.start());
        // Left, not entered again: nothing goes.
        QTest::qWait(200);
        QVERIFY(stored(room).isEmpty());

        // Entered again in a later run, which signed in as another member:
        // the lines go under that member.
        const QString meNow = QStringLiteral("7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f");
        ChatOutbox entered(*m_rest, room, quickRetries(settingsFile()));
        ReportLog log(entered);
        entered.open(meNow, myName);
        // Checked before the event loop runs again: open() itself loads the kept lines.
        QCOMPARE(entered.entries().size(), 2);
        QTRY_COMPARE(log.sentCount(), 2);
        const QList<ChatMessageModel> sent = stored(room);
        QCOMPARE(messageContents(sent), (QStringList{QStringLiteral("avant"), QStringLiteral("après")}));
        for (const ChatMessageModel& message : sent)
            QCOMPARE(message.senderId, meNow);

        // Sent: nothing is kept for a later entry.
        ChatOutbox later(*m_rest, room, quickRetries(settingsFile()));
        later.open(me, myName);
        QVERIFY(later.entries().isEmpty());
    }

    // The same promise as the test before, this time through the room screen's state, which owns
    // its outbox and must open and close it as the room is entered and left.
    void aRoomLeftWithLinesUnsentSendsThemWhenEnteredAgain()
    {
        // The screen builds its outbox from these options, so both entries use the quick retries
        // and the same settings file.
        ProviderContainer container(*m_rest, {.chatOutbox = quickRetries(settingsFile())});
        waitForTask(container.userSessionProvider().signIn(myName));
        const UserSessionModel session = *container.userSessionProvider().state();
        const RoomModel room = waitForTask(container.firebaseRoomServiceProvider().createRoom(
                                               session.id, session.name, hours(1), QStringLiteral("hash")))
                                   .data();
        // Each call is one entry into the room. The caller has to call dispose() before dropping
        // the state, since that is how leaving is played here.
        const auto enter = [&] {
            auto state =
                std::make_unique<RoomScreenState>(container, room, QStringLiteral("film.mkv"), [](const QString&) {
                    return std::make_unique<FakeVideoController>(hours(1));
                });
            state->initState();
            return state;
        };
        // Only text messages are compared, so a message of another type stored in the room does
        // not disturb the result.
        const auto saidHere = [&] {
            QStringList contents;
            for (const ChatMessageModel& message : stored(room.id)) {
                if (message.type == MessageType::text)
                    contents.append(message.content);
            }
            return contents;
        };

        auto first = enter();
        m_server.stop();
        const QString id = first->chatOutbox()->say(QStringLiteral("en partant"), session.id, session.name).data();
        ReportLog leaving(*first->chatOutbox());
        QTRY_COMPARE(leaving.of(id), QList<Report>{Report::Pending});
        first->dispose();
        first.reset();
        QVERIFY(m_server.start());
        // Left: the line waits for the next entry.
        QTest::qWait(300);
        QCOMPARE(saidHere(), QStringList());

        auto second = enter();
        ReportLog entering(*second->chatOutbox());
        // The id given at the first entry is still the line's id at the second, and its history
        // there is a single Sent.
        QTRY_COMPARE_WITH_TIMEOUT(entering.of(id), QList<Report>{Report::Sent}, 20000);
        QCOMPARE(saidHere(), QStringList{QStringLiteral("en partant")});
        second->dispose();
    }

    // One row on each side of the 24 hours that quickRetries sets as the keeping time.
    void linesKeptLongerThanADayAreGivenUpWithANotice_data()
    {
        QTest::addColumn<int>("hoursAway");
        QTest::addColumn<bool>("sent");
        QTest::newRow("23 h: still sent") << 23 << true;
        QTest::newRow("25 h: given up") << 25 << false;
    }

    void linesKeptLongerThanADayAreGivenUpWithANotice()
    {
        QFETCH(int, hoursAway);
        QFETCH(bool, sent);
        const QString room = newRoom();
        m_server.stop();
        {
            // A fixed clock gives the line the id idSaid and the age it will be measured from, so
            // a day passes without waiting.
            ChatOutbox left(*m_rest, room, quickRetries(settingsFile(), [] { return saidAt; }));
            left.open(me, myName);
            left.say(QStringLiteral("vieux"), me, myName);
            QSignalSpy reported(&left, &ChatOutbox::reported);
            QTRY_VERIFY(!reported.isEmpty());
            left.close();
        }
        QVERIFY(m_server.start());

        // For 25 hours this is saidAt plus 90,000,000 ms, past the limit of 86,400,000; for 23
        // hours it is saidAt plus 82,800,000 ms, still within it.
        const Instant back = saidAt + hours(hoursAway);
        ChatOutbox entered(*m_rest, room, quickRetries(settingsFile(), [back] { return back; }));
        ReportLog log(entered);
        entered.open(me, myName);
        if (sent) {
            QTRY_COMPARE(log.of(idSaid), QList<Report>{Report::Sent});
            QCOMPARE(messageContents(stored(room)), QStringList{QStringLiteral("vieux")});
            return;
        }
        const QString notice = ChatOutbox::droppedNotice(QStringLiteral("vieux"));
        // Compared without waiting: the line is given up and reported inside open(), which is why
        // the log is connected before that call.
        QCOMPARE(log.told.size(), 1);
        QCOMPARE(log.told.first().id, idSaid);
        QCOMPARE(log.told.first().report, Report::Failed);
        QCOMPARE(log.told.first().reason, notice);
        // The notice stands at the end of the list, as a notice, never sent.
        const QList<ChatMessageModel> rows = entered.merged({});
        // With no stored messages passed in, merged() returns just what the outbox adds, here the
        // notice alone.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().content, notice);
        QCOMPARE(rows.first().type, MessageType::system);
        // The notice is dated when the member came back, not when the line was said, which places
        // it after older messages.
        QCOMPARE(rows.first().sendingInstant(), back);
        QTest::qWait(200);
        QVERIFY(stored(room).isEmpty());
        // Neither the dropped line nor its notice is kept in the settings file for another entry.
        ChatOutbox later(*m_rest, room, quickRetries(settingsFile()));
        later.open(me, myName);
        QVERIFY(later.entries().isEmpty());
    }

    // The clock stands still, so both lines would take the id 1767225600123. The second takes
    // 1767225600124 instead, which keeps the ids distinct and sorted in the order said.
    void linesOfOneMillisecondTakeIdsInTheOrderSaid()
    {
        const QString room = newRoom();
        ChatOutbox outbox(*m_rest, room, quickRetries(settingsFile(), [] { return saidAt; }));
        outbox.open(me, myName);
        const QString first = outbox.say(QStringLiteral("a"), me, myName).data();
        const QString second = outbox.say(QStringLiteral("b"), me, myName).data();
        QCOMPARE(first, idSaid);
        QCOMPARE(second.toLongLong(), idSaid.toLongLong() + 1);
        QCOMPARE(messageContents(outbox.merged({})), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        ReportLog log(outbox);
        QTRY_COMPARE(log.sentCount(), 2);
        QCOMPARE(messageContents(stored(room)), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    }

    // Blank text is not an error: say() succeeds with an empty id and adds no line. Text that is
    // too long fails, with its length counted in UTF-16 units as QString does.
    void whatIsNotALineIsRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("refused");
        QTest::newRow("blank") << QStringLiteral("  \t") << false;
        QTest::newRow("501 code units") << QString(501, QLatin1Char('x')) << true;
    }

    void whatIsNotALineIsRefusedAtOnce()
    {
        QFETCH(QString, content);
        QFETCH(bool, refused);
        ChatOutbox outbox(*m_rest, newRoom(), quickRetries(settingsFile()));
        const Result<QString> said = outbox.say(content, me, myName);
        QCOMPARE(said.isFailure(), refused);
        if (!refused)
            QCOMPARE(said.data(), QString());
        QVERIFY(outbox.entries().isEmpty());
    }

    // What the database answers to the writes of one line, and what the line
    // comes to.
    void eachAnswerGivesItsOutcome_data()
    {
        using S = ScriptedHttpServer;
        // Answers are used up in order by the requests to that path, reads as well as writes, so a
        // row that expects a read back lists an answer for it too.
        QTest::addColumn<QList<S::Responder>>("atTheId");
        QTest::addColumn<QList<S::Responder>>("atTheNextId");
        QTest::addColumn<QString>("finalId");
        QTest::addColumn<QList<Report>>("reports");
        QTest::addColumn<QString>("reason");
        // Counts PUT requests only; a read back after a refusal is not included.
        QTest::addColumn<int>("writesAtTheId");

        const QByteArray permissionDenied = R"({"error":"Permission denied"})";
        // What another member stored under the same id.
        const QByteArray theirs = QByteArray::fromStdString(
            storedChatMessage(idSaid.toStdString(), "ana", "2026-01-01T00:00:00.123", "à moi").dump());
        const QString nextId = QString::number(idSaid.toLongLong() + 1);
        // The location holds what the write carried: our own earlier try, landed.
        const S::Responder ours = [](QTcpSocket& socket, const RecordedRequest& request) {
            // Echoes the request body with a 412, so the value reported as already there equals
            // the line being written, and the outbox must take it as its own.
            S::json(412, request.body)(socket, request);
        };

        QTest::newRow("taken at once") << QList<S::Responder>{S::json(200, "{}")} << QList<S::Responder>{} << idSaid
                                       << QList<Report>{Report::Sent} << QString() << 1;
        QTest::newRow("answer lost, then found ours under the id")
            << QList<S::Responder>{S::silent(), ours} << QList<S::Responder>{} << idSaid
            << QList<Report>{Report::Pending, Report::Sent} << QString() << 2;
        // 503 here and 429 in the next row are passing troubles: the line turns Pending and is
        // written again under the same id.
        QTest::newRow("the database is busy, then takes it")
            << QList<S::Responder>{S::json(503, R"({"error":"busy"})"), S::json(200, "{}")} << QList<S::Responder>{}
            << idSaid << QList<Report>{Report::Pending, Report::Sent} << QString() << 2;
        QTest::newRow("asked to slow down, then takes it")
            << QList<S::Responder>{S::json(429, R"({"error":"Too many requests"})"), S::json(200, "{}")}
            << QList<S::Responder>{} << idSaid << QList<Report>{Report::Pending, Report::Sent} << QString() << 2;
        // The 412 carries a message that differs from ours, so the line moves on to id
        // 1767225600124. Its one report comes under that id, and the first id sees a single write.
        QTest::newRow("another member's message holds the id")
            << QList<S::Responder>{S::json(412, theirs)} << QList<S::Responder>{S::json(200, "{}")} << nextId
            << QList<Report>{Report::Sent} << QString() << 1;
        // The second answer serves the read back after the refusal: null means nothing is stored
        // there, so the refusal stands and the line fails.
        QTest::newRow("refused by the rules")
            << QList<S::Responder>{S::json(401, permissionDenied), S::json(200, "null")} << QList<S::Responder>{}
            << idSaid << QList<Report>{Report::Failed} << QStringLiteral("Refusé par le serveur : Permission denied")
            << 1;
        QTest::newRow("refused as invalid, without a reason")
            << QList<S::Responder>{S::reply(400), S::json(200, "null")} << QList<S::Responder>{} << idSaid
            << QList<Report>{Report::Failed} << QStringLiteral("Refusé par le serveur : HTTP 400") << 1;
        // Rules that make ids create-only refuse a resend of a line that
        // landed; the read back after the refusal finds it.
        const auto landed = std::make_shared<QByteArray>();
        // Keeps the body of the write it leaves unanswered, for readBack to return later. The
        // holder is shared because these responders are copied into the table and run after this
        // function has returned.
        const S::Responder landsUnanswered = [landed](QTcpSocket& socket, const RecordedRequest& request) {
            *landed = request.body;
            S::silent()(socket, request);
        };
        const S::Responder readBack = [landed](QTcpSocket& socket, const RecordedRequest& request) {
            S::json(200, *landed)(socket, request);
        };
        // Three requests, two of them writes: a PUT that times out, a PUT refused with 401, then a
        // read that finds the first one's body, which turns the refusal into Sent.
        QTest::newRow("answer lost, then refused, and ours is there")
            << QList<S::Responder>{landsUnanswered, S::json(401, permissionDenied), readBack} << QList<S::Responder>{}
            << idSaid << QList<Report>{Report::Pending, Report::Sent} << QString() << 2;
    }

    // Says one line to a scripted server and checks the outcome from three sides: the reports, the
    // requests the server received, and the state the outbox holds at the end.
    void eachAnswerGivesItsOutcome()
    {
        QFETCH(QList<ScriptedHttpServer::Responder>, atTheId);
        QFETCH(QList<ScriptedHttpServer::Responder>, atTheNextId);
        QFETCH(QString, finalId);
        QFETCH(QList<Report>, reports);
        QFETCH(QString, reason);
        QFETCH(int, writesAtTheId);

        ScriptedHttpServer server;
        const QString room = newRoom();
        const QByteArray path = messagePath(room, idSaid).toUtf8();
        server.route(path, atTheId);
        server.route(messagePath(room, QString::number(idSaid.toLongLong() + 1)).toUtf8(), atTheNextId);
        // A write left unanswered counts as lost soon.
        FirebaseRestService rest(
            {.server = {server.baseUrl(), QStringLiteral("test-key")}, .requestTimeout = milliseconds(500)});
        ChatOutbox outbox(rest, room, quickRetries(settingsFile(), [] { return saidAt; }));
        ReportLog log(outbox);
        outbox.open(me, myName);

        QCOMPARE(outbox.say(QStringLiteral("bonjour"), me, myName).data(), idSaid);
        QTRY_COMPARE(log.told.size(), reports.size());
        // Longer than the first retry wait of 50 ms, so a report or write too many has time to
        // show up before the counts are compared.
        QTest::qWait(100);
        QCOMPARE(log.of(finalId), reports);
        QCOMPARE(log.told.last().reason, reason);
        const auto writes = server.requests(path);
        QCOMPARE(
            std::count_if(writes.cbegin(), writes.cend(), [](const RecordedRequest& r) { return r.method == "PUT"; }),
            writesAtTheId);
        // Every write is create-only, under the id.
        for (const RecordedRequest& write : writes) {
            if (write.method == "PUT")
                QCOMPARE(write.headers.value("if-match"), QByteArray(FirebaseRestService::absentValueETag));
        }
        // No stream settles this outbox, so even a delivered line is still there to be looked up.
        const OutboxEntry* line = outbox.find(finalId);
        QVERIFY(line);
        // An empty reason in the row stands for success, so the expected state follows from it.
        QCOMPARE(line->state, reason.isEmpty() ? OutboxEntry::State::Delivered : OutboxEntry::State::Failed);
        QCOMPARE(line->failure, reason);
    }

    void aFailedLineIsSentAgainWhenAsked()
    {
        ScriptedHttpServer server;
        const QString room = newRoom();
        const QByteArray path = messagePath(room, idSaid).toUtf8();
        // In order: the refused write, the read back that finds nothing, and the write made on
        // request.
        server.route(path, {ScriptedHttpServer::json(401, R"({"error":"Permission denied"})"),
                            ScriptedHttpServer::json(200, "null"), ScriptedHttpServer::json(200, "{}")});
        FirebaseRestService rest({.server = {server.baseUrl(), QStringLiteral("test-key")}});
        ProviderContainer container(rest, {});
        waitForTask(container.userSessionProvider().signIn(myName));
        ChatOutbox outbox(rest, room, quickRetries(settingsFile(), [] { return saidAt; }));
        ReportLog log(outbox);
        // This panel is given no room to follow, so the rows it shows come from the outbox.
        ChatPanelModel panel;
        panel.setContainer(&container);
        panel.setOutbox(&outbox);
        outbox.open(me, myName);

        panel.setInputText(QStringLiteral("encore"));
        panel.send();
        QTRY_COMPARE(log.of(idSaid), QList<Report>{Report::Failed});
        QVERIFY(!panel.sending());
        QCOMPARE(panel.count(), 1);
        QCOMPARE(panel.data(panel.index(0), ChatPanelModel::DeliveryRole).toString(), QStringLiteral("failed"));
        QCOMPARE(panel.data(panel.index(0), ChatPanelModel::FailureRole).toString(),
                 QStringLiteral("Refusé par le serveur : Permission denied"));

        panel.retry(0);
        // The retry goes out under the same id, so its Sent joins the earlier Failed in one
        // history, and the panel still has one row.
        QTRY_COMPARE(log.of(idSaid), (QList<Report>{Report::Failed, Report::Sent}));
        QCOMPARE(panel.data(panel.index(0), ChatPanelModel::DeliveryRole).toString(), QString());
        QCOMPARE(panel.count(), 1);
        const auto writes = server.requests(path);
        QCOMPARE(
            std::count_if(writes.cbegin(), writes.cend(), [](const RecordedRequest& r) { return r.method == "PUT"; }),
            2);
    }
};

// The models and the network need an event loop but no window, so the tests run on a
// QCoreApplication, without a display.
QTEST_GUILESS_MAIN(TestChatOutbox)
#include "test_chat_outbox.moc"
