/*
 * Checks the choice between drawing video with OpenGL and with libmpv's software renderer. The
 * choice is made from two strings, the name the GL renderer gives itself and a value that can
 * force the result, so no window or GL context is needed. Qt Test fills the table of rows first,
 * then runs the test function once for each row.
 */
#include "core/player/video_render_path.h"

#include <QTest>

using namespace quorvel;

// Lets the enum travel in a QVariant, as a table column needs. The macro has to stand outside any
// namespace and ahead of the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(VideoRenderPath)

// Which way libmpv draws the picture of a window, from its GL renderer.
class TestVideoRenderPath : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choosesByRendererUnlessForced_data()
    {
        // Column names and types must match the QFETCH lines of the test function: they are looked
        // up by name at run time, so the compiler catches no mismatch.
        QTest::addColumn<QByteArray>("renderer");
        QTest::addColumn<QByteArray>("forced");
        QTest::addColumn<VideoRenderPath>("path");
        constexpr auto software = VideoRenderPath::Software;
        constexpr auto openGl = VideoRenderPath::OpenGl;

        // Software rasterisers, as they name themselves.
        QTest::newRow("Mesa llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << QByteArray() << software;
        QTest::newRow("Mesa softpipe") << QByteArray("softpipe") << QByteArray() << software;
        QTest::newRow("Mesa swrast") << QByteArray("Software Rasterizer") << QByteArray() << software;
        QTest::newRow("Mesa OpenSWR") << QByteArray("SWR (LLVM 7.0, 256 bits)") << QByteArray() << software;
        // The outer name is only a layer over another driver; the one in parentheses decides. The
        // virgl row is the reverse, with a GPU inside.
        QTest::newRow("zink on lavapipe")
            << QByteArray("zink (llvmpipe (LLVM 15.0.6, 256 bits))") << QByteArray() << software;
        QTest::newRow("Windows GDI") << QByteArray("GDI Generic") << QByteArray() << software;
        // D3D12 can run on a GPU too, so the adapter name in parentheses is what marks this one as
        // software.
        QTest::newRow("Windows WARP") << QByteArray("D3D12 (Microsoft Basic Render Driver)") << QByteArray()
                                      << software;
        QTest::newRow("SwiftShader") << QByteArray("Google SwiftShader") << QByteArray() << software;
        QTest::newRow("macOS software") << QByteArray("Apple Software Renderer") << QByteArray() << software;

        // GPUs, virtual ones passed through to the host included; a driver
        // built with LLVM is not a software one.
        QTest::newRow("Intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << QByteArray() << openGl;
        QTest::newRow("AMD with LLVM")
            << QByteArray("AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)") << QByteArray()
            << openGl;
        QTest::newRow("NVIDIA") << QByteArray("NVIDIA GeForce GTX 1060/PCIe/SSE2") << QByteArray() << openGl;
        QTest::newRow("VMware SVGA") << QByteArray("SVGA3D; build: RELEASE;  LLVM;") << QByteArray() << openGl;
        QTest::newRow("virgl") << QByteArray("virgl (Mesa Intel(R) UHD Graphics 620)") << QByteArray() << openGl;
        // Guards the SWR match: the same letters inside a longer word must not count.
        QTest::newRow("answer without SWR") << QByteArray("Answr GPU 9") << QByteArray() << openGl;
        // With no name to judge by, the result is OpenGL; software has to be recognised.
        QTest::newRow("no renderer string") << QByteArray() << QByteArray() << openGl;

        // Forced either way; an unknown value leaves the choice to the renderer.
        QTest::newRow("forced OpenGL on llvmpipe") << QByteArray("llvmpipe") << QByteArray("opengl") << openGl;
        // Each forced row names a renderer that would choose the opposite, so it fails if the
        // forced value is ignored.
        QTest::newRow("forced software on a GPU")
            << QByteArray("NVIDIA GeForce GTX 1060/PCIe/SSE2") << QByteArray("software") << software;
        // Short forms are not accepted: "gl" leaves llvmpipe on software, and "sw" below leaves
        // the GPU on OpenGL.
        QTest::newRow("unknown value on llvmpipe") << QByteArray("llvmpipe") << QByteArray("gl") << software;
        QTest::newRow("unknown value on a GPU") << QByteArray("Mesa Intel(R) Iris") << QByteArray("sw") << openGl;
    }

    void choosesByRendererUnlessForced()
    {
        QFETCH(QByteArray, renderer);
        QFETCH(QByteArray, forced);
        QFETCH(VideoRenderPath, path);
        QCOMPARE(chooseVideoRenderPath(renderer, forced), path);
    }
};

// No application object is created here; a test that needs an event loop would call for
// QTEST_GUILESS_MAIN instead.
QTEST_APPLESS_MAIN(TestVideoRenderPath)

#include "test_video_render_path.moc"
