#include "core/constants/app_theme.h"
#include "fake_video_controller.h"
#include "presentation/video/video_controller_binding.h"
#include "task_wait.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <memory>
#include <optional>

// Links in the statically built QML module, without which the scene's `import Quorvel` would not
// resolve.
Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// `binding` is a required property, so it has to be supplied while the window is being created;
// assigning it afterwards would be too late.
constexpr auto scene = R"(
import QtQuick
import Quorvel

Window {
    required property VideoControllerBinding binding
    property int toggles: 0
    width: 640; height: 360; visible: true
    SWVideoWidget {
        anchors.fill: parent
        controller: binding
        onTogglePlayPause: toggles++
    }
}
)";

} // namespace

// The video view in a real window over the scripted player: its controls, its
// seek bar and its full-screen pages.
class TestVideoView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Fonts and style are set before any component is loaded, since a Controls style cannot be
        // changed once QML has imported Qt Quick Controls.
        AppTheme::installFonts();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        m_engine.addImportPath(QStringLiteral("qrc:/"));
    }

    void init()
    {
        // Two hours make the expected values easy to derive: a position of 3600 s is exactly half
        // the bar.
        m_controller = std::make_unique<FakeVideoController>(7200s);
        waitForTask(m_controller->initialize());
        // The binding receives a bare pointer, so the player stays owned here and has to outlive
        // it.
        m_binding = std::make_unique<VideoControllerBinding>(m_controller.get());
        QQmlComponent component(&m_engine);
        component.setData(scene, QUrl());
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        m_window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{QStringLiteral("binding"), QVariant::fromValue(m_binding.get())}})));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // Users go before what they use: the window holds the binding, and the binding was given
        // the player's pointer.
        m_window.reset();
        m_binding.reset();
        m_controller.reset();
    }

    // Whether the video plays or not, the first tap only shows the controls;
    // the next one plays or pauses, once the double-click interval is past.
    void tapsShowTheControlsThenTogglePlayPause_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::newRow("playing") << true;
        QTest::newRow("paused") << false;
    }
    void tapsShowTheControlsThenTogglePlayPause()
    {
        QFETCH(bool, playing);
        m_controller->report(0s, playing);
        QQuickItem* controls = lastNamed("controls");
        QVERIFY(!controls->isVisible());

        tapAt(m_window->contentItem(), QPointF(100, 100));
        QVERIFY(controls->isVisible());
        // Past the interval in which a first tap's play/pause would have come.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200);
        QCOMPARE(toggles(), 0);

        tapAt(m_window->contentItem(), QPointF(100, 100));
        QTRY_COMPARE(toggles(), 1);
        QVERIFY(controls->isVisible());

        // The buttons act without counting as taps on the picture.
        tapAt(lastNamed("playPauseButton"));
        QCOMPARE(toggles(), 2);

        QTRY_VERIFY_WITH_TIMEOUT(!controls->isVisible(), 6000);
        QCOMPARE(toggles(), 2);
    }

    // Two clicks 1 second apart on a paused video, on the picture or where the
    // play icon shows (as right after a room is made, the pointer resting
    // there): the first shows the controls, the second starts playback; the
    // controls hide after it.
    void twoTapsASecondApartShowThenPlay_data()
    {
        QTest::addColumn<bool>("onThePlayIcon");
        QTest::newRow("on the picture") << false;
        QTest::newRow("on the play icon") << true;
    }
    void twoTapsASecondApartShowThenPlay()
    {
        QFETCH(bool, onThePlayIcon);
        QQuickItem* controls = lastNamed("controls");
        // The play icon sits in the middle of the view.
        const QPointF at =
            onThePlayIcon ? QPointF(m_window->width() / 2.0, m_window->height() / 2.0) : QPointF(100, 100);
        tapAt(m_window->contentItem(), at);
        QVERIFY(controls->isVisible());
        QTest::qWait(std::max(1000, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200));
        QCOMPARE(toggles(), 0);

        tapAt(m_window->contentItem(), at);
        QTRY_COMPARE(toggles(), 1);
        QVERIFY(controls->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!controls->isVisible(), 6000);
        QCOMPARE(toggles(), 1);
    }

    void aMovingPointerShowsTheControlsUntilItRests()
    {
        m_controller->report(0s, true);
        QQuickItem* controls = lastNamed("controls");
        for (const QPoint at : {QPoint(100, 100), QPoint(120, 110), QPoint(140, 120)})
            QTest::mouseMove(m_window.get(), at);
        QTRY_VERIFY(controls->isVisible());
        QCOMPARE(toggles(), 0);

        // A click after the pointer moved does what a click at rest does:
        // the first one takes the controls, the next one plays or pauses.
        tapAt(m_window->contentItem(), QPointF(140, 120));
        QCOMPARE(toggles(), 0);
        tapAt(m_window->contentItem(), QPointF(140, 120));
        QTRY_COMPARE(toggles(), 1);

        // At rest they hide; a click then shows them as a first tap does.
        QTRY_VERIFY_WITH_TIMEOUT(!controls->isVisible(), 6000);
        tapAt(m_window->contentItem(), QPointF(140, 120));
        QVERIFY(controls->isVisible());
        QCOMPARE(toggles(), 1);
    }

    void controlsShowThePlayer()
    {
        tapAt(m_window->contentItem(), QPointF(100, 100));
        auto* time = lastNamed("timeText");
        auto* icon = lastNamed("playPauseButton");
        // Each time is formatted by itself: hours appear when there are some, without a leading
        // zero, so 0 s gives 00:00 beside 2:00:00.
        QCOMPARE(time->property("text").toString(), QStringLiteral("00:00 / 2:00:00"));
        QCOMPARE(icon->property("iconName").toString(), QStringLiteral("play_circle"));

        // The checks follow with no wait, so the report has to reach the QML properties before
        // this call returns.
        m_controller->report(3600s, true);
        QCOMPARE(time->property("text").toString(), QStringLiteral("1:00:00 / 2:00:00"));
        QCOMPARE(lastNamed("seekBar")->property("value").toDouble(), 0.5);
        QCOMPARE(icon->property("iconName").toString(), QStringLiteral("pause_circle"));

        // The directory macro must expand to a string literal, because it is joined to the file
        // name at compile time.
        const QString shot = QStringLiteral(QUORVEL_SCREENSHOT_DIR "/video_view_controls.png");
        QVERIFY(m_window->grabWindow().save(shot));
    }

    // The player follows every step; the seek ends once, when the bar is let go.
    void draggingTheSeekBarSeeksAtEveryStep()
    {
        tapAt(m_window->contentItem(), QPointF(100, 100));
        QSignalSpy ended(m_binding.get(), &VideoControllerBinding::seekEnded);
        QQuickItem* bar = lastNamed("seekBar");
        const qreal y = bar->height() / 2;
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, scenePoint(bar, QPointF(1, y)));
        // Nominal targets are 1,800,000, 3,600,000 and 5,400,000 ms. The press may add a seek of
        // its own, hence "at least 3" below.
        for (const qreal fraction : {0.25, 0.5, 0.75})
            QTest::mouseMove(m_window.get(), scenePoint(bar, QPointF(bar->width() * fraction, y)));
        QCOMPARE(ended.count(), 0);
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, scenePoint(bar, QPointF(bar->width() * 0.75, y)));
        QCOMPARE(ended.count(), 1);

        QVERIFY2(m_controller->commands.size() >= 3, qPrintable(m_controller->commands.join(u',')));
        // Starting below zero lets a first target of 0 ms pass the ascending check.
        qint64 previous = -1;
        for (const QString& command : std::as_const(m_controller->commands)) {
            QVERIFY(command.startsWith(QStringLiteral("seek ")));
            const qint64 target = command.mid(5).toLongLong();
            QVERIFY(target >= previous);
            previous = target;
        }
        // The last step aims at 5,400,000 ms; the wide range leaves room for how the bar maps
        // pixels to values.
        QVERIFY(previous > 3'600'000 && previous < 7'200'000);
        QCOMPARE(ended.first().first().value<std::chrono::milliseconds>().count(), previous);
        QCOMPARE(toggles(), 0);
    }

    void fullScreenPageClosesByItsButtonOrEscape()
    {
        m_controller->report(0s, true);
        for (const bool byEscape : {false, true}) {
            if (!lastNamed("controls")->isVisible())
                tapAt(m_window->contentItem(), QPointF(100, 100));
            const int togglesBefore = toggles();
            const QRect before = m_window->geometry();
            tapAt(lastNamed("fullscreenButton"));
            QCOMPARE(pageCount(), 1);
            // The page covers the window, which keeps its size and mode.
            QCOMPARE(m_window->visibility(), QWindow::Windowed);
            QCOMPARE(m_window->geometry(), before);

            // The page's own view starts with its controls hidden, has the same
            // action, and offers no further full screen.
            QVERIFY(!lastNamed("controls")->isVisible());
            // Clear of the buttons, which the pointer's arrival shows.
            tapAt(m_window->contentItem(), QPointF(100, 100));
            QVERIFY(lastNamed("controls")->isVisible());
            QVERIFY(!lastNamed("fullscreenButton")->isVisible());
            tapAt(lastNamed("playPauseButton"));
            QCOMPARE(toggles(), togglesBefore + 1);
            if (!byEscape) {
                const QString shot = QStringLiteral(QUORVEL_SCREENSHOT_DIR "/video_view_fullscreen.png");
                QVERIFY(m_window->grabWindow().save(shot));
            }

            if (byEscape)
                QTest::keyClick(m_window.get(), Qt::Key_Escape);
            else
                tapAt(lastNamed("exitFullscreenButton"));
            QTRY_COMPARE(pageCount(), 0);
            QCOMPARE(m_controller->positionFollowers(), 1);
        }
    }

    // A double click opens the page, the window keeping its size and mode;
    // one on the page closes it; neither plays nor pauses, even right after
    // a first click that showed the controls.
    void aDoubleClickTogglesThePageOnly_data()
    {
        QTest::addColumn<bool>("shownBefore");
        QTest::newRow("controls hidden") << false;
        QTest::newRow("controls shown by a click") << true;
    }
    void aDoubleClickTogglesThePageOnly()
    {
        QFETCH(bool, shownBefore);
        if (shownBefore)
            tapAt(m_window->contentItem(), QPointF(100, 100));
        const QRect before = m_window->geometry();
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, {}, QPoint(100, 100));
        QTRY_COMPARE(pageCount(), 1);
        QCOMPARE(m_window->visibility(), QWindow::Windowed);
        QCOMPARE(m_window->geometry(), before);
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, {}, QPoint(100, 100));
        QTRY_COMPARE(pageCount(), 0);
        QCOMPARE(m_window->visibility(), QWindow::Windowed);
        QCOMPARE(m_window->geometry(), before);
        // Past the interval in which a click's play/pause would have come.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200);
        QCOMPARE(toggles(), 0);
    }

private:
    int toggles() const { return m_window->property("toggles").toInt(); }

    // The full-screen pages, bottom to top.
    QList<QQuickItem*> pages() const
    {
        QList<QQuickItem*> found;
        // Looks at direct children of the content item, so a page parented deeper would not be
        // found.
        for (QQuickItem* child : m_window->contentItem()->childItems()) {
            if (child->objectName() == u"fullscreenPage")
                found.append(child);
        }
        return found;
    }

    qsizetype pageCount() const { return pages().size(); }

    // The named item of the topmost view: the last page's, else the window's.
    QQuickItem* lastNamed(const char* name) const
    {
        const QList<QQuickItem*> open = pages();
        // Both views use the same object names, so the search has to start at the page while one
        // is open.
        QObject* top = open.isEmpty() ? static_cast<QObject*>(m_window.get()) : open.last();
        return top->findChild<QQuickItem*>(QString::fromLatin1(name));
    }

    // QTest expects window coordinates in whole pixels, hence the mapping and rounding.
    static QPoint scenePoint(QQuickItem* item, QPointF local) { return item->mapToScene(local).toPoint(); }

    void tapAt(QQuickItem* item, std::optional<QPointF> local = std::nullopt)
    {
        QVERIFY(item);
        const QPointF point = local.value_or(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, scenePoint(item, point));
    }

    // Members are destroyed in reverse order, so the engine, declared first, outlives the window
    // made from it.
    QQmlEngine m_engine;
    std::unique_ptr<FakeVideoController> m_controller;
    std::unique_ptr<VideoControllerBinding> m_binding;
    std::unique_ptr<QQuickWindow> m_window;
};

QTEST_MAIN(TestVideoView)
#include "test_video_view.moc"
