// The chat panel on screen, on a real room of quorvel-db: its states, typing
// and sending within the length limit, lines, plain-text messages that can be
// selected and hold links, and the return to the newest message.
#include "core/constants/app_theme.h"
#include "core/database/firebase_rest_service.h"
#include "data/services/chat_outbox.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/user_session_notifier.h"
#include "db_client.h"
#include "presentation/providers/provider_container.h"
#include "quick_items.h"
#include "scripted_http_server.h"
#include "stored_chat_message.h"
#include "task_wait.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <functional>
#include <memory>

// Pulls in the statically linked QML module, without which the scene's `import Quorvel` finds
// nothing. The macro has to stay at global scope, outside every namespace.
Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;

namespace {

// The `panel` alias is how showNewRoom reaches the ChatPanel from C++. The fixed width matters
// too: the position of an own bubble is checked against it.
constexpr auto scene = R"(
import QtQuick
import Quorvel
Window {
    property alias panel: panel
    width: 360; height: 560; color: "#0A0A0F"; visible: true
    ChatPanel { id: panel; anchors.fill: parent }
}
)";

// Whether the bubble showing `content` is built and lies wholly inside the list's view.
bool showsInView(QQuickItem* list, const QString& content)
{
    // Every bubble uses the same object name, so the text tells them apart. The first visible
    // match decides, which means a test needs contents that differ. A row the list has not built
    // has no item here and counts as out of view.
    for (QQuickItem* text : itemsNamed(list, QStringLiteral("content"))) {
        if (text->property("text").toString() != content || !text->isVisible())
            continue;
        // Mapped into the list itself, not its scrolled content, so 0 is the top of what shows. In
        // a list 400 high, a text from 380 to 410 is cut at the bottom and gives false.
        const QRectF box = text->mapRectToItem(list, text->boundingRect());
        return box.top() >= 0 && box.bottom() <= list->height();
    }
    return false;
}

// The content texts of the message bubbles that are built, top to bottom.
QStringList shownContents(QQuickItem* root)
{
    QList<QQuickItem*> texts = itemsNamed(root, QStringLiteral("content"));
    texts.removeIf([](QQuickItem* t) { return t->property("text").toString().isEmpty(); });
    // The order of the items in the tree need not be the order of the rows on screen, so the
    // vertical position decides.
    std::sort(texts.begin(), texts.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
    QStringList contents;
    for (QQuickItem* t : texts)
        contents.append(t->property("text").toString());
    return contents;
}

} // namespace

// Database, engine and signed-in user are made once and shared by the tests below. Each test then
// calls showNewRoom for a window, an outbox and an empty room of its own, so messages left by an
// earlier test never show.
class TestChatPanel : public DbTestCase {
    Q_OBJECT

private:
    std::unique_ptr<ProviderContainer> m_container;
    // Declared before the window so that it is destroyed after it: items must not outlive the
    // engine that made them.
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QTemporaryDir m_settings;
    std::unique_ptr<ChatOutbox> m_outbox;
    // Owned by m_window, so it is valid only until the next showNewRoom.
    QQuickItem* m_panel = nullptr;
    int m_rooms = 0;
    // What the chat asked the browser to open.
    QList<QUrl> m_opened;

    QQuickItem* root() const { return m_window->contentItem(); }

    // A new empty room shown in a new window, as the signed-in user of
    // `container` (the test's own by default), its lines sent by `outbox`.
    QString showNewRoom(ProviderContainer* container = nullptr, ChatOutbox::Options outbox = {})
    {
        // The container must have a signed-in user already, because its state is dereferenced
        // below to get the id.
        if (!container)
            container = m_container.get();
        // Counts up before use, so the first room is "gui-room-1". A test that has to know the
        // name beforehand works it out as m_rooms + 1.
        const QString room = QStringLiteral("gui-room-%1").arg(++m_rooms);
        QQmlComponent component(&m_engine);
        component.setData(scene, QUrl(QStringLiteral("qrc:/test/scene.qml")));
        // The old window, and with it the panel that points to the old outbox, goes here, before
        // m_outbox is replaced. When the scene fails to load the cast gives null, the errors are
        // logged and the caller gets an empty room name.
        m_window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!m_window) {
            qWarning() << component.errors();
            return {};
        }
        m_panel = m_window->property("panel").value<QQuickItem*>();
        m_panel->setProperty("container", QVariant::fromValue<QObject*>(container));
        m_panel->setProperty("userId", container->userSessionProvider().state()->id);
        // Keeps unsent lines in this test's temporary folder. It overrides whatever settings file
        // the caller passed, and has to be set before the options are moved into the outbox.
        outbox.settingsFile = m_settings.filePath(QStringLiteral("outbox.ini"));
        m_outbox = std::make_unique<ChatOutbox>(container->firebaseRestServiceProvider(), room, std::move(outbox));
        m_panel->setProperty("outbox", QVariant::fromValue<QObject*>(m_outbox.get()));
        // Comes last, so that the panel already has its container, user and outbox when it learns
        // which room to show.
        m_panel->setProperty("roomId", room);
        return room;
    }

    // Looked up on each call, since a kept pointer would dangle once showNewRoom replaces the
    // window.
    QQuickItem* input() const { return itemNamed(root(), QStringLiteral("input")); }
    QString inputText() const { return input()->property("text").toString(); }

    // Thirty lines from someone else, the list shown at its newest.
    QQuickItem* showLongConversation(const QString& room)
    {
        Json messages = Json::object();
        for (int i = 0; i < 30; ++i) {
            // Ids run from "100" to "129", all three digits long, so they sort the same as text
            // and as numbers, in step with the times 09:00 to 09:29.
            const std::string id = std::to_string(100 + i);
            messages[id] = storedChatMessage(id, "bob", QString::asprintf("2026-03-01T09:%02d:00.000", i).toStdString(),
                                             "ligne " + std::to_string(i));
        }
        // One write stores the whole conversation, replacing whatever the room held. A failed
        // write returns nullptr, which the caller has to check.
        if (!waitForTask(m_rest->put(FirebaseChatService::_msgPath(room), messages)))
            return nullptr;
        return itemNamed(root(), QStringLiteral("messages"));
    }

    // The built text item of the message with this content.
    QQuickItem* contentItem(const QString& content) const
    {
        // Gives nullptr while no built bubble has this text, so a caller waiting for a message
        // tests the pointer before using it.
        for (QQuickItem* text : itemsNamed(root(), QStringLiteral("content")))
            if (text->property("text").toString() == content)
                return text;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes first because the container on the next line dereferences m_rest.
        QVERIFY(startDb());
        // Links are recorded in m_opened instead of starting a real browser, which lets a test
        // check exactly what would have been opened.
        m_container = std::make_unique<ProviderContainer>(
            *m_rest, ProviderContainer::Options{.openUrl = [this](const QUrl& url) { m_opened.append(url); }});
        waitForTask(m_container->userSessionProvider().signIn(QStringLiteral("Zoé")));
        m_engine.addImportPath(QStringLiteral("qrc:/"));
    }

    void emptyRoomThenTypedMessageShowsAsOwn()
    {
        QVERIFY(!showNewRoom().isEmpty());
        // Typing and screenshots need a window that is really on screen, so each test waits for
        // this before touching it.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QQuickItem* empty = itemNamed(root(), QStringLiteral("emptyState"));
        QTRY_VERIFY(empty->isVisible());
        QCOMPARE(itemNamed(root(), QStringLiteral("emptyText"))->property("text").toString(),
                 QStringLiteral("Aucun message…"));
        QCOMPARE(itemNamed(root(), QStringLiteral("hint"))->property("text").toString(), QStringLiteral("Message…"));

        input()->forceActiveFocus();
        // The spaces at both ends are typed on purpose: the bubble below must show the text
        // without them.
        typeText(m_window.get(), QStringLiteral("  Salut à tous  "));
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // Cleared as soon as sending starts, before the database answers.
        QCOMPARE(input()->property("text").toString(), QString());

        QTRY_COMPARE(shownContents(root()), QStringList{QStringLiteral("Salut à tous")});
        QVERIFY(!empty->isVisible());
        // The user's own message: no name, the bubble at the right edge in the accent colour.
        QVERIFY(!itemNamed(root(), QStringLiteral("senderName"))->isVisible());
        QQuickItem* bubble = itemNamed(root(), QStringLiteral("bubble"));
        // The top right corner in window coordinates. With the window 360 wide and a margin of 12,
        // it must lie at 348.
        const QPointF right = bubble->mapToScene({bubble->width(), 0});
        QCOMPARE(right.x(), m_window->width() - 12.0);
        // A short message must not stretch across the panel: its left edge stays more than 40
        // pixels in.
        QTRY_VERIFY(bubble->mapToScene({}).x() > 40);
        // Shown at once, dimmed until the database has it.
        QTRY_COMPARE(bubble->opacity(), 1.0);
        const QImage shot = m_window->grabWindow();
        shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/chat_panel_own.png"));
        // A point 4 pixels under the top edge, to read the bubble's fill rather than its text. The
        // opacity had to reach 1 before the grab, or the colour would be mixed with the
        // background. Item coordinates match image pixels only at a device pixel ratio of 1.
        const QPointF inside = bubble->mapToScene({bubble->width() / 2, 4});
        QCOMPARE(shot.pixel(inside.toPoint()), qRgb(0x6C, 0x63, 0xFF));
    }

    void blankEnterAndTheButton()
    {
        const QString room = showNewRoom();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        input()->forceActiveFocus();
        typeText(m_window.get(), QStringLiteral("   "));
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // A blank line is neither sent nor cleared. The exact list compared at the end of this
        // test also proves that no blank bubble appeared.
        QCOMPARE(input()->property("text").toString(), QStringLiteral("   "));

        input()->setProperty("text", QStringLiteral("par le bouton"));
        QQuickItem* button = itemNamed(root(), QStringLiteral("sendButton"));
        clickCentre(button);
        QCOMPARE(input()->property("text").toString(), QString());
        QTRY_COMPARE(shownContents(root()), QStringList{QStringLiteral("par le bouton")});
    }

    void linesOnTheirWayShowPendingAndRefusedOnesRetry()
    {
        // A database that refuses the first line, leaves the second unanswered,
        // and takes the first when it is sent again.
        using S = ScriptedHttpServer;
        ScriptedHttpServer server;
        // The clock given to the outbox never moves, so both lines are said in the same
        // millisecond. The routes below expect them under different ids all the same:
        // 1767225600123 for the first, 1767225600124 for the second.
        const Instant saidAt = Instant(std::chrono::milliseconds(1767225600123));
        // The routes need the room's name before the room exists, so it is predicted here. The
        // comparison with showNewRoom's result further down fails if the two ever drift apart.
        const QString room = QStringLiteral("gui-room-%1").arg(m_rooms + 1);
        const QString messages = u'/' % FirebaseChatService::_msgPath(room);
        const QByteArray refused = (messages % u"/1767225600123.json").toUtf8();
        const QByteArray unanswered = (messages % u"/1767225600124.json").toUtf8();
        // The stream opens with a null value at the root, which tells the chat that the room is
        // empty. Without that first event the panel would have no answer to base its empty state
        // on.
        server.route((messages % u".json").toUtf8(),
                     {S::streamOrRead(
                         [](QTcpSocket& socket, const RecordedRequest& request) {
                             S::eventStream()(socket, request);
                             socket.write("event: put\ndata: {\"path\":\"/\",\"data\":null}\n\n");
                         },
                         S::json(200, "null"))});
        // The 401 refuses the first write; the two 200 replies let the later requests for the same
        // line through.
        server.route(refused,
                     {S::json(401, R"({"error":"Permission denied"})"), S::json(200, "null"), S::json(200, "{}")});
        server.route(unanswered, {S::silent()});
        // The unanswered write counts as lost after a second.
        FirebaseRestService rest(
            {.server = {server.baseUrl(), QStringLiteral("test-key")}, .requestTimeout = std::chrono::seconds(1)});
        ProviderContainer container(rest, {});
        waitForTask(container.userSessionProvider().signIn(QStringLiteral("Zoé")));
        QCOMPARE(showNewRoom(&container, {.clock = [saidAt] { return saidAt; }}), room);
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY(itemNamed(root(), QStringLiteral("emptyState"))->isVisible());

        input()->forceActiveFocus();
        typeText(m_window.get(), QStringLiteral("refusée"));
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // Collects the texts afresh on each call, which lets QTRY_COMPARE poll it. Hidden ones are
        // skipped, so a delivered line adds nothing.
        const auto deliveryTexts = [this] {
            QStringList texts;
            for (QQuickItem* text : itemsNamed(root(), QStringLiteral("deliveryText"))) {
                if (text->isVisible())
                    texts.append(text->property("text").toString());
            }
            return texts;
        };
        // The refusal must show before the second line is typed, so that the two lines cannot swap
        // their ids or their replies.
        QTRY_COMPARE(deliveryTexts(), QStringList{QStringLiteral("Refusé par le serveur : Permission denied")});
        typeText(m_window.get(), QStringLiteral("en route"));
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // The extra parentheses are needed: braces do not shield a comma from the preprocessor,
        // which would split the list into two macro arguments.
        QTRY_COMPARE(deliveryTexts(), (QStringList{QStringLiteral("Refusé par le serveur : Permission denied"),
                                                   QStringLiteral("envoi…")}));
        QCOMPARE(shownContents(root()), (QStringList{QStringLiteral("refusée"), QStringLiteral("en route")}));

        // The pending line is dimmed; the refused one is not, its reason in the error colour.
        QList<QQuickItem*> bubbles = itemsNamed(root(), QStringLiteral("bubble"));
        // Sorted top to bottom, so that index 0 is the refused line and index 1 the pending one.
        std::sort(bubbles.begin(), bubbles.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
        QCOMPARE(bubbles.size(), 2);
        QCOMPARE(bubbles[0]->opacity(), 1.0);
        QCOMPARE(bubbles[1]->opacity(), 0.5);
        for (QQuickItem* text : itemsNamed(root(), QStringLiteral("deliveryText"))) {
            if (text->property("text").toString().startsWith(u"Refusé"))
                QCOMPARE(text->property("color").value<QColor>(), QColor(0xFF, 0x47, 0x57));
        }
        m_window->grabWindow().save(QCoreApplication::applicationDirPath() +
                                    QStringLiteral("/chat_panel_delivery.png"));

        // "Réessayer" sends the refused line again, under its id.
        QList<QQuickItem*> retries = itemsNamed(root(), QStringLiteral("retryButton"));
        // Delivered and pending bubbles may hold a hidden button, so only visible ones count:
        // exactly one line can be retried.
        retries.removeIf([](QQuickItem* button) { return !button->isVisible(); });
        QCOMPARE(retries.size(), 1);
        clickCentre(retries.first());
        // The refusal disappears once the first line is stored, leaving only the unanswered one.
        // The wait is 20 seconds instead of the default five.
        QTRY_COMPARE_WITH_TIMEOUT(deliveryTexts(), QStringList{QStringLiteral("envoi…")}, 20000);
        // The id is part of the request path, so two PUTs on this one path prove that the retry
        // kept it. A retry under a new id would leave the count at 1. Other methods on the path
        // are not counted.
        const auto writes = server.requests(refused);
        QCOMPARE(
            std::count_if(writes.cbegin(), writes.cend(), [](const RecordedRequest& r) { return r.method == "PUT"; }),
            2);
    }

    void othersMessagesArePlainTextAndTheListFollowsTheNewest()
    {
        const QString room = showNewRoom();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const QString markup = QStringLiteral("<img src=\"http://127.0.0.1:1/x\"><b>hi</b>");
        Json messages = Json::object();
        for (int i = 0; i < 30; ++i) {
            const std::string id = std::to_string(100 + i);
            // Only the last message, id "129", holds the markup. It is the newest, so it must be
            // in view without scrolling.
            messages[id] = storedChatMessage(id, "bob", QString::asprintf("2026-03-01T09:%02d:00.000", i).toStdString(),
                                             i == 29 ? markup.toStdString() : "ligne " + std::to_string(i));
        }
        QVERIFY(waitForTask(m_rest->put(FirebaseChatService::_msgPath(room), messages)));

        auto* list = qobject_cast<QQuickItem*>(itemNamed(root(), QStringLiteral("messages")));
        QTRY_VERIFY(list->isVisible());
        QTRY_VERIFY(showsInView(list, markup));
        // The `text` property reads the same whether or not the markup is interpreted, so the
        // format itself is checked.
        for (QQuickItem* text : itemsNamed(root(), QStringLiteral("content")))
            QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        m_window->grabWindow().save(QCoreApplication::applicationDirPath() + QStringLiteral("/chat_panel_others.png"));

        // Back at the top, a new message brings the list back to the end.
        list->setProperty("contentY", list->property("originY"));
        // Makes sure the list really left the end, or the next check could pass without any
        // scrolling. Setting contentY from code is not a scroll by the reader: the list still
        // follows here, whereas after a drag by hand it stays, as
        // scrolledUpTheListWaitsBehindAButton checks.
        QTRY_VERIFY(!showsInView(list, markup));
        // Both the id, 200 after 129, and the time, 10:00 after 09:29, place this message last.
        QVERIFY(waitForTask(m_rest->put(FirebaseChatService::_msgPath(room) + QStringLiteral("/200"),
                                        storedChatMessage("200", "ana", "2026-03-01T10:00:00.000", "nouvelle"))));
        QTRY_VERIFY(showsInView(list, QStringLiteral("nouvelle")));
        // Another sender starts a group: the name shows above the bubble, as plain text.
        QStringList names;
        // Bob's name may show as well, so the check below asks only that Ana's is among the
        // visible ones.
        for (QQuickItem* name : itemsNamed(root(), QStringLiteral("senderName"))) {
            QCOMPARE(name->property("textFormat").toInt(), int(Qt::PlainText));
            if (name->isVisible())
                names.append(name->property("text").toString());
        }
        QVERIFY(names.contains(QStringLiteral("ana-name")));
    }

    // Qt Test runs the test of the same name once for each row. Column names and types must match
    // its QFETCH lines.
    void theLimitHoldsForTypedAndPastedText_data()
    {
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("shown");
        const QString counter = QStringLiteral("500/500");
        const QString tooLong = QStringLiteral("Message trop long (max 500)");
        QTest::newRow("500 typed") << false << 500 << counter;
        QTest::newRow("501 typed") << false << 501 << tooLong;
        QTest::newRow("500 pasted") << true << 500 << counter;
        QTest::newRow("501 pasted") << true << 501 << tooLong;
    }

    // Nothing over the limit is ever lost without a word: the field holds 500
    // and says why, and Enter sends them.
    void theLimitHoldsForTypedAndPastedText()
    {
        QFETCH(bool, pasted);
        QFETCH(int, length);
        QFETCH(QString, shown);
        QVERIFY(!showNewRoom().isEmpty());
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QQuickItem* lengthLine = itemNamed(root(), QStringLiteral("lengthLine"));
        input()->forceActiveFocus();
        // At 449 characters nothing is said about the length yet.
        typeText(m_window.get(), QString(449, u'x'));
        QVERIFY(!lengthLine->isVisible());
        // Selects the 449 characters so that the next input replaces them. Otherwise 449 + 500
        // would pass the limit, and the rows of exactly 500 would show the wrong text.
        QTest::keyClick(m_window.get(), Qt::Key_A, Qt::ControlModifier);
        const QString text = QString(length, u'x');
        if (pasted) {
            // A paste reaches the field as one change, while typing adds to it bit by bit. The
            // limit has to hold both ways.
            QGuiApplication::clipboard()->setText(text);
            QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier);
        } else {
            typeText(m_window.get(), text);
        }
        // The same for all four rows: with 501 characters the last one is dropped, and only the
        // line under the field tells the two cases apart.
        QCOMPARE(inputText(), QString(500, u'x'));
        QVERIFY(lengthLine->isVisible());
        QCOMPARE(lengthLine->property("text").toString(), shown);

        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QCOMPARE(inputText(), QString());
        QTRY_COMPARE(shownContents(root()), QStringList{QString(500, u'x')});
        QVERIFY(!lengthLine->isVisible());
    }

    void shiftEnterStartsANewLineThatTheMessageKeeps()
    {
        QVERIFY(!showNewRoom().isEmpty());
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QQuickItem* field = itemNamed(root(), QStringLiteral("inputField"));
        // Measured while the field is empty, as the height it must return to after sending.
        const qreal oneLine = field->height();
        input()->forceActiveFocus();
        typeText(m_window.get(), QStringLiteral("un"));
        // With Shift, Return adds a line break and sends nothing; the plain Return further down
        // sends both lines.
        QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ShiftModifier);
        typeText(m_window.get(), QStringLiteral("deux"));
        QCOMPARE(inputText(), QStringLiteral("un\ndeux"));
        QTRY_VERIFY(field->height() > oneLine);
        m_window->grabWindow().save(QCoreApplication::applicationDirPath() + QStringLiteral("/chat_two_lines.png"));

        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTRY_COMPARE(shownContents(root()), QStringList{QStringLiteral("un\ndeux")});
        // Both words are far too short to wrap, so a count of 2 can only come from the line break
        // kept in the message.
        QCOMPARE(contentItem(QStringLiteral("un\ndeux"))->property("lineCount").toInt(), 2);
        QTRY_COMPARE(field->height(), oneLine);
    }

    void messagesCanBeSelectedAndTheirLinksClicked()
    {
        const QString room = showNewRoom();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The string form of the signal is needed because m_panel is known here only as a
        // QQuickItem, which declares no such signal. The spy must come after showNewRoom, which
        // replaces the panel.
        QSignalSpy invites(m_panel, SIGNAL(inviteRequested(QString)));
        const QString invite = QStringLiteral("quorvel://127.0.0.1:8914/K7QX2M");
        // The comma right after the address is deliberate: it must not become part of the link, as
        // the URL compared below shows.
        const QString said = QStringLiteral("voir https://exemple.fr/page, puis ") + invite;
        QVERIFY(
            waitForTask(m_rest->put(FirebaseChatService::_msgPath(room) + QStringLiteral("/100"),
                                    storedChatMessage("100", "bob", "2026-03-01T09:00:00.000", said.toStdString()))));
        QTRY_VERIFY(contentItem(said) && contentItem(said)->isVisible());
        QQuickItem* text = contentItem(said);
        // The list is shared by all tests, so links opened earlier are dropped before counting.
        m_opened.clear();

        // Outside a link, a click opens nothing; a double click selects a word, which copies.
        clickCharacter(text, 1);
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, {}, characterPoint(text, 1));
        QTRY_COMPARE(text->property("selectedText").toString(), QStringLiteral("voir"));
        // Emptied first, so that text left by an earlier copy cannot pass for this one.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(m_window.get(), Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("voir"));
        QCOMPARE(m_opened, QList<QUrl>());

        clickCharacter(text, int(said.indexOf(u"exemple")));
        QTRY_COMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("https://exemple.fr/page"))});
        QCOMPARE(invites.count(), 0);

        // An invite is the screen's to ask about, never the browser's.
        clickCharacter(text, int(said.indexOf(u"K7QX2M")));
        QTRY_COMPARE(invites.count(), 1);
        QCOMPARE(invites.first().first().toString(), invite);
        // Still the one web link from before: the invite was not handed to the browser as well.
        QCOMPARE(m_opened.size(), 1);
        m_window->grabWindow().save(QCoreApplication::applicationDirPath() + QStringLiteral("/chat_link.png"));
    }

    // The reader who scrolled up stays there; a button brings the newest.
    void scrolledUpTheListWaitsBehindAButton()
    {
        const QString room = showNewRoom();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QQuickItem* list = showLongConversation(room);
        QVERIFY(list);
        QTRY_VERIFY(showsInView(list, QStringLiteral("ligne 29")));
        QQuickItem* button = itemNamed(root(), QStringLiteral("newMessagesButton"));
        QVERIFY(!button->isVisible());

        // A drag downwards moves the list up by hand.
        const QPoint from = list->mapToScene({list->width() / 2, 40}).toPoint();
        // Twelve moves of 30 pixels make a drag of 360, starting 40 pixels below the top of the
        // list. Pulling the content down uncovers older lines and pushes the newest out of view.
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 12; ++step)
            QTest::mouseMove(m_window.get(), from + QPoint(0, step * 30));
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, from + QPoint(0, 360));
        // The list may keep gliding after the release. Its position is read only once it rests, or
        // the later comparison would measure the glide.
        QTRY_VERIFY(!list->property("moving").toBool());
        QVERIFY(!showsInView(list, QStringLiteral("ligne 29")));
        const qreal readingAt = list->property("contentY").toReal();

        QVERIFY(waitForTask(m_rest->put(FirebaseChatService::_msgPath(room) + QStringLiteral("/200"),
                                        storedChatMessage("200", "ana", "2026-03-01T10:00:00.000", "nouvelle"))));
        // The button showing proves that the message has arrived. Only then does an unchanged
        // position mean that the list held still.
        QTRY_VERIFY(button->isVisible());
        QCOMPARE(itemNamed(button, QStringLiteral("newMessagesText"))->property("text").toString(),
                 QStringLiteral("Nouveaux messages ↓"));
        QCOMPARE(list->property("contentY").toReal(), readingAt);
        m_window->grabWindow().save(QCoreApplication::applicationDirPath() + QStringLiteral("/chat_new_below.png"));

        // The way back to the end: the click brings the newest message into view, and the button
        // then hides again.
        clickCentre(button);
        QTRY_VERIFY(showsInView(list, QStringLiteral("nouvelle")));
        QVERIFY(!button->isVisible());
    }
};

// Written out because a few steps have a fixed order. The graphics API must be chosen before the
// first window exists, fonts can be installed only once there is a QGuiApplication, and the style
// must be set before any QML that uses Qt Quick Controls is loaded.
int main(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    AppTheme::installFonts();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    TestChatPanel test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_chat_panel.moc"
