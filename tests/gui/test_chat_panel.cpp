// The chat panel on screen, on a real room of quorvel-db: its states, typing
// and sending, plain-text messages and the return to the newest message.
#include "core/constants/app_theme.h"
#include "core/database/firebase_rest_service.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/user_session_notifier.h"
#include "db_client.h"
#include "presentation/providers/provider_container.h"
#include "quick_items.h"
#include "stored_chat_message.h"
#include "task_wait.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;

namespace {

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
    for (QQuickItem* text : itemsNamed(list, QStringLiteral("content"))) {
        if (text->property("text").toString() != content || !text->isVisible())
            continue;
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
    std::sort(texts.begin(), texts.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
    QStringList contents;
    for (QQuickItem* t : texts)
        contents.append(t->property("text").toString());
    return contents;
}

} // namespace

class TestChatPanel : public DbTestCase {
    Q_OBJECT

private:
    std::unique_ptr<ProviderContainer> m_container;
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_panel = nullptr;
    int m_rooms = 0;

    QQuickItem* root() const { return m_window->contentItem(); }

    // A new empty room shown in a new window, as the signed-in user.
    QString showNewRoom()
    {
        const QString room = QStringLiteral("gui-room-%1").arg(++m_rooms);
        QQmlComponent component(&m_engine);
        component.setData(scene, QUrl(QStringLiteral("qrc:/test/scene.qml")));
        m_window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!m_window) {
            qWarning() << component.errors();
            return {};
        }
        m_panel = m_window->property("panel").value<QQuickItem*>();
        m_panel->setProperty("container", QVariant::fromValue<QObject*>(m_container.get()));
        m_panel->setProperty("userId", m_container->userSessionProvider().state()->id);
        m_panel->setProperty("roomId", room);
        return room;
    }

    QQuickItem* input() const { return itemNamed(root(), QStringLiteral("input")); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startDb());
        m_container = std::make_unique<ProviderContainer>(*m_rest, ProviderContainer::Options{});
        waitForTask(m_container->userSessionProvider().signIn(QStringLiteral("Zoé")));
        m_engine.addImportPath(QStringLiteral("qrc:/"));
    }

    void emptyRoomThenTypedMessageShowsAsOwn()
    {
        QVERIFY(!showNewRoom().isEmpty());
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QQuickItem* empty = itemNamed(root(), QStringLiteral("emptyState"));
        QTRY_VERIFY(empty->isVisible());
        QCOMPARE(itemNamed(root(), QStringLiteral("emptyText"))->property("text").toString(),
                 QStringLiteral("Aucun message…"));
        QCOMPARE(itemNamed(root(), QStringLiteral("hint"))->property("text").toString(), QStringLiteral("Message…"));

        input()->forceActiveFocus();
        typeText(m_window.get(), QStringLiteral("  Salut à tous  "));
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // Cleared as soon as sending starts, before the database answers.
        QCOMPARE(input()->property("text").toString(), QString());

        QTRY_COMPARE(shownContents(root()), QStringList{QStringLiteral("Salut à tous")});
        QVERIFY(!empty->isVisible());
        // The user's own message: no name, the bubble at the right edge in the accent colour.
        QVERIFY(!itemNamed(root(), QStringLiteral("senderName"))->isVisible());
        QQuickItem* bubble = itemNamed(root(), QStringLiteral("bubble"));
        const QPointF right = bubble->mapToScene({bubble->width(), 0});
        QCOMPARE(right.x(), m_window->width() - 12.0);
        QTRY_VERIFY(bubble->mapToScene({}).x() > 40);
        const QImage shot = m_window->grabWindow();
        shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/chat_panel_own.png"));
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
        QCOMPARE(input()->property("text").toString(), QStringLiteral("   "));

        input()->setProperty("text", QStringLiteral("par le bouton"));
        QQuickItem* button = itemNamed(root(), QStringLiteral("sendButton"));
        clickCentre(button);
        QCOMPARE(input()->property("text").toString(), QString());
        QTRY_COMPARE(shownContents(root()), QStringList{QStringLiteral("par le bouton")});
    }

    void othersMessagesArePlainTextAndTheListFollowsTheNewest()
    {
        const QString room = showNewRoom();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const QString markup = QStringLiteral("<img src=\"http://127.0.0.1:1/x\"><b>hi</b>");
        Json messages = Json::object();
        for (int i = 0; i < 30; ++i) {
            const std::string id = std::to_string(100 + i);
            messages[id] = storedChatMessage(id, "bob", QString::asprintf("2026-03-01T09:%02d:00.000", i).toStdString(),
                                             i == 29 ? markup.toStdString() : "ligne " + std::to_string(i));
        }
        QVERIFY(waitForTask(m_rest->put(FirebaseChatService::_msgPath(room), messages)));

        auto* list = qobject_cast<QQuickItem*>(itemNamed(root(), QStringLiteral("messages")));
        QTRY_VERIFY(list->isVisible());
        QTRY_VERIFY(showsInView(list, markup));
        for (QQuickItem* text : itemsNamed(root(), QStringLiteral("content")))
            QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        m_window->grabWindow().save(QCoreApplication::applicationDirPath() + QStringLiteral("/chat_panel_others.png"));

        // Back at the top, a new message brings the list back to the end.
        list->setProperty("contentY", list->property("originY"));
        QTRY_VERIFY(!showsInView(list, markup));
        QVERIFY(waitForTask(m_rest->put(FirebaseChatService::_msgPath(room) + QStringLiteral("/200"),
                                        storedChatMessage("200", "ana", "2026-03-01T10:00:00.000", "nouvelle"))));
        QTRY_VERIFY(showsInView(list, QStringLiteral("nouvelle")));
        // Another sender starts a group: the name shows above the bubble, as plain text.
        QStringList names;
        for (QQuickItem* name : itemsNamed(root(), QStringLiteral("senderName"))) {
            QCOMPARE(name->property("textFormat").toInt(), int(Qt::PlainText));
            if (name->isVisible())
                names.append(name->property("text").toString());
        }
        QVERIFY(names.contains(QStringLiteral("ana-name")));
    }
};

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
