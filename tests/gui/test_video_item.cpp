#include "core/errors/result.h"
#include "core/player/sw_video_controller.h"
#include "core/player/video_render_path.h"
#include "presentation/video/video_item.h"
#include "stdout_capture.h"
#include "task_wait.h"
#include "video_clips.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <mpv/render.h>

#include <array>
#include <atomic>
#include <memory>

Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// A video item that counts the scene's calls for its picture. A window drawn
// again for another reason (another test's window over it on the same
// display) asks nothing of an item with nothing new to draw.
class CountingVideoItem : public VideoItem {
public:
    // Read on the Qt thread, counted on the render thread.
    static inline std::atomic<int> paints = 0;

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override
    {
        ++paints;
        return VideoItem::updatePaintNode(node, data);
    }
};

// Items of 200 x 200 side by side over white: a 16:9 picture fills a band of
// 112.5 rows in the middle of each, with black above and below.
constexpr int itemSide = 200;
constexpr auto scene = R"(
import QtQuick
import Quorvel
import QuorvelTest

Window {
    id: root
    property int count: 1
    property bool shown: true
    property VideoOutput output
    width: 400; height: 200; color: "white"; visible: true
    Row {
        Repeater {
            model: root.count
            CountingVideoItem { width: 200; height: 200; output: root.output; visible: root.shown }
        }
    }
}
)";

QRect pictureArea(int item)
{
    return {item * itemSide + 2, 46, itemSide - 4, 108};
}

// Mean difference per channel (0 to 255) between two pictures reduced to a
// grid of block averages, which absorbs scaling and compression detail.
double blockDifference(const QImage& a, const QImage& b)
{
    const QSize grid(16, 9);
    const QImage small_a =
        a.scaled(grid, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    const QImage small_b =
        b.scaled(grid, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < grid.height(); ++y) {
        for (int x = 0; x < grid.width(); ++x) {
            const QRgb p = small_a.pixel(x, y);
            const QRgb q = small_b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (grid.width() * grid.height() * 3);
}

bool isBlack(QRgb pixel)
{
    return qRed(pixel) < 16 && qGreen(pixel) < 16 && qBlue(pixel) < 16;
}

bool isWhite(QRgb pixel)
{
    return pixel == qRgb(255, 255, 255);
}

// Whether every few pixels of `area` of `frame` pass `test`.
bool everyPixel(const QImage& frame, QRect area, bool (*test)(QRgb))
{
    for (int y = area.top(); y <= area.bottom(); y += 3) {
        for (int x = area.left(); x <= area.right(); x += 3) {
            if (!test(frame.pixel(x, y)))
                return false;
        }
    }
    return true;
}

// Whether the bands above and below the picture of `item` are black.
bool hasBlackBars(const QImage& frame, int item)
{
    return everyPixel(frame, {item * itemSide, 0, itemSide, 43}, isBlack) &&
           everyPixel(frame, {item * itemSide, 157, itemSide, 43}, isBlack);
}

bool isBlank(const QImage& frame)
{
    return everyPixel(frame, frame.rect(), isWhite);
}

// The path the video item chooses on this machine, from the renderer of an
// OpenGL context like the window's.
VideoRenderPath pathChosenHere()
{
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.create();
    if (!context.create() || !context.makeCurrent(&surface))
        qFatal("no OpenGL context");
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    return chooseVideoRenderPath(renderer, {});
}

// The path chosen here first, then the other one.
std::array<VideoRenderPath, 2> pathsToTest()
{
    const VideoRenderPath chosen = pathChosenHere();
    return {chosen, chosen == VideoRenderPath::Software ? VideoRenderPath::OpenGl : VideoRenderPath::Software};
}

} // namespace

// The video item inside a real window, on a player that shows its picture.
class TestVideoItem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qmlRegisterType<CountingVideoItem>("QuorvelTest", 1, 0, "CountingVideoItem");
        QVERIFY(m_dir.isValid());
        m_clip = makeClip(QDir(m_dir.path()), QStringLiteral("clip.mkv"), 2);
        const QString firstFrame = QDir(m_dir.path()).filePath(QStringLiteral("first.png"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                m_clip, QStringLiteral("-frames:v"), QStringLiteral("1"), firstFrame});
        QVERIFY(ffmpeg.waitForFinished(30'000) && ffmpeg.exitCode() == 0);
        QVERIFY(m_firstFrame.load(firstFrame));
    }

    // Every case runs on the path this machine chooses (nothing forced), then
    // forced on the other one. init() reads the row's forcing.
    void init()
    {
        QFETCH(QByteArray, forced);
        if (forced.isEmpty())
            qunsetenv(videoRenderPathVariable);
        else
            qputenv(videoRenderPathVariable, forced);
        QQmlComponent component(&m_engine);
        component.setData(scene, QUrl());
        m_window.reset(qobject_cast<QQuickWindow*>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup() { m_window.reset(); }

    // One item is the room's view; a second one in the same window is the
    // full-screen page over it, drawing through the same render context.
    void showsTheFirstFrameUprightThenPlays_data()
    {
        addPathColumns();
        QTest::addColumn<int>("items");
        for (const VideoRenderPath path : m_paths) {
            newRow(path, "one item") << 1;
            newRow(path, "two items in one window") << 2;
        }
    }

    void showsTheFirstFrameUprightThenPlays()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, items);
        m_window->setProperty("count", items);
        StdoutCapture log;
        const auto controller = openController();
        QVERIFY(controller);
        const QString chosen = u"Vidéo : rendu " % QString::fromLatin1(path);
        QVERIFY2(log.text().contains(chosen), qPrintable(log.text()));

        QImage frame;
        for (int item = 0; item < items; ++item) {
            QTRY_VERIFY_WITH_TIMEOUT(
                (frame = m_window->grabWindow(), blockDifference(frame.copy(pictureArea(item)), m_firstFrame) < 20),
                10'000);
            QVERIFY(hasBlackBars(frame, item));
            const double upright = blockDifference(frame.copy(pictureArea(item)), m_firstFrame);
            const double upsideDown = blockDifference(frame.copy(pictureArea(item)), m_firstFrame.mirrored());
            QVERIFY2(upsideDown > 2 * upright,
                     qPrintable(QStringLiteral("upright %1, upside down %2").arg(upright).arg(upsideDown)));
        }
        frame.save(QDir(QCoreApplication::applicationDirPath())
                       .filePath(u"video_item_%1_%2.png"_qs.arg(QString::fromLatin1(path)).arg(items)));

        // New frames reach every item through libmpv's update callback.
        const QImage paused = frame;
        waitForTask(controller->play());
        for (int item = 0; item < items; ++item) {
            QTRY_VERIFY_WITH_TIMEOUT(
                blockDifference(m_window->grabWindow().copy(pictureArea(item)), paused.copy(pictureArea(item))) > 1,
                10'000);
        }
        waitForTask(controller->dispose());
    }

    // A hidden item's frames are seen by nobody: the window draws none of
    // them, and shows the frame of the moment once the item is back.
    void aHiddenItemDrawsNoFrame_data()
    {
        addPathColumns();
        for (const VideoRenderPath path : m_paths)
            newRow(path, "playing");
    }

    void aHiddenItemDrawsNoFrame()
    {
        const auto controller = openController();
        QVERIFY(controller);
        QTRY_VERIFY_WITH_TIMEOUT(blockDifference(m_window->grabWindow().copy(pictureArea(0)), m_firstFrame) < 20,
                                 10'000);
        m_window->setProperty("shown", false);
        QTRY_VERIFY_WITH_TIMEOUT(isBlank(m_window->grabWindow()), 10'000);
        // Paused, the item settles: what hiding asked of it is done.
        const auto quiet = [] {
            const int before = CountingVideoItem::paints;
            QTest::qWait(300);
            return CountingVideoItem::paints == before;
        };
        QTRY_VERIFY_WITH_TIMEOUT(quiet(), 10'000);

        // Four frames of the clip come meanwhile.
        const int before = CountingVideoItem::paints;
        waitForTask(controller->play());
        QTest::qWait(400);
        QCOMPARE(CountingVideoItem::paints - before, 0);

        // Back, it draws on as the video plays.
        m_window->setProperty("shown", true);
        QImage shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = m_window->grabWindow(), hasBlackBars(shown, 0)), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(
            blockDifference(m_window->grabWindow().copy(pictureArea(0)), shown.copy(pictureArea(0))) > 1, 10'000);
        waitForTask(controller->dispose());
    }

    // libmpv allows one render context per engine: with another one already
    // on it, the item cannot attach its own, and opening fails with libmpv's
    // reason long before the attach limit instead of waiting for a picture.
    void openingFailsWhenTheRenderContextCannotBeMade_data()
    {
        addPathColumns();
        for (const VideoRenderPath path : m_paths)
            newRow(path, "another render context");
    }

    void openingFailsWhenTheRenderContextCannotBeMade()
    {
        const auto controller = createController(m_clip, PlayerOutputs{.picture = true, .sound = false}, 60s);
        const auto opened = startTask(controller->initialize());
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context* made = nullptr;
        QCOMPARE(mpv_render_context_create(&made, controller->videoOutput()->engine()->get(), params), 0);
        // Freed before the engine can end, even when a check below fails.
        const std::unique_ptr<mpv_render_context, decltype(&mpv_render_context_free)> other(made,
                                                                                            &mpv_render_context_free);

        m_window->setProperty("output", QVariant::fromValue(controller->videoOutput()));
        QTRY_VERIFY_WITH_TIMEOUT(opened->done, 10'000);
        const auto* failure = exceptionAs<MpvError>(opened->error);
        QVERIFY(failure != nullptr);
        QVERIFY2(QByteArray(failure->what()).startsWith("mpv_render_context_create: "), failure->what());
        waitForTask(controller->dispose());
    }

    // A page popped or a view unloaded while the window stays, before or after
    // the controller goes: neither order may abort, and the window draws on.
    void removingTheItemAndTheController_data()
    {
        addPathColumns();
        QTest::addColumn<bool>("itemFirst");
        for (const VideoRenderPath path : m_paths) {
            newRow(path, "item, then controller") << true;
            newRow(path, "controller, then item") << false;
        }
    }

    void removingTheItemAndTheController()
    {
        QFETCH(bool, itemFirst);
        auto controller = openController();
        QVERIFY(controller);
        QTRY_VERIFY_WITH_TIMEOUT(blockDifference(m_window->grabWindow().copy(pictureArea(0)), m_firstFrame) < 20,
                                 10'000);

        if (itemFirst) {
            m_window->setProperty("count", 0);
            QTRY_VERIFY_WITH_TIMEOUT(isBlank(m_window->grabWindow()), 10'000);
            // Another page on the same player attaches a new render context.
            m_window->setProperty("count", 1);
            QTRY_VERIFY_WITH_TIMEOUT(blockDifference(m_window->grabWindow().copy(pictureArea(0)), m_firstFrame) < 20,
                                     10'000);
            m_window->setProperty("count", 0);
            QTRY_VERIFY_WITH_TIMEOUT(isBlank(m_window->grabWindow()), 10'000);
            waitForTask(controller->dispose());
            controller.reset();
        } else {
            waitForTask(controller->dispose());
            controller.reset();
            // The item lets go of the ended player and shows black.
            QTRY_VERIFY_WITH_TIMEOUT(everyPixel(m_window->grabWindow(), pictureArea(0), isBlack), 10'000);
            m_window->setProperty("count", 0);
            QTRY_VERIFY_WITH_TIMEOUT(isBlank(m_window->grabWindow()), 10'000);
        }
    }

private:
    // The columns every case has: the path it runs on, and what the
    // environment forces for it (nothing on the path chosen here).
    static void addPathColumns()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("forced");
    }

    QTestData& newRow(VideoRenderPath path, const char* name) const
    {
        const bool chosen = path == m_paths.front();
        const QByteArray pathName(videoRenderPathName(path));
        return QTest::addRow("%s (%s): %s", pathName.constData(), chosen ? "chosen here" : "forced", name)
               << pathName << (chosen ? QByteArray() : pathName);
    }

    // A controller showing its picture in the window's items, opened.
    std::unique_ptr<SWVideoController> openController()
    {
        auto controller = createController(m_clip, PlayerOutputs{.picture = true, .sound = false});
        const auto opened = startTask(controller->initialize());
        m_window->setProperty("output", QVariant::fromValue(controller->videoOutput()));
        [&] { QTRY_VERIFY_WITH_TIMEOUT(opened->done, 10'000); }();
        if (!opened->done)
            return nullptr;
        if (opened->error)
            std::rethrow_exception(opened->error);
        return controller;
    }

    const std::array<VideoRenderPath, 2> m_paths = pathsToTest();
    QTemporaryDir m_dir;
    QString m_clip;
    QImage m_firstFrame;
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

int main(int argc, char* argv[])
{
    // libmpv draws with OpenGL, chosen before the application exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    prepareMpvLocale();
    TestVideoItem test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_video_item.moc"
