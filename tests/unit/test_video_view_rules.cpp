#include "fake_video_controller.h"
#include "presentation/video/video_controller_binding.h"
#include "presentation/video/video_overlay.h"
#include "task_wait.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quorvel;
using namespace std::chrono_literals;
using std::chrono::microseconds;

// The rules of the video view: its time text, its seek bar, and when its
// controls are shown.
class TestVideoViewRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fmt_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00");
        QTest::newRow("under a second") << qint64(999'999) << QStringLiteral("00:00");
        QTest::newRow("65 s") << qint64(65'000'000) << QStringLiteral("01:05");
        QTest::newRow("59:59.9") << qint64(3'599'900'000) << QStringLiteral("59:59");
        QTest::newRow("one hour") << qint64(3'600'000'000) << QStringLiteral("1:00:00");
        QTest::newRow("1:02:03") << qint64(3'723'000'000) << QStringLiteral("1:02:03");
        QTest::newRow("10 h") << qint64(36'000'000'000) << QStringLiteral("10:00:00");
        QTest::newRow("100 h") << qint64(360'000'000'000) << QStringLiteral("100:00:00");
    }

    void fmt()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(VideoControllerBinding::_fmt(microseconds(micros)), text);
    }

    void timeTextJoinsPositionAndDuration()
    {
        QCOMPARE(VideoControllerBinding::timeText(3600s, 7200s), QStringLiteral("1:00:00 / 2:00:00"));
        QCOMPARE(VideoControllerBinding::timeText(5s, 0s), QStringLiteral("00:05 / 00:00"));
    }

    void seekValue_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<double>("value");
        // A zero duration must give 0 instead of a division by zero.
        QTest::newRow("unknown duration") << qint64(5'000'000) << qint64(0) << 0.0;
        // 999 µs is 0 whole milliseconds, so this counts as an unknown duration and not as about
        // one half.
        QTest::newRow("duration under 1 ms") << qint64(500) << qint64(999) << 0.0;
        QTest::newRow("middle of two hours") << qint64(3'600'000'000) << qint64(7'200'000'000) << 0.5;
        // Both values are cut to milliseconds before dividing: 1 / 4 = 0.25, where microseconds
        // would give 0.49975.
        QTest::newRow("whole milliseconds") << qint64(1'999) << qint64(4'000) << 0.25;
        // 9 s of 8 s is 1.125, held to 1.0; the next row holds the lower end at 0.
        QTest::newRow("beyond the end") << qint64(9'000'000) << qint64(8'000'000) << 1.0;
        QTest::newRow("before the start") << qint64(-1'000) << qint64(8'000'000) << 0.0;
    }

    void seekValue()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, duration);
        QFETCH(double, value);
        // QCOMPARE allows doubles a tiny relative difference, but an expected 0.0 matches only
        // zero.
        QCOMPARE(VideoControllerBinding::seekValue(microseconds(position), microseconds(duration)), value);
    }

    void seekTargetTruncatesToWholeMilliseconds()
    {
        QCOMPARE(VideoControllerBinding::seekTarget(0.5, 7200s), 3'600'000ms);
        QCOMPARE(VideoControllerBinding::seekTarget(0.3333, 10'000'999us), 3'333ms);
        QCOMPARE(VideoControllerBinding::seekTarget(0.7, 0s), 0ms);
        // The full fraction lands on the last whole millisecond, 61 500, and so never beyond the
        // real end of 61 500.9 ms.
        QCOMPARE(VideoControllerBinding::seekTarget(1.0, 61'500'900us), 61'500ms);
    }

    // Each property is signalled when a report changes it, and only then: the
    // time text once a second of position, not once a frame.
    void bindingFollowsTheControllerAndSeeksIt()
    {
        FakeVideoController controller(120s);
        auto binding = std::make_unique<VideoControllerBinding>(&controller);
        QSignalSpy playing(binding.get(), &VideoControllerBinding::playingChanged);
        QSignalSpy timeText(binding.get(), &VideoControllerBinding::timeTextChanged);
        QSignalSpy seekValue(binding.get(), &VideoControllerBinding::seekValueChanged);
        const auto counts = [&] { return QList<qsizetype>{playing.count(), timeText.count(), seekValue.count()}; };
        QCOMPARE(binding->timeText(), QStringLiteral("00:00 / 00:00"));

        waitForTask(controller.initialize());
        QCOMPARE(counts(), (QList<qsizetype>{0, 1, 0}));
        QCOMPARE(binding->timeText(), QStringLiteral("00:00 / 02:00"));
        controller.report(30s, true);
        QCOMPARE(counts(), (QList<qsizetype>{1, 2, 1}));
        QVERIFY(binding->playing());
        QCOMPARE(binding->timeText(), QStringLiteral("00:30 / 02:00"));
        QCOMPARE(binding->seekValue(), 0.25);
        // Within the same second the text stays; the bar moves.
        controller.report(30s + 400ms, true);
        QCOMPARE(counts(), (QList<qsizetype>{1, 2, 2}));
        // Paused where it stands: only the flag changes.
        controller.report(30s + 400ms, false);
        QCOMPARE(counts(), (QList<qsizetype>{2, 2, 2}));

        binding->seekToFraction(0.75);
        QCOMPARE(controller.commands, QStringList{QStringLiteral("seek 90000")});
        QTRY_COMPARE_WITH_TIMEOUT(binding->timeText(), QStringLiteral("01:30 / 02:00"), 5000);

        binding.reset();
        QCOMPARE(controller.positionFollowers(), 0);
    }

    void bindingOutlivesItsController()
    {
        auto controller = std::make_unique<FakeVideoController>(10s);
        VideoControllerBinding binding(controller.get());
        waitForTask(controller->initialize());
        controller->report(5s, true);
        QVERIFY(binding.playing());
        QSignalSpy playing(&binding, &VideoControllerBinding::playingChanged);
        controller.reset();
        // Gone, it reads as an empty player, and says so.
        QCOMPARE(playing.count(), 1);
        QVERIFY(!binding.playing());
        QCOMPARE(binding.seekValue(), 0.0);
        QCOMPARE(binding.timeText(), QStringLiteral("00:00 / 00:00"));
        binding.seekToFraction(0.5);
    }

    // A drag, or a run of key steps, ends once, where it stopped; a press
    // that moves nothing is no seek.
    void aSeekEndsOnceWhereItStopped()
    {
        FakeVideoController controller(120s);
        waitForTask(controller.initialize());
        // The controller is initialized before the binding exists, so the binding has to pick up
        // the 120 s already known, or the seek targets below would be 0.
        VideoControllerBinding binding(&controller);
        QSignalSpy started(&binding, &VideoControllerBinding::seekStarted);
        QSignalSpy ended(&binding, &VideoControllerBinding::seekEnded);

        binding.setSeekBarHeld(true);
        binding.setSeekBarHeld(false);
        QCOMPARE(started.count(), 0);
        QCOMPARE(ended.count(), 0);

        binding.setSeekBarHeld(true);
        for (const double fraction : {0.1, 0.2, 0.5})
            binding.seekToFraction(fraction);
        QCOMPARE(started.count(), 1);
        // Held past the keys' pause, it is still the same drag.
        QTest::qWait(int((VideoControllerBinding::keyStepSettle + 200ms).count()));
        QCOMPARE(ended.count(), 0);
        // Letting go ends the seek at once, without the pause that key steps need.
        binding.setSeekBarHeld(false);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.first().first().value<std::chrono::milliseconds>(), 60'000ms);
        // Only the start and end signals are merged; each of the three steps still reached the
        // controller.
        QCOMPARE(controller.commands.size(), 3);

        // With the bar not held these count as key steps, which end once keyStepSettle passes
        // without another one. So the end count is still 1 right after the loop and reaches 2 only
        // later.
        for (const double fraction : {0.6, 0.7, 1.5})
            binding.seekToFraction(fraction);
        QCOMPARE(started.count(), 2);
        QCOMPARE(ended.count(), 1);
        QTRY_COMPARE(ended.count(), 2);
        // The last fraction, 1.5, is held to 1.0, which gives the full 120 000 ms.
        QCOMPARE(ended.last().first().value<std::chrono::milliseconds>(), 120'000ms);
    }

    // Key steps run from where the seek under way has taken the player, not
    // from where the player has got to, and end once, within the video.
    void keyStepsAddUpIntoOneSeek()
    {
        FakeVideoController controller(120s);
        waitForTask(controller.initialize());
        controller.report(60s, false);
        VideoControllerBinding binding(&controller);
        QSignalSpy started(&binding, &VideoControllerBinding::seekStarted);
        QSignalSpy ended(&binding, &VideoControllerBinding::seekEnded);

        for (const auto step : {5s, 5s, -1s, 10s})
            binding.seekBy(step);
        QCOMPARE(started.count(), 1);
        QCOMPARE(ended.count(), 0);
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(ended.first().first().value<std::chrono::milliseconds>(), 79'000ms);

        controller.report(5s, false);
        binding.seekBy(-10s);
        QTRY_COMPARE(ended.count(), 2);
        QCOMPARE(ended.last().first().value<std::chrono::milliseconds>(), 0ms);
        controller.report(118s, false);
        binding.seekBy(10s);
        QTRY_COMPARE(ended.count(), 3);
        QCOMPARE(ended.last().first().value<std::chrono::milliseconds>(), 120'000ms);
    }

    // The first tap only shows the controls; a tap while they are shown asks
    // for play/pause, once the double-tap interval has passed.
    void firstTapShowsAndLaterTapsToggle()
    {
        VideoOverlay overlay;
        QSignalSpy toggles(&overlay, &VideoOverlay::togglePlayPauseRequested);
        QVERIFY(!overlay.shown());

        overlay.tap();
        QVERIFY(overlay.shown());
        QVERIFY(!overlay.togglePending());
        QCOMPARE(toggles.count(), 0);

        overlay.tap();
        QVERIFY(overlay.shown());
        QVERIFY(overlay.togglePending());
        QTRY_COMPARE(toggles.count(), 1);
    }

    // A double tap toggles the full-screen page and plays or pauses nothing,
    // whether its first tap would have.
    void aDoubleTapIsFullScreenOnly_data()
    {
        QTest::addColumn<bool>("shownBefore");
        QTest::newRow("hidden") << false;
        QTest::newRow("shown by a tap") << true;
    }
    void aDoubleTapIsFullScreenOnly()
    {
        QFETCH(bool, shownBefore);
        VideoOverlay overlay;
        if (shownBefore)
            overlay.tap();
        QSignalSpy toggles(&overlay, &VideoOverlay::togglePlayPauseRequested);
        QSignalSpy fullScreen(&overlay, &VideoOverlay::fullScreenToggleRequested);

        overlay.tap();
        overlay.doubleTap();
        QCOMPARE(fullScreen.count(), 1);
        QVERIFY(!overlay.togglePending());
        QCOMPARE(toggles.count(), 0);
    }

    void controlsHideAfterTheLastTap()
    {
        VideoOverlay overlay;
        QSignalSpy toggles(&overlay, &VideoOverlay::togglePlayPauseRequested);
        overlay.tap();
        overlay.tap();
        QVERIFY(overlay.shown());
        QTRY_VERIFY_WITH_TIMEOUT(!overlay.shown(), 6000);
        QCOMPARE(toggles.count(), 1);

        // Hidden again, the next tap only shows.
        overlay.tap();
        QVERIFY(overlay.shown());
        QVERIFY(!overlay.togglePending());
        QCOMPARE(toggles.count(), 1);
    }

    // Held by the keyboard, the controls stay; let go, they hide as after a tap.
    void heldControlsStayUntilLetGo()
    {
        VideoOverlay overlay;
        overlay.setHeld(true);
        QVERIFY(overlay.shown());
        QTest::qWait(int((VideoOverlay::hideDelay + 300ms).count()));
        QVERIFY(overlay.shown());
        overlay.setHeld(false);
        QVERIFY(overlay.shown());
        QTRY_VERIFY_WITH_TIMEOUT(!overlay.shown(), 6000);
    }

    // Controls shown by the pointer alone: a click then is a first tap.
    void aMovingPointerShowsWithoutTakingTheFirstTap()
    {
        VideoOverlay overlay;
        QSignalSpy toggles(&overlay, &VideoOverlay::togglePlayPauseRequested);
        overlay.pointerMoved();
        QVERIFY(overlay.shown());
        overlay.tap();
        QVERIFY(!overlay.togglePending());
        QCOMPARE(toggles.count(), 0);
        overlay.pointerMoved();
        overlay.tap();
        QTRY_COMPARE(toggles.count(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(!overlay.shown(), 6000);
        overlay.pointerMoved();
        overlay.tap();
        QVERIFY(!overlay.togglePending());
        QCOMPARE(toggles.count(), 1);
    }
};

// The guiless main supplies a QCoreApplication, enough for the timers and signals used here, so no
// display is needed.
QTEST_GUILESS_MAIN(TestVideoViewRules)
#include "test_video_view_rules.moc"
