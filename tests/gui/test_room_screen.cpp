// The room screen on a real room of quorvel-db: both layouts, the player's
// states, the chat column, the syncing overlay, the code badge and leaving.
#include "core/constants/app_theme.h"
#include "core/database/firebase_rest_service.h"
#include "core/player/mpv_player.h"
#include "data/models/database_paths.h"
#include "data/models/sync_state_model.h"
#include "data/services/firebase_chat_service.h"
#include "data/services/firebase_room_service.h"
#include "data/services/user_session_notifier.h"
#include "db_client.h"
#include "fake_video_controller.h"
#include "presentation/providers/provider_container.h"
#include "presentation/screens/room/room_screen_rules.h"
#include "presentation/screens/room/room_screen_state.h"
#include "quick_items.h"
#include "room_screen_window.h"
#include "task_wait.h"
#include "video_clips.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QWheelEvent>
#include <QtQml/QQmlExtensionPlugin>
#include <qpa/qwindowsysteminterface.h>

#include <mpv/render.h>

#include <algorithm>
#include <memory>
#include <string_view>

// Drives the room screen's QML in a window by clicking, typing and measuring item boxes, against
// rooms created through a test database. Each test builds an OpenRoom with a factory for the video
// controller (a real one, a fake one or one that throws), calls show on it, and only then looks
// items up by name. The tests share the QML engine, the database and the clip that initTestCase
// sets up, but each has its own room and window. Much of the screen changes asynchronously, so the
// tests poll with the QTRY macros wherever a value may arrive late.
Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;
using namespace std::chrono_literals;
using std::chrono::microseconds;

namespace {

// One user who created a room and has its screen open in a window.
struct OpenRoom {
    // Each task is waited for in turn, because each step needs the one before: the room takes the
    // session's id and name, and the state takes the finished room.
    OpenRoom(FirebaseRestService& rest, const RoomScreenState::ControllerFactory& makeController, const QString& path)
        : container(rest, {})
    {
        waitForTask(container.userSessionProvider().signIn(QStringLiteral("Zoé")));
        const UserSessionModel session = *container.userSessionProvider().state();
        room = waitForTask(container.firebaseRoomServiceProvider().createRoom(session.id, session.name, 20s,
                                                                              QStringLiteral("0123456789abcdef")))
                   .data();
        // The session must name the room before the screen opens; the leaving test later checks
        // that this id stays on cancel and goes on leave.
        container.userSessionProvider().updateRoomInfo(true, room.id);
        state = std::make_unique<RoomScreenState>(container, room, path, makeController);
    }

    // Has to succeed before item, text or box is used, since window is null until then. An
    // exception becomes a warning and false, so the caller's QVERIFY fails that one test; a window
    // that is not exposed in time gives false too.
    bool show(QQmlEngine& engine, QSize size)
    {
        try {
            window = showRoomScreen(engine, *state, container, size);
        } catch (const std::runtime_error& e) {
            qWarning() << e.what();
            return false;
        }
        return QTest::qWaitForWindowExposed(window.get());
    }

    // Searches the tree afresh on each call, so items created or destroyed since the last call are
    // taken into account. A missing item gives null, which the tests use to check that a part is
    // gone. text and box use the result unchecked, so the item has to exist for them.
    QQuickItem* item(const char* name) const { return itemNamed(window->contentItem(), QString::fromLatin1(name)); }
    QString text(const char* name) const { return item(name)->property("text").toString(); }
    // The item's box in window coordinates.
    QRectF box(const char* name) const
    {
        QQuickItem* found = item(name);
        return found->mapRectToScene(found->boundingRect());
    }

    // Declaration order matters: the state is built from the container and the room, so it must
    // come after them here, and is then destroyed before them.
    ProviderContainer container;
    RoomModel room;
    std::unique_ptr<RoomScreenState> state;
    // Destroyed first: the screen lets go of the state as it goes.
    std::unique_ptr<QQuickWindow> window;
};

// Whether the area shows a picture: a good share of its pixels is not black.
bool showsPicture(const QImage& shot, const QRect& area)
{
    int lit = 0;
    int total = 0;
    // Reads every fourth pixel in both directions, about one in sixteen. For an area from x = 0
    // that is 959 wide, right() is 958, so x runs from 0 to 956 and 240 columns are read.
    for (int y = area.top(); y < area.bottom(); y += 4) {
        for (int x = area.left(); x < area.right(); x += 4) {
            ++total;
            // qGray runs from 0 to 255; a threshold of 40 keeps nearly black pixels from counting
            // as a picture.
            if (qGray(shot.pixel(x, y)) > 40)
                ++lit;
        }
    }
    // More than a quarter, without division: of 1000 samples, 251 must be lit. An empty area has
    // no samples and shows no picture.
    return total > 0 && lit * 4 > total;
}

// Counts the pointer events that reach any item under a root, as delivered.
class PointerEventCounter : public QObject {
public:
    // Only the items present now are watched, so the counter must be built once the tree it
    // observes is complete.
    explicit PointerEventCounter(QQuickItem* root) { watch(root); }

    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        // HoverLeave is not in the list, so an item that merely loses the pointer adds nothing.
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
        case QEvent::Wheel:
        case QEvent::MouseButtonPress:
            // One event offered to several nested items counts once for each of them, so the total
            // is only good for telling zero from more than zero.
            ++count;
            break;
        default:
            break;
        }
        // The base class returns false, so events are observed but still reach their item.
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QQuickItem* item)
    {
        item->installEventFilter(this);
        for (QQuickItem* child : item->childItems())
            watch(child);
    }
};

// Sends one wheel notch downwards, 120 units being the usual step. sendEvent delivers before it
// returns, so the event can live on the stack.
void wheelAt(QQuickWindow* window, QPointF point)
{
    QWheelEvent wheel(point, window->mapToGlobal(point), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &wheel);
}

// Whether the item's focus ring is drawn: shown, and under no transparent item.
bool ringDrawn(QQuickItem* control)
{
    QQuickItem* ring = itemNamed(control, QStringLiteral("focusRing"));
    if (!ring || !ring->isVisible())
        return false;
    for (QQuickItem* item = ring; item; item = item->parentItem()) {
        if (item->opacity() <= 0)
            return false;
    }
    return true;
}

// A key press in a window that has the keyboard. The windows of tests running
// beside this one on the same display take the display's keyboard whenever
// they show, and a window without it delivers no key; taking it back from
// them would break their presses in turn. So the window is made the active
// one of this process only, as the display would, before each press, which is
// delivered at once, before any change of the display can be processed.
void press(QQuickWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (!window->isActive()) {
        QWindowSystemInterface::handleWindowActivated(window, Qt::ActiveWindowFocusReason);
        QWindowSystemInterface::flushWindowSystemEvents();
    }
    QTest::keyClick(window, key, modifiers);
}

// Gives the controller away but leaves a plain pointer to it in player, so that a test can steer
// the fake. The pointer is valid only as long as the new owner keeps the controller.
std::unique_ptr<SWVideoController> fakePlayer(FakeVideoController*& player)
{
    auto controller = std::make_unique<FakeVideoController>(20s);
    player = controller.get();
    return controller;
}

// Another member of an open room, on a scripted player that may be held
// before it opens; no window of its own.
struct Joiner {
    Joiner(FirebaseRestService& rest, const RoomModel& room, const QString& name, bool held = false)
        : container(rest, {})
    {
        waitForTask(container.userSessionProvider().signIn(name));
        const UserSessionModel session = *container.userSessionProvider().state();
        const RoomModel joined =
            waitForTask(container.firebaseRoomServiceProvider().joinRoom(room.code, session.id, session.name, 20s,
                                                                         QStringLiteral("0123456789abcdef")))
                .data();
        container.userSessionProvider().updateRoomInfo(false, joined.id);
        state = std::make_unique<RoomScreenState>(container, joined, QStringLiteral("film.mkv"),
                                                  [this, held](const QString&) {
                                                      auto controller = fakePlayer(player);
                                                      if (held)
                                                          player->gate.emplace();
                                                      return controller;
                                                  });
        state->initState();
    }

    ProviderContainer container;
    FakeVideoController* player = nullptr;
    std::unique_ptr<RoomScreenState> state;
};

} // namespace

class TestRoomScreen : public DbTestCase {
    Q_OBJECT

private:
    QTemporaryDir m_clips;
    QString m_clip;
    // Outlives every window: each test's OpenRoom is a local that ends with the test, while the
    // engine stays until the test object goes.
    QQmlEngine m_engine;

    // The pictures land beside the test binary for a person to look at; no test compares them.
    QString screenshotPath(const QString& name) const { return QCoreApplication::applicationDirPath() + u'/' + name; }

    // The room's sync record as stored.
    SyncStateModel storedSync(const QString& roomId) const
    {
        const std::optional<Json> stored = waitForTask(m_rest->get(paths::roomSync(roomId)));
        return stored ? SyncStateModel::fromJson(*stored) : SyncStateModel{};
    }

private Q_SLOTS:
    void initTestCase()
    {
        AppTheme::installFonts();
        // The style has to be chosen before any QML that uses Qt Quick Controls is loaded.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // A failure here makes Qt Test skip all the tests, as none can create a room without the
        // database.
        QVERIFY(startDb());
        m_clip = makeClip(QDir(m_clips.path()), QStringLiteral("film.mkv"), 20);
        m_engine.addImportPath(QStringLiteral("qrc:/"));
    }

    void desktopLayoutWithARealPlayer()
    {
        OpenRoom open(
            *m_rest, [](const QString& path) { return createController(path); }, m_clip);
        QVERIFY(open.show(m_engine, {1280, 720}));

        // The chat column takes 320 at the right, after a 1-wide divider.
        QCOMPARE(open.box("chatColumn"), QRectF(960, 56, 320, 664));
        QCOMPARE(open.box("chatDivider").left(), 959.0);
        // 1280 less the chat's 320 and the divider's 1.
        QCOMPARE(open.box("videoArea").width(), 959.0);
        QCOMPARE(open.text("roleText"), QStringLiteral("👑 Vous êtes l'hôte"));
        QVERIFY(!open.item("driftText")->isVisible());

        // Checked before the waits below let the player get ready. Afterwards the spinner is
        // removed rather than hidden, hence the comparison with null.
        QVERIFY(open.item("playerSpinner")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(open.state->playerReady(), true, 20000);
        QVERIFY(open.item("videoView")->isVisible());
        QTRY_VERIFY(open.item("playerSpinner") == nullptr);
        QTRY_COMPARE(open.text("participantCount"), QStringLiteral("1"));
        QVERIFY(open.item("participantsPanel")->isVisible());
        // The video, info bar and strip fill the main column's height.
        QCOMPARE(open.box("participantsStrip").bottom(), 720.0);

        const QRect video = open.box("videoArea").toRect();
        // The window is grabbed again on each try, since being ready does not mean that a frame
        // has been drawn yet.
        QTRY_VERIFY_WITH_TIMEOUT(showsPicture(open.window->grabWindow(), video), 20000);
        open.window->grabWindow().save(screenshotPath(QStringLiteral("room_screen_desktop.png")));

        // Hiding the chat gives its column to the main one; showing builds a new panel.
        clickCentre(open.item("chatToggle"));
        // The state changes within the click, while the layout follows later and is polled.
        QVERIFY(!open.state->showChat());
        QTRY_COMPARE(open.box("videoArea").width(), 1280.0);
        QVERIFY(!open.item("chatDivider")->isVisible());
        QCOMPARE(open.item("chatColumn")->property("active").toBool(), false);
        clickCentre(open.item("chatToggle"));
        QTRY_COMPARE(open.box("videoArea").width(), 959.0);

        // A message typed in the chat column shows up in its list.
        QQuickItem* input = open.item("input");
        // Keys go to the window's focus item. The input was looked up after the chat came back,
        // because the earlier panel's items are gone.
        input->forceActiveFocus();
        typeText(open.window.get(), QStringLiteral("Bonjour la salle"));
        QTest::keyClick(open.window.get(), Qt::Key_Return);
        QTRY_VERIFY(
            std::ranges::any_of(itemsNamed(open.window->contentItem(), QStringLiteral("content")),
                                [](QQuickItem* t) { return t->property("text").toString() == u"Bonjour la salle"; }));
    }

    void codeBadgeCopiesAndLeavingAsksFirst()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1024, 640}));
        QSignalSpy closed(open.item("roomScreen"), SIGNAL(closed()));

        QGuiApplication::clipboard()->clear();
        clickCentre(open.item("codeBadge"));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), open.room.code);
        // The invite button copies the invite to this room, with the server.
        clickCentre(open.item("copyInviteButton"));
        QTRY_VERIFY(QGuiApplication::clipboard()->text() != open.room.code);
        QCOMPARE(QGuiApplication::clipboard()->text(), open.container.serverChoiceProvider().invite(open.room.code));
        QVERIFY(QGuiApplication::clipboard()->text().contains(open.room.code));

        // "Annuler", and a dialog closed without an answer, change nothing.
        QObject* dialog = open.item("roomScreen")->findChild<QObject*>(QStringLiteral("leaveDialog"));
        for (const bool byEscape : {false, true}) {
            clickCentre(open.item("backButton"));
            QTRY_VERIFY(dialog->property("opened").toBool());
            QCOMPARE(open.text("dialogTitle"), QStringLiteral("Quitter la salle ?"));
            QCOMPARE(open.text("dialogText"), QStringLiteral("Vous quitterez le watch party."));
            if (byEscape)
                QTest::keyClick(open.window.get(), Qt::Key_Escape);
            else
                clickCentre(open.item("cancelButton"));
            QTRY_VERIFY(!dialog->property("visible").toBool());
            // The question has ended with a no: an unwanted leave would be
            // under way instead.
            QTRY_COMPARE(open.state->leaveFlow().state(), LeaveFlow::State::staying);
            QCOMPARE(closed.count(), 0);
            QCOMPARE(open.container.userSessionProvider().state()->currentRoomId, open.room.id);
        }

        clickCentre(open.item("backButton"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        clickCentre(open.item("leaveButton"));
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!open.container.userSessionProvider().state()->currentRoomId.has_value());
    }

    void mobileLayoutAndResizing()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {768, 1000}));

        // Before the first room record: a count of 0 over an empty 52-high band.
        QCOMPARE(open.text("participantCount"), QStringLiteral("0"));
        // Compared at once, without polling, because running the event loop could bring in the
        // record and fill the strip.
        QCOMPARE(open.box("participantsStrip").height(), 52.0);
        QVERIFY(!open.item("participantsPanel")->isVisible());

        // One column: the video at 16:9 of the width, the info bar, the strip, then the chat.
        QCOMPARE(open.box("videoArea"), QRectF(0, 56, 768, 432));
        // 768 × 9 / 16 = 432, and 56 + 432 = 488. The info bar and the 52-high strip share the 84
        // down to 572, which leaves the chat 428 of the 1000.
        QCOMPARE(open.box("infoBar").top(), 488.0);
        QCOMPARE(open.box("chatColumn"), QRectF(0, 572, 768, 428));
        QVERIFY(!open.item("chatDivider")->isVisible());
        QTRY_COMPARE(open.text("participantCount"), QStringLiteral("1"));
        QTRY_VERIFY(open.state->playerReady());
        open.window->grabWindow().save(screenshotPath(QStringLiteral("room_screen_mobile.png")));

        // Hiding the chat leaves its space empty in this layout.
        clickCentre(open.item("chatToggle"));
        // Unlike in the row layout, the video does not grow: it already has the full width.
        QCOMPARE(open.box("videoArea").width(), 768.0);
        QCOMPARE(open.item("chatColumn")->property("active").toBool(), false);
        clickCentre(open.item("chatToggle"));

        // One pixel wider switches to the row.
        open.window->setWidth(769);
        // 769 - 320 = 449 for the chat's left edge, and one less, 448, for the video beside the
        // divider.
        QTRY_COMPARE(open.box("chatColumn").left(), 449.0);
        QCOMPARE(open.box("videoArea").width(), 448.0);
        QVERIFY(open.item("chatDivider")->isVisible());
    }

    // The chat ends on the newest message when it is shown again and when
    // the window changes size, as long as the reader has not scrolled up.
    void theChatKeepsTheNewestInViewAcrossResizes()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        FirebaseChatService& chat = open.container.firebaseChatServiceProvider();
        for (int i = 0; i < 25; ++i)
            QVERIFY(waitForTask(chat.sendMessage(QStringLiteral("ligne %1").arg(i), open.room.id, QStringLiteral("ana"),
                                                 QStringLiteral("Ana")))
                        .isSuccess());
        const auto newestInView = [&] {
            QQuickItem* list = open.item("messages");
            for (QQuickItem* text : itemsNamed(list, QStringLiteral("content"))) {
                if (text->property("text").toString() != u"ligne 24" || !text->isVisible())
                    continue;
                const QRectF box = text->mapRectToItem(list, text->boundingRect());
                return box.top() >= 0 && box.bottom() <= list->height();
            }
            return false;
        };
        QTRY_VERIFY(newestInView());
        clickCentre(open.item("chatToggle"));
        clickCentre(open.item("chatToggle"));
        QTRY_VERIFY(newestInView());
        for (const QSize size : {QSize(1280, 520), QSize(700, 900), QSize(700, 640), QSize(1280, 800)}) {
            open.window->resize(size);
            QTRY_VERIFY2(newestInView(), qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        }
    }

    void smallWindowsKeepEveryPartUsable()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {700, 600}));
        // The strip has its participant before anything is measured, so the chat gets only the
        // height that a filled strip leaves.
        QTRY_COMPARE(open.text("participantCount"), QStringLiteral("1"));
        const QSize smallest = RoomScreenRules::minimumWindowSize();
        for (const QSize size : {QSize(700, 600), smallest}) {
            open.window->resize(size);
            // The layout catches up after the resize; once the chat ends at the window's bottom
            // edge, the other boxes can be compared.
            QTRY_COMPARE(open.box("chatColumn").bottom(), qreal(size.height()));
            // The chat keeps its minimum, its input clear of its header.
            QVERIFY(open.box("chatColumn").height() >= RoomScreenRules::chatMinimumHeight);
            QVERIFY(open.box("chatHeader").bottom() <= open.box("inputField").top());
            // The app bar's controls side by side.
            const char* bar[] = {"backButton", "codeBadge", "syncIndicator", "participantCount", "chatToggle"};
            // Each control is compared with the one before it, so the names must be listed from
            // left to right. Five names give four pairs, and a failure reports the right-hand one.
            for (std::size_t i = 1; i < std::size(bar); ++i)
                QVERIFY2(open.box(bar[i - 1]).right() <= open.box(bar[i]).left(), bar[i]);
        }
        open.window->grabWindow().save(screenshotPath(QStringLiteral("room_screen_smallest.png")));
    }

    void syncingOverlayTakesTheVideosClicks()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        QTRY_VERIFY(open.item("playerSpinner") == nullptr);

        // A spot of the picture away from the controls: a tap there shows or hides them.
        const QRectF video = open.box("videoArea");
        const QPoint spot = (video.topLeft() + QPointF(video.width() * 0.2, video.height() * 0.3)).toPoint();
        QQuickItem* controls = open.item("controls");

        player->gate.emplace();
        const SyncStateModel play{.playbackState = PlaybackState::playing,
                                  .position = 5s,
                                  .serverTimestamp = currentInstant(),
                                  .updatedByUserId = QStringLiteral("someone-else"),
                                  .sequenceNumber = 1,
                                  .commandType = SyncCommandType::play};
        auto applying = startTask(open.state->follower()._applySyncState(play));
        QTRY_VERIFY(open.item("syncingOverlay")->isVisible());
        const bool shownBefore = controls->isVisible();
        QTest::mouseClick(open.window.get(), Qt::LeftButton, {}, spot);
        QCOMPARE(controls->isVisible(), shownBefore);

        player->gate->complete();
        QTRY_VERIFY(applying->done);
        QTRY_VERIFY(!open.item("syncingOverlay")->isVisible());
        const bool shownAfter = controls->isVisible();
        QTest::mouseClick(open.window.get(), Qt::LeftButton, {}, spot);
        QCOMPARE(controls->isVisible(), !shownAfter);
    }

    void fullScreenCoversTheRoomUntilEscape()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        QTRY_VERIFY(open.item("playerSpinner") == nullptr);
        QQuickItem* input = open.item("input");
        input->forceActiveFocus();
        QQuickItem* roomPicture = open.item("videoPicture");

        const QRectF video = open.box("videoArea");
        QTest::mouseClick(open.window.get(), Qt::LeftButton, {},
                          (video.topLeft() + QPointF(video.width() * 0.2, video.height() * 0.3)).toPoint());
        clickCentre(open.item("fullscreenButton"));
        QTRY_VERIFY(open.item("fullscreenPage") != nullptr);
        // The page's picture is drawn, the room's under it no longer is.
        const QList<QQuickItem*> pictures = itemsNamed(open.window->contentItem(), QStringLiteral("videoPicture"));
        QCOMPARE(pictures.size(), 2);
        QVERIFY(!roomPicture->isVisible());
        QVERIFY(pictures.at(pictures.at(0) == roomPicture ? 1 : 0)->isVisible());

        // Where the room's controls and chat lie, the page takes every event.
        PointerEventCounter reached(open.item("roomScreen"));
        const QPoint toggle = open.box("chatToggle").center().toPoint();
        for (const char* name : {"chatToggle", "backButton", "codeBadge", "messages", "sendButton"}) {
            QTest::mouseMove(open.window.get(), open.box(name).center().toPoint());
            wheelAt(open.window.get(), open.box(name).center());
        }
        QTest::mouseMove(open.window.get(), toggle);
        QTest::qWait(100);
        QVERIFY(!open.item("chatToggle")->property("hovered").toBool());
        QCOMPARE(reached.count, 0);

        // Escape closes the page and gives the keyboard back.
        QTest::keyClick(open.window.get(), Qt::Key_Escape);
        QTRY_VERIFY(open.item("fullscreenPage") == nullptr);
        QVERIFY(roomPicture->isVisible());
        QTRY_VERIFY(input->hasActiveFocus());
        QTest::mouseMove(open.window.get(), toggle + QPoint(1, 1));
        QTRY_VERIFY(open.item("chatToggle")->property("hovered").toBool());
        QVERIFY(reached.count > 0);
    }

    // Right after the room opens, the pointer resting on the picture: a first
    // click where the play icon shows only shows the controls; a second one,
    // past the double-click interval, plays, and the room is told.
    void twoClicksPlayAStillVideo()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        QTRY_VERIFY(open.item("playerSpinner") == nullptr);
        QVERIFY(!open.item("controls")->isVisible());

        // The pointer comes to rest there: the controls it showed go.
        const QPoint playIcon = open.box("videoArea").center().toPoint();
        QTest::mouseMove(open.window.get(), playIcon);
        QTRY_VERIFY_WITH_TIMEOUT(!open.item("controls")->isVisible(), 6000);

        QTest::mouseClick(open.window.get(), Qt::LeftButton, {}, playIcon);
        QVERIFY(open.item("controls")->isVisible());
        QTest::qWait(std::max(1000, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200));
        QVERIFY(!player->isPlaying());
        QCOMPARE(storedSync(open.room.id).playbackState, PlaybackState::paused);

        QTest::mouseClick(open.window.get(), Qt::LeftButton, {}, playIcon);
        QTRY_VERIFY(player->isPlaying());
        QTRY_COMPARE(storedSync(open.room.id).playbackState, PlaybackState::playing);
    }

    // With nothing focused, each key of the room does what its control does:
    // play and pause published to the room, a run of steps published once
    // where it ends, the chat, the help, the full-screen page (the window
    // unchanged), and with F11 the window's own full screen, which gives the
    // window back as it was.
    void theRoomsKeysAct()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        QQuickWindow* window = open.window.get();
        QTRY_VERIFY(open.item("playerSpinner") == nullptr);
        // The host's first state is in: what the keys publish comes after it.
        QTRY_COMPARE(storedSync(open.room.id).sequenceNumber > 0, true);

        const std::pair<Qt::Key, bool> playPause[] = {
            {Qt::Key_Space, true}, {Qt::Key_Space, false}, {Qt::Key_K, true}, {Qt::Key_K, false}};
        for (const auto& [key, playing] : playPause) {
            press(window, key);
            QTRY_COMPARE(player->isPlaying(), playing);
            QTRY_COMPARE(storedSync(open.room.id).playbackState,
                         playing ? PlaybackState::playing : PlaybackState::paused);
        }

        // In a 20 s video, from 0 s: +10 +5 -1 -10 +10. The player follows
        // every step; the room is told once, where the run ended.
        const qsizetype commandsBefore = player->commands.size();
        for (const Qt::Key key : {Qt::Key_L, Qt::Key_Right})
            press(window, key);
        press(window, Qt::Key_Left, Qt::ShiftModifier);
        for (const Qt::Key key : {Qt::Key_J, Qt::Key_L})
            press(window, key);
        QTRY_COMPARE(storedSync(open.room.id).position, microseconds(14s));
        QCOMPARE(storedSync(open.room.id).playbackState, PlaybackState::paused);
        QCOMPARE(player->position(), microseconds(14s));
        // Then, telling the room, it makes sure the player stands there.
        const QStringList steps = player->commands.mid(commandsBefore);
        const QStringList expected = {QStringLiteral("seek 10000"), QStringLiteral("seek 15000"),
                                      QStringLiteral("seek 14000"), QStringLiteral("seek 4000"),
                                      QStringLiteral("seek 14000")};
        QCOMPARE(steps.mid(0, expected.size()), expected);
        QVERIFY2(std::ranges::all_of(steps.mid(expected.size()), [](const QString& c) { return c == u"seek 14000"; }),
                 qPrintable(steps.join(u',')));

        press(window, Qt::Key_C);
        QVERIFY(!open.state->showChat());
        press(window, Qt::Key_C);
        QVERIFY(open.state->showChat());

        QObject* help = open.item("roomScreen")->findChild<QObject*>(QStringLiteral("keysHelp"));
        for (const Qt::Key close : {Qt::Key_Question, Qt::Key_Escape}) {
            press(window, Qt::Key_Question, Qt::ShiftModifier);
            QTRY_VERIFY(help->property("opened").toBool());
            QVERIFY(itemsNamed(window->contentItem(), QStringLiteral("helpKeys")).size() >= 7);
            // Open, it has the keyboard: the room's keys wait.
            const QStringList commands = player->commands;
            press(window, Qt::Key_K);
            QCOMPARE(player->commands, commands);
            press(window, close, close == Qt::Key_Question ? Qt::ShiftModifier : Qt::NoModifier);
            QTRY_VERIFY(!help->property("visible").toBool());
        }

        struct FullScreenRun {
            Qt::Key enter;
            Qt::Key leave;
            bool maximised;
            // What the window shows while the page is open.
            QWindow::Visibility during;
        };
        const FullScreenRun runs[] = {
            {Qt::Key_F, Qt::Key_Escape, false, QWindow::Windowed},
            {Qt::Key_F, Qt::Key_F, true, QWindow::Maximized},
            {Qt::Key_F11, Qt::Key_F11, false, QWindow::FullScreen},
            {Qt::Key_F11, Qt::Key_Escape, true, QWindow::FullScreen},
        };
        for (const FullScreenRun& run : runs) {
            if (run.maximised)
                window->showMaximized();
            else
                window->showNormal();
            QTRY_COMPARE(window->visibility(), run.maximised ? QWindow::Maximized : QWindow::Windowed);
            const QRect before = window->geometry();
            press(window, run.enter);
            QTRY_VERIFY(open.item("fullscreenPage") != nullptr);
            QTRY_COMPARE(window->visibility(), run.during);
            if (run.during != QWindow::FullScreen)
                QCOMPARE(window->geometry(), before);
            // The room's keys go on acting on the page.
            press(window, Qt::Key_Space);
            QTRY_VERIFY(player->isPlaying());
            press(window, Qt::Key_Space);
            QTRY_VERIFY(!player->isPlaying());
            if (run.enter == Qt::Key_F11 && !run.maximised)
                window->grabWindow().save(screenshotPath(QStringLiteral("room_screen_full_screen.png")));

            press(window, run.leave);
            QTRY_VERIFY(open.item("fullscreenPage") == nullptr);
            QTRY_COMPARE(window->visibility(), run.maximised ? QWindow::Maximized : QWindow::Windowed);
            QCOMPARE(window->geometry(), before);
        }
    }

    // The room's speed from its keys and from the controls' menu: each change
    // is published for the room and the player plays at it; the button shows
    // it, a typed value out of the range is refused with a reason.
    void theRoomsSpeedFromKeysAndMenu()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        QQuickWindow* window = open.window.get();
        QTRY_VERIFY(open.item("playerSpinner") == nullptr);
        QTRY_COMPARE(storedSync(open.room.id).sequenceNumber > 0, true);
        QCOMPARE(open.text("speedLabel"), QStringLiteral("×1"));

        const struct {
            Qt::Key key;
            double speed;
            const char16_t* label;
        } keys[] = {
            {Qt::Key_BracketRight, 1.25, u"×1,25"}, {Qt::Key_BracketRight, 1.5, u"×1,5"},
            {Qt::Key_BracketLeft, 1.25, u"×1,25"},  {Qt::Key_BracketLeft, 1.0, u"×1"},
            {Qt::Key_BracketLeft, 0.75, u"×0,75"},
        };
        for (const auto& step : keys) {
            press(window, step.key);
            QTRY_COMPARE(storedSync(open.room.id).playbackRate, step.speed);
            QTRY_COMPARE(player->speed(), step.speed);
            QTRY_COMPARE(open.text("speedLabel"), QString::fromUtf16(step.label));
        }
        // Published with the room's state as it was: paused where it stood.
        QCOMPARE(storedSync(open.room.id).commandType, SyncCommandType::pause);

        const QPointF spot = open.box("videoArea").center();
        QTest::mouseMove(window, spot.toPoint());
        QTest::mouseMove(window, (spot + QPointF(10, 10)).toPoint());
        QTRY_VERIFY(open.item("controls")->isVisible());
        clickCentre(open.item("speedButton"));
        QObject* menu = open.item("videoView")->findChild<QObject*>(QStringLiteral("speedMenu"));
        QTRY_VERIFY(menu->property("opened").toBool());
        // The room's speed is the one checked, and holds the keyboard.
        QVERIFY(open.item("speedChoice1")->property("chosen").toBool());
        QCOMPARE(window->activeFocusItem(), open.item("speedChoice1"));
        QStringList texts;
        for (int row = 0; row < 7; ++row)
            texts << open.item(qPrintable(QStringLiteral("speedChoice%1").arg(row)))->property("text").toString();
        QCOMPARE(texts, (QStringList{QStringLiteral("0,5"), QStringLiteral("0,75"), QStringLiteral("1"),
                                     QStringLiteral("1,25"), QStringLiteral("1,5"), QStringLiteral("1,75"),
                                     QStringLiteral("2")}));
        window->grabWindow().save(screenshotPath(QStringLiteral("room_screen_speed_menu.png")));
        clickCentre(open.item("speedChoice4"));
        QTRY_COMPARE(storedSync(open.room.id).playbackRate, 1.5);
        QTRY_VERIFY(!menu->property("visible").toBool());
        QTRY_COMPARE(open.text("speedLabel"), QStringLiteral("×1,5"));

        // A value of one's own, typed with a decimal comma.
        const auto typeInField = [&](const QString& typed) -> QQuickItem* {
            clickCentre(open.item("speedButton"));
            if (!QTest::qWaitFor([&] { return menu->property("opened").toBool(); }))
                return nullptr;
            QQuickItem* field = open.item("speedField");
            clickCentre(field);
            typeText(window, typed);
            press(window, Qt::Key_Return);
            return field;
        };
        QQuickItem* field = typeInField(QStringLiteral("3"));
        QVERIFY(field);
        QTRY_COMPARE(field->property("errorText").toString(), QStringLiteral("Une vitesse de 0,5 à 2"));
        QVERIFY(menu->property("visible").toBool());
        QCOMPARE(storedSync(open.room.id).playbackRate, 1.5);
        press(window, Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());
        QVERIFY(typeInField(QStringLiteral("1,3")));
        QTRY_COMPARE(storedSync(open.room.id).playbackRate, 1.3);
        QTRY_VERIFY(!menu->property("visible").toBool());
        QTRY_COMPARE(open.text("speedLabel"), QStringLiteral("×1,3"));
        QTRY_COMPARE(player->speed(), 1.3);
    }

    // Tab goes through every control of the room in order, each showing its
    // ring, and on past the chat field; the seek bar steps as the room's keys
    // do. No key of the room acts while the chat field or a dialog has the
    // keyboard.
    void tabReachesEveryControlAndTextKeepsItsKeys()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        QQuickWindow* window = open.window.get();
        QTRY_VERIFY(open.item("playerSpinner") == nullptr);

        // The host's own avatar opens the room's menu.
        const char* order[] = {"backButton",       "codeBadge",          "copyInviteButton", "chatToggle",
                               "playlistToggle",   "videoView",          "playPauseButton",  "seekBarFocus",
                               "muteButton",       "volumeSlider",       "speedButton",      "tracksButton",
                               "fullscreenButton", "pauseOnStallToggle", "avatar",           "input",
                               "sendButton",       "backButton"};
        for (const char* name : order) {
            press(window, Qt::Key_Tab);
            QQuickItem* focused = window->activeFocusItem();
            QVERIFY2(focused && focused->objectName() == QLatin1String(name),
                     qPrintable(QLatin1String(name) + u" ≠ " + (focused ? focused->objectName() : QString())));
            if (std::string_view(name) != "input")
                QVERIFY2(ringDrawn(focused), name);
            if (std::string_view(name) == "seekBarFocus") {
                window->grabWindow().save(screenshotPath(QStringLiteral("room_screen_focus_seek_bar.png")));
                // The room's 5 s, not a tenth of the bar.
                press(window, Qt::Key_Right);
                QTRY_COMPARE(storedSync(open.room.id).position, microseconds(5s));
                QCOMPARE(player->position(), microseconds(5s));
            }
        }

        QQuickItem* input = open.item("input");
        input->forceActiveFocus(Qt::TabFocusReason);
        // The chat field keeps every key, the room's too, and the arrow that
        // it lets go at the end of its text.
        const QStringList commands = player->commands;
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_K, Qt::Key_F, Qt::Key_C, Qt::Key_J, Qt::Key_Right})
            press(window, key);
        QCOMPARE(input->property("text").toString(), QStringLiteral(" kfcj"));
        QVERIFY(open.item("fullscreenPage") == nullptr);
        QVERIFY(open.state->showChat());
        QCOMPARE(player->commands, commands);

        // So does the leave dialog: its keys are its own.
        clickCentre(open.item("backButton"));
        QObject* dialog = open.item("roomScreen")->findChild<QObject*>(QStringLiteral("leaveDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        press(window, Qt::Key_K);
        press(window, Qt::Key_F);
        QVERIFY(open.item("fullscreenPage") == nullptr);
        QCOMPARE(player->commands, commands);
        press(window, Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());

        // A drag of the seek bar leaves the keyboard where it was. A moving
        // pointer shows the controls; a click would play the still video.
        input->forceActiveFocus(Qt::TabFocusReason);
        const QPointF spot = open.box("videoArea").center();
        QTest::mouseMove(window, spot.toPoint());
        QTest::mouseMove(window, (spot + QPointF(10, 10)).toPoint());
        QTRY_VERIFY(open.item("controls")->isVisible());
        const QRectF bar = open.box("seekBar");
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(int(bar.left() + 20), int(bar.center().y())));
        QTest::mouseMove(window, QPoint(int(bar.center().x()), int(bar.center().y())));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(int(bar.center().x()), int(bar.center().y())));
        QVERIFY(player->commands.size() > commands.size());
        QCOMPARE(window->activeFocusItem(), input);
    }

    void aMessageLeavesTheControlsUsable()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        QTRY_VERIFY(open.item("playerSpinner") == nullptr);

        // Copying the code is what brings up the message this test needs.
        clickCentre(open.item("codeBadge"));
        QTRY_VERIFY(open.item("snack") != nullptr);
        QQuickItem* snack = open.item("snack");
        // Waits for the fade-in to end, so that the screenshot shows the message in full.
        QTRY_COMPARE(snack->opacity(), 1.0);
        // Bounded and centred over the video, clear of every control.
        const QRectF box = open.box("snack");
        QVERIFY(box.width() <= 480);
        // The video's centre can fall on a half pixel, 479.5 for a width of 959, so a difference
        // of up to one is allowed.
        QVERIFY(qAbs(box.center().x() - open.box("videoArea").center().x()) <= 1);
        for (const char* name : {"backButton", "codeBadge", "chatToggle", "input", "sendButton", "fullscreenButton"})
            QVERIFY2(!box.intersects(open.box(name)), name);
        open.window->grabWindow().save(screenshotPath(QStringLiteral("room_screen_message.png")));

        QQuickItem* input = open.item("input");
        input->forceActiveFocus();
        typeText(open.window.get(), QStringLiteral("Vu"));
        clickCentre(open.item("sendButton"));
        // The message must still be up here; otherwise the typing and sending would prove nothing
        // about using the controls beneath it.
        QVERIFY(snack->isVisible());
        QTRY_VERIFY(std::ranges::any_of(itemsNamed(open.window->contentItem(), QStringLiteral("content")),
                                        [](QQuickItem* t) { return t->property("text").toString() == u"Vu"; }));
    }

    void hiddenChatCountsWhatOthersSend()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        // The room's creation notice is there, read, before the chat is hidden.
        QTRY_VERIFY(open.item("notice") != nullptr);
        // The same pointer is used after the chat is hidden and shown, so the badge must not
        // belong to the panel that is rebuilt.
        QQuickItem* badge = open.item("unreadBadge");
        QVERIFY(!badge->isVisible());

        clickCentre(open.item("chatToggle"));
        FirebaseChatService& chat = open.container.firebaseChatServiceProvider();
        const UserSessionModel me = *open.container.userSessionProvider().state();
        // One's own message does not count; the other's, after it, does.
        QVERIFY(waitForTask(chat.sendMessage(QStringLiteral("Moi"), open.room.id, me.id, me.name)).isSuccess());
        // Sent through the same service but under an id other than the session's, which makes it
        // someone else's message.
        QVERIFY(waitForTask(chat.sendMessage(QStringLiteral("Salut"), open.room.id, QStringLiteral("ana"),
                                             QStringLiteral("Ana")))
                    .isSuccess());
        QTRY_COMPARE(open.text("unreadCount"), QStringLiteral("1"));
        QVERIFY(badge->isVisible());

        clickCentre(open.item("chatToggle"));
        // Opening the chat counts as reading it, and the badge goes at once.
        QVERIFY(!badge->isVisible());
    }

    // Hiding the chat ends its panel, not what was being typed; an invite
    // clicked in it asks before leaving the room for it.
    void theDraftOutlivesTheChatAndAnInviteAsksFirst()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        open.item("input")->forceActiveFocus();
        typeText(open.window.get(), QStringLiteral("à moitié"));
        clickCentre(open.item("chatToggle"));
        QTRY_VERIFY(!open.item("input"));
        clickCentre(open.item("chatToggle"));
        QTRY_VERIFY(open.item("input"));
        QCOMPARE(open.text("input"), QStringLiteral("à moitié"));

        const QString invite = QStringLiteral("quorvel://127.0.0.1:8914/K7QX2M");
        const QString said = QStringLiteral("venez ici ") + invite;
        QVERIFY(waitForTask(open.container.firebaseChatServiceProvider().sendMessage(
                                said, open.room.id, QStringLiteral("ana"), QStringLiteral("Ana")))
                    .isSuccess());
        const auto saidText = [&]() -> QQuickItem* {
            for (QQuickItem* item : itemsNamed(open.window->contentItem(), QStringLiteral("content")))
                if (item->property("text").toString() == said)
                    return item;
            return nullptr;
        };
        QTRY_VERIFY(saidText());
        QQuickItem* text = saidText();
        QSignalSpy closed(open.item("roomScreen"), SIGNAL(closed()));
        QObject* dialog = open.item("roomScreen")->findChild<QObject*>(QStringLiteral("leaveDialog"));

        clickCharacter(text, int(said.indexOf(u"K7QX2M")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(open.text("dialogTitle"), QStringLiteral("Rejoindre cette salle ?"));
        QCOMPARE(open.state->inviteToFollow(), invite);
        clickCentre(open.item("cancelButton"));
        QTRY_COMPARE(open.state->leaveFlow().state(), LeaveFlow::State::staying);
        QCOMPARE(open.state->inviteToFollow(), QString());
        QCOMPARE(closed.count(), 0);

        // The back arrow still asks its own question; yes to the invite leaves.
        clickCentre(open.item("backButton"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(open.text("dialogTitle"), QStringLiteral("Quitter la salle ?"));
        clickCentre(open.item("cancelButton"));
        QTRY_COMPARE(open.state->leaveFlow().state(), LeaveFlow::State::staying);
        clickCharacter(text, int(said.indexOf(u"K7QX2M")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        clickCentre(open.item("leaveButton"));
        QTRY_COMPARE(closed.count(), 1);
        QCOMPARE(open.state->inviteToFollow(), invite);
    }

    // Who moved the room shows over the top of the picture, in full screen too.
    // The host's menu on a member's avatar, by a click and from the keyboard;
    // a guest's screen shows none, and its controls say why they are off.
    void theHostsMenuOnAnAvatar()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, m_clip);
        const QString guestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(waitForTask(open.container.firebaseRoomServiceProvider().joinRoom(open.room.code, guestId,
                                                                                  QStringLiteral("Léo"), 20s,
                                                                                  QStringLiteral("0123456789abcdef")))
                    .isSuccess());
        QVERIFY(open.show(m_engine, {1280, 720}));
        QTRY_COMPARE(itemsNamed(open.window->contentItem(), QStringLiteral("avatar")).size(), 2);
        QQuickItem* guest = itemsNamed(open.window->contentItem(), QStringLiteral("avatar")).at(1);
        QTRY_VERIFY(open.state->host()->isHost());
        QVERIFY(guest->activeFocusOnTab());

        const auto menuTexts = [&] {
            QStringList texts;
            for (QQuickItem* entry : itemsNamed(open.window->contentItem(), QStringLiteral("hostMenuItem")))
                if (entry->isVisible())
                    texts << entry->property("text").toString();
            return texts;
        };
        clickCentre(guest);
        const QStringList expected{QStringLiteral("Retirer de la salle"), QStringLiteral("Confier le rôle d'hôte"),
                                   QStringLiteral("Verrouiller la salle"),
                                   QStringLiteral("Seul l'hôte contrôle la lecture")};
        QTRY_COMPARE(menuTexts(), expected);
        open.window->grabWindow().save(screenshotPath(QStringLiteral("room_host_menu.png")));
        press(open.window.get(), Qt::Key_Escape);
        QTRY_VERIFY(menuTexts().isEmpty());

        // From the keyboard: the avatar opens it, the arrows and Enter choose.
        QObject* menu = open.item("participantsPanel")->findChild<QObject*>(QStringLiteral("hostMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(!menu->property("visible").toBool());
        guest->forceActiveFocus();
        press(open.window.get(), Qt::Key_Return);
        QTRY_COMPARE(menuTexts(), expected);
        QTRY_VERIFY(menu->property("opened").toBool());
        for (int i = 0; i < 3; ++i)
            press(open.window.get(), Qt::Key_Down);
        press(open.window.get(), Qt::Key_Return);
        QTRY_VERIFY(open.state->host()->locked());
        QVERIFY(waitForTask(m_rest->get(paths::roomSettings(open.room.id) + u"/locked")) == Json(true));

        // The entry now unlocks; the control entry keeps the room to the host.
        QTRY_VERIFY(!menu->property("visible").toBool());
        guest->forceActiveFocus();
        press(open.window.get(), Qt::Key_Return);
        QTRY_COMPARE(menuTexts().value(2), QStringLiteral("Déverrouiller la salle"));
        QTRY_VERIFY(menu->property("opened").toBool());
        for (int i = 0; i < 4; ++i)
            press(open.window.get(), Qt::Key_Down);
        press(open.window.get(), Qt::Key_Return);
        QTRY_VERIFY(open.state->host()->hostOnlyControl());
        // The host's own controls stay on.
        QTRY_VERIFY(open.item("playPauseButton"));
        QVERIFY(open.item("playPauseButton")->isEnabled());
        QVERIFY(open.item("seekBar")->isEnabled());
        QVERIFY(open.item("videoView")->property("controlRefusal").toString().isEmpty());
    }

    void aGuestOfAHostControlledRoomSeesWhyItsControlsAreOff()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, m_clip);
        QVERIFY(open.show(m_engine, {1280, 720}));
        QTRY_VERIFY(open.item("playPauseButton"));
        QVERIFY(open.item("playPauseButton")->isEnabled());
        // The host hands the role to a member who then keeps playback to itself.
        const QString hostId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(waitForTask(open.container.firebaseRoomServiceProvider().joinRoom(
                                open.room.code, hostId, QStringLiteral("Léo"), 20s, QStringLiteral("0123456789abcdef")))
                    .isSuccess());
        QVERIFY(waitForTask(
            open.container.firebaseRoomServiceProvider().handOverHost(open.room.id, hostId, QStringLiteral("Léo"))));
        QVERIFY(
            waitForTask(open.container.firebaseRoomServiceProvider().setControl(open.room.id, PlaybackControl::host)));
        QTRY_VERIFY(!open.item("playPauseButton")->isEnabled());
        QCOMPARE(open.text("roleText"), QStringLiteral("🔒 Seul l'hôte contrôle la lecture"));
        QVERIFY(!open.item("seekBar")->isEnabled());
        QTRY_VERIFY(itemsNamed(open.window->contentItem(), QStringLiteral("avatar")).size() == 2);
        QVERIFY(!itemsNamed(open.window->contentItem(), QStringLiteral("avatar")).at(1)->activeFocusOnTab());
        // What the tooltip in the disabled button's place says.
        QCOMPARE(open.item("videoView")->property("controlRefusal").toString(),
                 QStringLiteral("Seul l'hôte contrôle la lecture"));
        // Clicking the picture plays nothing.
        player->commands.clear();
        open.state->togglePlayPause();
        QVERIFY(!player->commands.contains(QStringLiteral("play")));
        open.window->grabWindow().save(screenshotPath(QStringLiteral("room_guest_host_control.png")));
    }

    void aNoticeShowsOverTheVideo()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        QTRY_VERIFY(open.state->playerReady());
        SyncStateModel playing{.playbackState = PlaybackState::playing,
                               .position = 60s,
                               .serverTimestamp = currentInstant(),
                               .updatedByUserId = QStringLiteral("ana"),
                               .updatedByUserName = QStringLiteral("Ana"),
                               .sequenceNumber = 4,
                               .commandType = SyncCommandType::play};
        SyncStateModel paused = playing;
        paused.playbackState = PlaybackState::paused;
        paused.commandType = SyncCommandType::pause;
        paused.sequenceNumber = 5;
        open.state->notices()->playbackChanged(playing, paused);
        QQuickItem* notice = open.item("roomNotice");
        QTRY_VERIFY(notice->isVisible() && notice->opacity() == 1);
        QCOMPARE(open.text("roomNoticeText"), QStringLiteral("Ana a mis en pause"));
        const QRectF shown = open.box("roomNotice");
        QVERIFY(open.box("videoArea").contains(shown));
        open.window->grabWindow().save(screenshotPath(QStringLiteral("room_notice.png")));

        // By its key: the controls, and their button, may have hidden by now.
        press(open.window.get(), Qt::Key_F);
        QTRY_VERIFY(open.item("fullscreenPage"));
        QQuickItem* onPage = itemNamed(open.item("fullscreenPage"), QStringLiteral("roomNoticeText"));
        QVERIFY(onPage);
        QTRY_VERIFY(onPage->isVisible());
        QCOMPARE(onPage->property("text").toString(), QStringLiteral("Ana a mis en pause"));
    }

    // Everyone's player in the strip, and a play held for a member still
    // opening the file: the banner names it, and the host's "Démarrer
    // maintenant" starts the room without it.
    void theStripShowsEveryonesPlayerAndTheHostStartsWithoutWaiting()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        QTRY_VERIFY(open.state->playerReady());
        Joiner guest(*m_rest, open.room, QStringLiteral("Léo"));
        Joiner late(*m_rest, open.room, QStringLiteral("Noé"), true);
        QTRY_VERIFY(guest.state->playerReady());

        const auto words = [&] {
            QStringList shown;
            for (QQuickItem* word : itemsNamed(open.window->contentItem(), QStringLiteral("stateWord")))
                shown.append(word->property("text").toString());
            return shown;
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            words() == QStringList({QStringLiteral("prêt"), QStringLiteral("prêt"), QStringLiteral("chargement")}),
            10'000);

        QQuickItem* banner = open.item("startWaitBanner");
        QVERIFY(banner && !banner->isVisible());
        open.state->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), 5000);
        QCOMPARE(open.text("startWaitText"), QStringLiteral("En attente de Noé…"));
        QQuickItem* startNow = open.item("startNowButton");
        QVERIFY(startNow->isVisible());
        QVERIFY(open.box("videoArea").contains(open.box("startWaitBanner")));
        QVERIFY(!player->isPlaying());
        open.window->grabWindow().save(screenshotPath(QStringLiteral("room_start_wait.png")));

        clickCentre(startNow);
        QTRY_VERIFY_WITH_TIMEOUT(player->isPlaying() && guest.player->isPlaying(), 5000);
        QTRY_VERIFY(!banner->isVisible());
        QVERIFY(!late.state->playerReady());
        QTRY_VERIFY_WITH_TIMEOUT(words() == QStringList({QStringLiteral("lecture"), QStringLiteral("lecture"),
                                                         QStringLiteral("chargement")}),
                                 10'000);
        open.window->grabWindow().save(screenshotPath(QStringLiteral("room_strip_states.png")));

        // The host's own choice for the room, told to the others.
        QQuickItem* toggle = open.item("pauseOnStallToggle");
        QVERIFY(toggle->isVisible() && !toggle->property("checked").toBool());
        clickCentre(toggle);
        QTRY_VERIFY(open.state->readiness()->pauseOnStall());
        QTRY_VERIFY_WITH_TIMEOUT(guest.state->readiness()->pauseOnStall(), 10'000);
    }

    // The database stopped under an open room: a banner over the picture and
    // the badge's "HORS LIGNE" until it answers again, then "Reconnecté" for
    // a moment.
    void aLostDatabaseShowsTheBannerAndTheOfflineBadge()
    {
        FakeVideoController* player = nullptr;
        OpenRoom open(
            *m_rest, [&player](const QString&) { return fakePlayer(player); }, QStringLiteral("film.mkv"));
        QVERIFY(open.show(m_engine, {1280, 720}));
        QTRY_COMPARE(open.text("badgeText"), QStringLiteral("HÔTE"));
        QQuickItem* banner = open.item("connectionBanner");
        QVERIFY(!banner->isVisible());

        m_server.kill();
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), 20000);
        QCOMPARE(open.text("connectionBannerText"), QStringLiteral("Connexion perdue — reconnexion…"));
        QCOMPARE(open.text("badgeText"), QStringLiteral("HORS LIGNE"));
        // Across the top of the picture.
        QCOMPARE(open.box("connectionBanner").top(), open.box("videoArea").top());
        QCOMPARE(open.box("connectionBanner").width(), open.box("videoArea").width());
        open.window->grabWindow().save(screenshotPath(QStringLiteral("room_offline.png")));

        QVERIFY(m_server.start());
        QTRY_COMPARE_WITH_TIMEOUT(open.text("badgeText"), QStringLiteral("HÔTE"), 20000);
        QVERIFY(banner->isVisible());
        QCOMPARE(open.text("connectionBannerText"), QStringLiteral("Reconnecté"));
        QTRY_VERIFY(!banner->isVisible());
    }

    // The factory throws in place of returning a controller, and the screen has to open all the
    // same, with the error where the video would be.
    void playerErrorReplacesTheVideo()
    {
        // The engine cannot start: the error is the player's for the whole screen's life.
        OpenRoom open(
            *m_rest, [](const QString&) -> std::unique_ptr<SWVideoController> { throw MpvError("mpv_create", -1); },
            m_clip);
        QVERIFY(open.show(m_engine, {600, 900}));
        QTRY_VERIFY(open.item("errorOverlay") != nullptr);
        QVERIFY(!open.text("playerErrorText").isEmpty());
        QCOMPARE(open.box("errorOverlay"), open.box("videoArea"));
        // A failed player is no longer loading, so the error and the spinner must not appear
        // together.
        QVERIFY(open.item("playerSpinner") == nullptr);
        // The rest of the screen keeps working.
        QTRY_COMPARE(open.text("participantCount"), QStringLiteral("1"));
        open.window->grabWindow().save(screenshotPath(QStringLiteral("room_screen_error.png")));
    }

    // Uses a real controller with picture and no sound, and makes the second step fail: the engine
    // starts, but the view cannot get its render context.
    void pictureThatCannotAttachEndsInThePlayerError()
    {
        OpenRoom open(
            *m_rest, [](const QString& path) { return createController(path, {.picture = true, .sound = false}); },
            m_clip);
        // As the player starts opening, before the view's item can attach: a
        // render context already on the engine (libmpv allows one) makes the
        // item's own fail.
        std::unique_ptr<mpv_render_context, decltype(&mpv_render_context_free)> other(nullptr,
                                                                                      &mpv_render_context_free);
        // The connection has to exist before show, during which the signal is expected. It fires
        // once, so only one context is made. other is declared after open and therefore freed
        // first, as libmpv wants render contexts gone before their engine is destroyed.
        connect(
            open.state.get(), &RoomScreenState::videoChanged, open.state.get(),
            [&] {
                // The software API needs no OpenGL context, so the render context can be made
                // right in this handler. The INVALID entry ends the list.
                mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                             {MPV_RENDER_PARAM_INVALID, nullptr}};
                mpv_render_context* made = nullptr;
                // Zero means success; on failure other stays null, which the check after show
                // turns into a test failure.
                if (mpv_render_context_create(&made, open.state->videoController()->videoOutput()->engine()->get(),
                                              params) == 0)
                    other.reset(made);
            },
            Qt::SingleShotConnection);
        QVERIFY(open.show(m_engine, {1280, 720}));
        QVERIFY(other != nullptr);

        QTRY_VERIFY_WITH_TIMEOUT(open.item("errorOverlay") != nullptr, 10'000);
        // The text starts with the name of the call that failed, which ties the error to attaching
        // the picture and not to opening the file.
        QVERIFY2(open.text("playerErrorText").startsWith(u"mpv_render_context_create: "),
                 qPrintable(open.text("playerErrorText")));
        QVERIFY(open.item("playerSpinner") == nullptr);
        QVERIFY(!open.state->playerReady());
    }
};

// Creates the GUI application that the windows and the clipboard need. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestRoomScreen)
#include "test_room_screen.moc"
