#include "presentation/video/video_item.h"

#include "core/player/mpv_render_context.h"
#include "core/player/video_render_path.h"
#include "core/utils/app_logger.h"
#include "presentation/video/video_surface.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

#include <utility>

namespace quorvel {

namespace {

// From the render thread. Queued: the output lives on the Qt thread, and the
// call is dropped if the output is gone by then.
void reportAttachFailure(VideoOutput* output, const MpvError& error)
{
    if (output)
        QMetaObject::invokeMethod(
            output, [output, error] { output->fail(error); }, Qt::QueuedConnection);
}

// The path this window's video items draw on: its GL renderer's, unless the
// environment forces one. Runs on the render thread with the GL context current.
VideoRenderPath renderPathOfCurrentContext()
{
    const auto* renderer =
        reinterpret_cast<const char*>(QOpenGLContext::currentContext()->functions()->glGetString(GL_RENDERER));
    const QByteArray forced = qgetenv(videoRenderPathVariable);
    if (!forced.isEmpty() && !videoRenderPathNamed(forced))
        AppLogger::warning(QString::fromLatin1(videoRenderPathVariable) % u" ignoré, valeur inconnue : " %
                           QString::fromUtf8(forced));
    return chooseVideoRenderPath(renderer ? QByteArrayView(renderer) : QByteArrayView(), forced);
}

// The item's picture in the scene. Lives on the render thread; its share of
// the engine and of the render context keep both alive until it is destroyed
// there, with the GL context current: the render context is freed first, and
// the engine ends after it if nothing else holds it.
class VideoNode final : public QObject, public QSGSimpleTextureNode {
public:
    explicit VideoNode(QQuickWindow& window)
        : m_window(window), m_path(renderPathOfCurrentContext()), m_surface(VideoSurface::make(m_path, window))
    {
        // libmpv draws before the window's own pass, once the Qt thread has
        // gone on with its work.
        connect(&window, &QQuickWindow::beforeRendering, this, &VideoNode::renderPending, Qt::DirectConnection);
        // Smooth while the item moves or scales in a transition.
        setFiltering(QSGTexture::Linear);
    }

    // Runs while the Qt thread waits, with the GL context current: the one
    // moment the item can be read, and the render context made and the
    // output told so.
    void synchronize(const VideoItem& item)
    {
        if (item.engine() != m_engine) {
            m_context.reset();
            m_engine = item.engine();
            m_output = item.output();
            attachContext();
        }
        m_surface->resize((item.size() * m_window.effectiveDevicePixelRatio()).toSize().expandedTo(QSize(1, 1)));
        if (texture() != m_surface->texture())
            setTexture(m_surface->texture());
        setRect(0, 0, item.width(), item.height());
        m_renderPending = true;
    }

private:
    void renderPending()
    {
        if (!m_renderPending)
            return;
        m_renderPending = false;
        m_window.beginExternalCommands();
        m_surface->draw(m_context.get());
        m_window.endExternalCommands();
        markDirty(QSGNode::DirtyMaterial);
    }

    void attachContext()
    {
        if (!m_engine)
            return;
        MpvRenderHub::Share share;
        try {
            share = MpvRenderHub::acquireContext(m_engine, m_path);
        } catch (const MpvError& e) {
            AppLogger::error(QStringLiteral("libmpv"), QString::fromUtf8(e.what()));
            // The player waits for a picture that will never come.
            reportAttachFailure(m_output, e);
            return;
        }
        m_context = std::move(share.context);
        if (!share.isNew)
            return;
        AppLogger::info(u"Vidéo : rendu " % QLatin1StringView(videoRenderPathName(m_path)));
        // Queued: the output lives on the Qt thread, which opens the file or
        // brings the picture back then.
        if (m_output)
            QMetaObject::invokeMethod(m_output, &VideoOutput::markRenderContextReady, Qt::QueuedConnection);
    }

    QQuickWindow& m_window;
    const VideoRenderPath m_path;
    std::unique_ptr<VideoSurface> m_surface;
    std::shared_ptr<MpvHandle> m_engine;
    QPointer<VideoOutput> m_output;
    std::shared_ptr<MpvRenderContext> m_context;
    bool m_renderPending = false;
};

} // namespace

VideoItem::VideoItem(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

VideoItem::~VideoItem()
{
    showEngine(nullptr);
}

void VideoItem::setOutput(VideoOutput* output)
{
    if (output == m_output)
        return;
    if (m_output)
        disconnect(m_output, nullptr, this, nullptr);
    m_output = output;
    showEngine(output ? output->engine() : nullptr);
    // A destroyed output leaves nothing to show; its engine is let go. (The
    // pointer to it is already null by then.)
    if (output) {
        connect(output, &QObject::destroyed, this, [this] {
            showEngine(nullptr);
            Q_EMIT outputChanged();
        });
    }
    Q_EMIT outputChanged();
}

void VideoItem::showEngine(std::shared_ptr<MpvHandle> engine)
{
    if (m_engine)
        m_engine->renderHub().unsubscribe(this);
    m_engine = std::move(engine);
    if (m_engine) {
        // Runs on one of mpv's threads, never after this item has unsubscribed,
        // which its destructor does first.
        m_engine->renderHub().subscribe(
            this, [this] { QMetaObject::invokeMethod(this, &VideoItem::showNewFrame, Qt::QueuedConnection); });
    }
    update();
}

void VideoItem::showNewFrame()
{
    // A hidden item's frame is seen by nobody: neither libmpv nor the window
    // draws for it. It draws the frame of the moment when shown again.
    if (isVisible())
        update();
}

QSGNode* VideoItem::updatePaintNode(QSGNode* node, UpdatePaintNodeData*)
{
    // A scene drawn without OpenGL (Qt Quick's software fallback) has no
    // context for libmpv to draw in: the item stays empty instead, and the
    // player is told it has no picture.
    if (window()->rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL) {
        delete node;
        reportAttachFailure(m_output, MpvError("mpv_render_context_create: Qt Quick does not draw with OpenGL"));
        return nullptr;
    }
    auto* video = static_cast<VideoNode*>(node);
    if (!video)
        video = new VideoNode(*window());
    video->synchronize(*this);
    return video;
}

void VideoItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void VideoItem::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemDevicePixelRatioHasChanged || (change == ItemVisibleHasChanged && data.boolValue))
        update();
}

} // namespace quorvel
