#include "core/errors/result.h"
#include "core/player/sw_video_controller.h"
#include "core/utils/duration_text.h"
#include "stdout_capture.h"
#include "task_wait.h"
#include "video_clips.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <mpv/client.h>
#include <mpv/render.h>

#include <stdexcept>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<SWVideoController> openedController(const QString& path)
{
    auto controller = createController(path, PlayerOutputs::headless());
    waitForTask(controller->initialize());
    return controller;
}

// Whether the engine has a file loaded ("path" is unset once it has stopped).
bool hasFileLoaded(const MpvHandle& engine)
{
    char* path = mpv_get_property_string(engine.get(), "path");
    mpv_free(path);
    return path != nullptr;
}

bool videoOutputConfigured(const MpvHandle& engine)
{
    int configured = 0;
    return mpv_get_property(engine.get(), "vo-configured", MPV_FORMAT_FLAG, &configured) >= 0 && configured != 0;
}

} // namespace

class TestVideoController : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_clip; // 5 s

private Q_SLOTS:
    void initTestCase()
    {
        prepareMpvLocale();
        m_clip = makeClip(QDir(m_dir.path()), QStringLiteral("clip.mkv"), 5);
    }

    void durationTextForm()
    {
        const struct {
            std::chrono::microseconds duration;
            const char* text;
        } cases[] = {
            {0us, "0:00:00.000000"},
            {1h + 32min + 5s + 250ms, "1:32:05.250000"},
            {59s + 999'999us, "0:00:59.999999"},
            {100h + 7us, "100:00:00.000007"},
            {-(1min + 5s + 1us), "-0:01:05.000001"},
        };
        for (const auto& c : cases)
            QCOMPARE(durationText(c.duration), QLatin1String(c.text));
    }

    void opensPausedAtTheStartWithItsDuration()
    {
        auto controller = createController(m_clip, PlayerOutputs::headless());
        QCOMPARE(controller->videoOutput(), nullptr);
        StdoutCapture capture;
        waitForTask(controller->initialize());
        const QString log = capture.text();

        QVERIFY(!controller->isPlaying());
        // At the first frame: the engine may report the clip's first timestamp
        // (23 ms here, after the audio priming) as soon as it has decoded it.
        QVERIFY2(controller->position() < 100ms, qPrintable(durationText(controller->position())));
        QVERIFY2(closeTo(controller->duration(), 5s), qPrintable(durationText(controller->duration())));
        QCOMPARE(log, u"ℹ️  [INFO] Desktop player (libmpv) initialisé — durée: " %
                          durationText(controller->duration()) % u'\n');
        QVERIFY(controller->videoOutput() != nullptr);
    }

    void playPauseAndSeekFollowTheEngine()
    {
        const auto controller = openedController(m_clip);
        waitForTask(controller->play());
        QTRY_VERIFY(controller->isPlaying());
        QTRY_VERIFY(controller->position() > 300ms);
        // Reports come once a frame, handled by the event loop, held here:
        // the position moves on with time between them...
        const auto before = controller->position();
        QThread::msleep(20);
        QVERIFY2(controller->position() - before >= 10ms, qPrintable(durationText(controller->position() - before)));

        waitForTask(controller->pause());
        QTRY_VERIFY(!controller->isPlaying());
        // ...and not while paused.
        const auto paused = controller->position();
        QThread::msleep(20);
        QCOMPARE(controller->position(), paused);

        waitForTask(controller->seekTo(3500ms));
        QTRY_VERIFY2(closeTo(controller->position(), 3500ms), qPrintable(durationText(controller->position())));
        QVERIFY(!controller->isPlaying());

        // A time before the start means the start (libmpv would count it from the end).
        waitForTask(controller->seekTo(-2s));
        QTRY_VERIFY2(closeTo(controller->position(), 0us), qPrintable(durationText(controller->position())));
    }

    // A report signals the value it changes, and only that one.
    void eachReportSignalsWhatItChanged()
    {
        const auto controller = openedController(m_clip);
        QSignalSpy playing(controller.get(), &SWVideoController::playingChanged);
        QSignalSpy position(controller.get(), &SWVideoController::positionChanged);
        QSignalSpy duration(controller.get(), &SWVideoController::durationChanged);

        waitForTask(controller->seekTo(1s));
        QTRY_VERIFY(closeTo(controller->position(), 1s));
        QVERIFY(position.count() > 0);
        QCOMPARE(playing.count(), 0);
        QCOMPARE(duration.count(), 0);

        waitForTask(controller->play());
        QTRY_COMPARE(playing.count(), 1);
        QVERIFY(controller->isPlaying());
        waitForTask(controller->pause());
        QTRY_COMPARE(playing.count(), 2);
        QVERIFY(!controller->isPlaying());
        QCOMPARE(duration.count(), 0);
    }

    void undecodableFileKeepsDurationZero()
    {
        const QString path = QDir(m_dir.path()).filePath(QStringLiteral("noise.mkv"));
        QFile noise(path);
        QVERIFY(noise.open(QIODevice::WriteOnly));
        for (int i = 0; i < 4096; ++i)
            noise.write(QByteArray::number(i * 2654435761u));
        noise.close();

        auto controller = createController(path, PlayerOutputs::headless());
        StdoutCapture capture;
        waitForTask(controller->initialize());
        QCOMPARE(controller->duration(), 0us);
        QCOMPARE(capture.text(),
                 QStringLiteral("ℹ️  [INFO] Desktop player (libmpv) initialisé — durée: 0:00:00.000000\n"));
        waitForTask(controller->dispose());
    }

    void disposeStopsReports()
    {
        const auto controller = openedController(m_clip);
        QSignalSpy reports(controller.get(), &SWVideoController::positionChanged);
        waitForTask(controller->play());
        QTRY_VERIFY(controller->position() > 200ms);

        waitForTask(controller->dispose());
        const qsizetype reportsAtDispose = reports.count();
        const auto positionAtDispose = controller->position();
        QTest::qWait(300); // a playing engine would report several positions meanwhile
        QCOMPARE(reports.count(), reportsAtDispose);
        QCOMPARE(controller->position(), positionAtDispose);
        QVERIFY(controller->isPlaying()); // the last reported value stays
        QVERIFY_THROWS_EXCEPTION(std::logic_error, waitForTask(controller->play()));
    }

    void operationsNeedThePlayer()
    {
        const auto controller = createController(m_clip, PlayerOutputs::headless());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, waitForTask(controller->play()));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, waitForTask(controller->pause()));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, waitForTask(controller->seekTo(1s)));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, waitForTask(controller->dispose()));
    }

    // With the picture on screen, the file is opened only once the video item
    // has attached its render context (here libmpv's software renderer, which
    // needs no GL). The item keeps its share of the engine after the controller
    // is disposed: the engine stops at once, and ends once the item has freed
    // its render context and let go.
    void onScreenPlayerWaitsForTheRenderContextAndOutlivesDispose()
    {
        const auto controller = createController(m_clip, PlayerOutputs{.picture = true, .sound = false});
        const auto initialized = startTask(controller->initialize());
        QTest::qWait(300); // an opened file reports its duration within about 100 ms
        QVERIFY(!initialized->done);
        QCOMPARE(controller->duration(), 0us);

        std::shared_ptr<MpvHandle> itemShare = controller->videoOutput()->engine();
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context* renderContext = nullptr;
        QCOMPARE(mpv_render_context_create(&renderContext, itemShare->get(), params), 0);
        controller->videoOutput()->markRenderContextReady();
        QTRY_VERIFY_WITH_TIMEOUT(initialized->done, 10'000);
        QVERIFY(!initialized->error);
        QVERIFY(closeTo(controller->duration(), 5s));
        QTRY_VERIFY(videoOutputConfigured(*itemShare)); // the video track was kept

        waitForTask(controller->dispose());
        QVERIFY(controller->videoOutput()->engine() == nullptr);
        QTRY_VERIFY(!hasFileLoaded(*itemShare));
        mpv_render_context_free(renderContext);
        itemShare.reset();
    }

    // No render context comes: the item reports that it cannot attach one, or
    // none attaches within the limit. Initialize fails with the reason instead
    // of waiting for ever, and the file is never opened.
    void onScreenPlayerFailsWithoutAPicture_data()
    {
        QTest::addColumn<bool>("itemFails");
        QTest::addColumn<QString>("error");
        QTest::newRow("the item cannot attach") << true << u"mpv_render_context_create: refused"_qs;
        QTest::newRow("no item within the limit")
            << false << u"no video output attached within 0.3 s: the picture cannot be shown"_qs;
    }

    void onScreenPlayerFailsWithoutAPicture()
    {
        QFETCH(bool, itemFails);
        QFETCH(QString, error);
        const auto controller = createController(m_clip, PlayerOutputs{.picture = true, .sound = false}, 300ms);
        const auto initialized = startTask(controller->initialize());
        if (itemFails)
            controller->videoOutput()->fail(MpvError("mpv_render_context_create: refused"));
        QTRY_VERIFY_WITH_TIMEOUT(initialized->done, 10'000);
        const auto* failure = exceptionAs<MpvError>(initialized->error);
        QVERIFY(failure != nullptr);
        QCOMPARE(QString::fromUtf8(failure->what()), error);
        QVERIFY(!hasFileLoaded(*controller->videoOutput()->engine()));
        waitForTask(controller->dispose());
    }

    void disposeWhileWaitingForTheRenderContextEndsInitialize()
    {
        const auto controller = createController(m_clip, PlayerOutputs{.picture = true, .sound = false});
        const auto initialized = startTask(controller->initialize());
        waitForTask(controller->dispose());
        QTRY_VERIFY(initialized->done);
        QVERIFY(exceptionAs<MpvError>(initialized->error) != nullptr);
    }
};

QTEST_GUILESS_MAIN(TestVideoController)
#include "test_video_controller.moc"
